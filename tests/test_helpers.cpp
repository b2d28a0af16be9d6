// Text, number and time helpers; application services.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "AppErrors.h"
#include "FakePlatform.h"
#include "FuncObjects.h"
#include "TestEnvironment.h"
#include "Unit_CommonLib.h"

namespace {

// One text, its delimiter, and the pieces expected.
struct SplitCase { const char *text; char delimiter; QStringList pieces; };

class SplitByDelimiterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitByDelimiterTest, GivesThePieces)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(TCommonLib::SplitByDelimiter(QString::fromUtf8(c.text), QLatin1Char(c.delimiter)), c.pieces) << c.text;
}

// One trailing empty piece is dropped: "a|b||" gives three pieces, "a:" gives one, ":" gives a
// single empty piece, and empty text gives none. Inner and leading empty pieces stay.
INSTANTIATE_TEST_SUITE_P(Cases, SplitByDelimiterTest, ::testing::Values(
    SplitCase{"00:01:30", ':', {"00", "01", "30"}},
    SplitCase{"a|b||", '|', {"a", "b", ""}},
    SplitCase{"", ':', {}},
    SplitCase{"whole", ':', {"whole"}},
    SplitCase{"a::b", ':', {"a", "", "b"}},
    SplitCase{":a", ':', {"", "a"}},
    SplitCase{"a:", ':', {"a"}},
    SplitCase{":", ':', {""}}));

// One text and the number TextToNumber must read from it.
struct NumberCase { const char *text; double value; };

class TextToNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TextToNumberTest, ReadsTheNumber)
{
    EXPECT_DOUBLE_EQ(TCommonLib::TextToNumber(QString::fromUtf8(GetParam().text)), GetParam().value)
        << GetParam().text;
}

// The rows pin the reading. Characters other than digits, points and signs are dropped ("12:30"
// gives 1230, "\t\n 42 kB\r" gives 42). Only the first point counts ("1.2.3" gives 1.23), and a
// sign after a digit is ignored ("1-2" gives 12). Among leading signs the first decides ("-+5"
// gives -5, "--3" gives -3). Text with no digit gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, TextToNumberTest, ::testing::Values(
    NumberCase{" 12.5 ", 12.5}, NumberCase{"1.2.3", 1.23}, NumberCase{"12:30", 1230}, NumberCase{"5-", 5},
    NumberCase{"1-2", 12}, NumberCase{"-+5", -5}, NumberCase{"+-5", 5}, NumberCase{"--3", -3},
    NumberCase{"abc", 0}, NumberCase{"", 0}, NumberCase{"+", 0}, NumberCase{"-", 0}, NumberCase{"7", 7},
    NumberCase{".5", 0.5}, NumberCase{"5.", 5}, NumberCase{".", 0}, NumberCase{"-.", 0},
    NumberCase{"\t\n 42 kB\r", 42}));

// A single sign gives 0, but two signs with no digit throw EConvertError.
TEST(TextToNumber, LoneSignLeftOverFailsWithConversionError)
{
    EXPECT_THROW(TCommonLib::TextToNumber(QStringLiteral("+-")), EConvertError);
    EXPECT_THROW(TCommonLib::TextToNumber(QStringLiteral("-+")), EConvertError);
}

TEST(TextToNumber, ReadsThePointWhateverTheLocale)
{
    // A default-constructed QLocale is the current default; it is kept here and restored at the
    // end. EXPECT checks never return early, so the restore always runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_DOUBLE_EQ(TCommonLib::TextToNumber(QStringLiteral("12.34")), 12.34);
    // Under a locale that writes a decimal comma, both reading and writing keep the point.
    EXPECT_EQ(TCommonLib::FileSizeToText(1536), QStringLiteral("1.5 KB"));
    QLocale::setDefault(saved);
}

struct TimeCase { qint64 seconds; const char *text; };

class SecondsToTimeTextTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SecondsToTimeTextTest, WritesTheTimeText)
{
    EXPECT_EQ(TCommonLib::SecondsToTimeText(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

// Hours do not wrap at 24: 360000 seconds is 100:00:00. A negative count gives 00:00:00.
INSTANTIATE_TEST_SUITE_P(Cases, SecondsToTimeTextTest, ::testing::Values(
    TimeCase{0, "00:00:00"}, TimeCase{59, "00:00:59"}, TimeCase{61, "00:01:01"}, TimeCase{3661, "01:01:01"},
    TimeCase{86399, "23:59:59"}, TimeCase{360000, "100:00:00"}, TimeCase{-5, "00:00:00"},
    TimeCase{3600, "01:00:00"}, TimeCase{60, "00:01:00"}));

// The integer quotient is padded with zeros to the width: 7/1 gives "07". A wider quotient keeps
// all its digits (125000/1000 gives "125"), and the quotient is truncated, not rounded
// (59999/60000 gives "00").
TEST(ZeroPadQuotient, PadsButNeverShortens)
{
    EXPECT_EQ(TCommonLib::ZeroPadQuotient(7, 1, 2), QStringLiteral("07"));
    EXPECT_EQ(TCommonLib::ZeroPadQuotient(125000, 1000, 2), QStringLiteral("125"));
    EXPECT_EQ(TCommonLib::ZeroPadQuotient(59999, 60000, 2), QStringLiteral("00"));
}

struct SizeCase { qint64 bytes; const char *text; };

class FileSizeToTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileSizeToTextTest, WritesTheSizeText)
{
    EXPECT_EQ(TCommonLib::FileSizeToText(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeToTextTest, ::testing::Values(
    SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1 KB"}, SizeCase{1536, "1.5 KB"},
    SizeCase{1048575, "1023.99 KB"}, SizeCase{5000000, "4.76 MB"}, SizeCase{1073741823, "1023.99 MB"},
    SizeCase{1073741824, "1 GB"}, SizeCase{1610612736, "1.5 GB"}, SizeCase{-5, "0 B"},
    SizeCase{1099511627776LL * 1024, "1048576 GB"}));

// Three pieces: 1*3600 + 2*60 + 3 = 3723. Fewer pieces or empty text give 0, while a piece that is
// not an integer, or hours too large to read, throw EConvertError.
TEST(TimeTextToSeconds, ReadsExactlyThreeIntegerPieces)
{
    EXPECT_EQ(TCommonLib::TimeTextToSeconds(QStringLiteral("01:02:03")), 3723);
    EXPECT_EQ(TCommonLib::TimeTextToSeconds(QStringLiteral("100:00:00")), 360000);
    EXPECT_EQ(TCommonLib::TimeTextToSeconds(QStringLiteral("1:2")), 0);
    EXPECT_EQ(TCommonLib::TimeTextToSeconds(QString()), 0);
    EXPECT_THROW(TCommonLib::TimeTextToSeconds(QStringLiteral("01:xx:03")), EConvertError);
    EXPECT_THROW(TCommonLib::TimeTextToSeconds(QStringLiteral("99999999999:00:00")), EConvertError);
}

// Each piece gives the number it starts with: "03.9" gives 3 and "1a" gives 1. Fewer than three
// pieces give 0, and a fourth piece is ignored ("0:0:5:99" gives 5). Too many hours still throw.
TEST(LenientTimeTextToSeconds, ReadsWhatNumbersThePiecesHold)
{
    EXPECT_EQ(TCommonLib::LenientTimeTextToSeconds(QStringLiteral("01:02:03.9")), 3723);
    EXPECT_EQ(TCommonLib::LenientTimeTextToSeconds(QStringLiteral("1a:2b:3c")), 3723);
    EXPECT_EQ(TCommonLib::LenientTimeTextToSeconds(QStringLiteral("1:2")), 0);
    EXPECT_EQ(TCommonLib::LenientTimeTextToSeconds(QStringLiteral("0:0:5:99")), 5);
    EXPECT_THROW(TCommonLib::LenientTimeTextToSeconds(QStringLiteral("99999999999:0:0")), EConvertError);
}

// --- Application services ----------------------------------------------------

class ApplicationServicesTest : public ProgramFolderTest {};

// AppFunc is a global set up by CreateFuncObjects. Within the fixture its path is the fixture's
// program folder.
TEST_F(ApplicationServicesTest, AppPathIsTheProgramFolderWithATrailingSlash)
{
    EXPECT_EQ(AppFunc->GetAppPath(), AppFolder());
    // Once the override is cleared, the path is the executable's folder, still with a trailing
    // slash.
    TAppFunc::SetAppPathOverride(QString());
    EXPECT_TRUE(AppFunc->GetAppPath().endsWith(QLatin1Char('/')));
    EXPECT_EQ(QDir(AppFunc->GetAppPath()), QDir(QCoreApplication::applicationDirPath()));
}

TEST_F(ApplicationServicesTest, WriteLogCreatesThenAppendsTimeStampedLines)
{
    AppFunc->WriteLog(QStringLiteral("first | with a bar"));
    AppFunc->WriteLog(QStringLiteral("zweite Zeile äö"));
    const QString text = LogText();
    // Each line ends in CRLF, so two writes split into three pieces, and the last one is empty.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
    // A line is a fixed prefix, the date text, a time with an optional AM/PM, a bar, and then the
    // message. captured(2) is the message, which keeps its own bar and its non-ASCII letters.
    const QRegularExpression form(QStringLiteral("^Vexlo Soft (.+) \\d{1,2}:\\d{2}:\\d{2}(?: [AP]M)?\\|(.*)$"));
    EXPECT_TRUE(form.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(form.match(lines[0]).captured(2), QStringLiteral("first | with a bar"));
    EXPECT_EQ(form.match(lines[1]).captured(2), QStringLiteral("zweite Zeile äö"));
}

TEST_F(ApplicationServicesTest, WriteLogFailureReachesTheCaller)
{
    // Neither the program folder nor the user's data folder can be written.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Both the user's data folder and the program folder point into /proc, where no folder can be
    // made, so the log can be written nowhere.
    qputenv("XDG_DATA_HOME", "/proc/no-such-data-folder");
    TAppFunc::SetAppPathOverride(QStringLiteral("/proc/no-such-folder"));
    // WriteLog passes the failure on as EFileError. EXPECT_THROW does not abort, so the
    // environment is restored after it.
    EXPECT_THROW(AppFunc->WriteLog(QStringLiteral("x")), EFileError);
    qputenv("XDG_DATA_HOME", dataHome);
}

TEST_F(ApplicationServicesTest, AFailedLogWriteIsToldOnceAndWaitsForNobody)
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/proc/no-such-data-folder");
    TAppFunc::SetAppPathOverride(QStringLiteral("/proc/no-such-folder"));
    // The once-only report state is reset before the test and again after it, so it neither comes
    // from another test nor leaks into one.
    AppFunc->ResetLogReport();
    // WriteLogOrReport returns false instead of throwing. Two failures give only one message on
    // the fake platform.
    EXPECT_FALSE(AppFunc->WriteLogOrReport(QStringLiteral("one")));
    EXPECT_FALSE(AppFunc->WriteLogOrReport(QStringLiteral("two")));
    qputenv("XDG_DATA_HOME", dataHome);
    AppFunc->ResetLogReport();
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    // The message does not wait for the user, so a conversion is not held up by it.
    EXPECT_FALSE(FakePlatform().Messages[0].Waited);
    EXPECT_TRUE(FakePlatform().Messages[0].Text.endsWith(QStringLiteral("The conversion goes on without the log.")));
}

TEST(StrFunc, GetLastPartIsTheTextAfterTheLastDelimiter)
{
    const TStrFunc strings;
    // The text after the last delimiter. With no delimiter the whole text comes back, and a text
    // ending in the delimiter gives an empty result.
    EXPECT_EQ(strings.GetLastPart(QStringLiteral("a.b.c"), QStringLiteral(".")), QStringLiteral("c"));
    EXPECT_EQ(strings.GetLastPart(QStringLiteral("take_1"), QStringLiteral("_")), QStringLiteral("1"));
    EXPECT_EQ(strings.GetLastPart(QStringLiteral("plain"), QStringLiteral(".")), QStringLiteral("plain"));
    EXPECT_EQ(strings.GetLastPart(QStringLiteral("end."), QStringLiteral(".")), QString());
    // CR and LF both end lines, and blank lines at the end are skipped; the last line with text is
    // given trimmed. A chunk of only blanks gives an empty result.
    EXPECT_EQ(strings.GetLastLine(QStringLiteral("size=1\r\nevc: no audio stream \n  \n")),
              QStringLiteral("evc: no audio stream"));
    EXPECT_EQ(strings.GetLastLine(QStringLiteral("\n\r ")), QString());
}

// One path, its folder with a trailing slash, and its base name without the extension.
struct NameCase { const char *path; const char *folder; const char *baseName; };

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, SplitsFolderAndBaseName)
{
    const TFileFunc files;
    const QString path = QString::fromUtf8(GetParam().path);
    EXPECT_EQ(files.GetFilePath(path), QString::fromUtf8(GetParam().folder));
    EXPECT_EQ(files.GetFileNameNoExt(path), QString::fromUtf8(GetParam().baseName));
}

// The base name is cut at the last point of the file name. A name with no point gives an empty
// base ("/x/noext"), and a point in the folder does not count ("/x.y/file"). With no folder, the
// folder part is empty.
INSTANTIATE_TEST_SUITE_P(Cases, FileNameTest, ::testing::Values(
    NameCase{"/music/song.mp3", "/music/", "song"}, NameCase{"/x/a.b.c", "/x/", "a.b"},
    NameCase{"/x/name.", "/x/", "name"}, NameCase{"/x/noext", "/x/", ""}, NameCase{"song.mp3", "", "song"},
    NameCase{"/x.y/file", "/x.y/", ""}, NameCase{"/x/.mp3", "/x/", ""}));

class UniqueFileNameTest : public ProgramFolderTest
{
protected:
    // The work folder with a trailing slash, so a file name can be appended directly.
    QString Folder() const { return m_work.path() + QLatin1Char('/'); }
    // Creates an empty file in the work folder; it is closed when the QFile goes out of scope.
    void Touch(const QString &name) const
    {
        QFile file(Folder() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
};

TEST_F(UniqueFileNameTest, ClashesAreDecidedByTheBaseNameIgnoringCase)
{
    TFileFunc files;
    // A free name comes back as it is, and it is now reserved by this object.
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3")), Folder() + QStringLiteral("song.mp3"));
    Touch(QStringLiteral("song.avi"));
    Touch(QStringLiteral("song_1.wav"));
    // song.avi takes the base "song" and song_1.wav takes "song_1", so the first free base is
    // song_2. The extension plays no part.
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3")), Folder() + QStringLiteral("song_2.mp3"));
    Touch(QStringLiteral("Tune.MP3"));
    // Tune.MP3 clashes with tune.mp3, because the comparison ignores case.
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral("tune.mp3")), Folder() + QStringLiteral("tune_1.mp3"));
}

TEST_F(UniqueFileNameTest, ABaseThatEndsInANumberGetsASuffixOfItsOwn)
{
    TFileFunc files;
    Touch(QStringLiteral("take_1.avi"));
    // "take_1" is not read as "take" plus a number: the suffix is appended to it, giving take_1_1.
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral("take_1.mp3")), Folder() + QStringLiteral("take_1_1.mp3"));
    Touch(QStringLiteral("take_1_1.mp3"));
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral("take_1.mp3")), Folder() + QStringLiteral("take_1_2.mp3"));
    // OriginalName keeps the base as asked, without the added suffix.
    EXPECT_EQ(files.OriginalName, QStringLiteral("take_1"));
}

TEST_F(UniqueFileNameTest, AnEmptyBaseNameIsMadeUniqueToo)
{
    TFileFunc files;
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral(".mp3")), Folder() + QStringLiteral(".mp3"));
    Touch(QStringLiteral(".mp3"));
    // An empty base still gets a suffix, giving "_1.mp3".
    EXPECT_EQ(files.GetUniqueFileName(Folder() + QStringLiteral(".mp3")), Folder() + QStringLiteral("_1.mp3"));
}

// A chosen name is held by a hidden file beside it; nothing stands under the
// final name, so a program ended by force leaves no empty file there.
TEST_F(UniqueFileNameTest, TheChosenNameIsReservedAtOnceWithoutAFileUnderIt)
{
    TFileFunc files;
    // Two calls for the same name: the first one's reservation makes the second choose song_1.
    const QString first = files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3"));
    const QString second = files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3"));
    EXPECT_EQ(first, Folder() + QStringLiteral("song.mp3"));
    EXPECT_EQ(second, Folder() + QStringLiteral("song_1.mp3"));
    // Each reservation is a hidden file named after the chosen file, with a leading point and
    // ".reserved" appended.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral(".song.mp3.reserved"), QStringLiteral(".song_1.mp3.reserved")}));
    EXPECT_TRUE(HoldsOutputName(first));
    // Releasing removes both reservation files, so the folder is empty again.
    ReleaseOutputName(first);
    ReleaseOutputName(second);
    EXPECT_FALSE(HoldsOutputName(first));
    EXPECT_TRUE(QDir(Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Another running program's reservation (its file open and locked) counts
// as taken and is never given back by this one.
TEST_F(UniqueFileNameTest, AnotherProgramsReservationIsRespected)
{
    Touch(QStringLiteral(".Song.mp3.reserved"));
    // flock locks belong to the open file description, so this lock, taken on a separate open,
    // blocks the library's own lock even within one process.
    const int held = ::open(QFile::encodeName(Folder() + QStringLiteral(".Song.mp3.reserved")).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    TFileFunc files;
    // The held reservation is for "Song.mp3" and is matched ignoring case, so song.mp3 is taken
    // and song_1 is chosen.
    const QString chosen = files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3"));
    EXPECT_EQ(chosen, Folder() + QStringLiteral("song_1.mp3"));
    // Releasing a name this object does not hold leaves the other program's reservation in place.
    ReleaseOutputName(Folder() + QStringLiteral("Song.mp3"));
    ReleaseOutputName(chosen);
    ::close(held);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral(".Song.mp3.reserved")}));
}

// A reservation nobody holds any more was left by a program ended by force:
// it is removed and its name is free again. Other hidden files stay.
TEST_F(UniqueFileNameTest, AForsakenReservationIsRemovedAndItsNameGiven)
{
    Touch(QStringLiteral(".song.mp3.reserved"));
    // This name ends in ".txt", not in ".reserved", so it is no reservation and stays.
    Touch(QStringLiteral(".notes.reserved.txt"));
    TFileFunc files;
    const QString chosen = files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3"));
    EXPECT_EQ(chosen, Folder() + QStringLiteral("song.mp3"));
    // The forsaken reservation was replaced by this object's own, which it now holds.
    EXPECT_TRUE(HoldsOutputName(chosen));
    ReleaseOutputName(chosen);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList({QStringLiteral(".notes.reserved.txt")}));
}

// Partial outputs left by encoders that were ended with their program go
// with the program's forsaken reservation. A partial output that an encoder
// still holds (it keeps it locked while writing) stays, and so does every
// file that is not an encoder's partial output of that very name, and every
// one beside a reservation that a running program holds.
TEST_F(UniqueFileNameTest, PartialOutputsOfAForsakenReservationGoWithIt)
{
    // Kept: a partial output locked by its encoder (456), numbers that are not a plain integer
    // (x7, 1.2, empty), a name without the leading point, a .txt partial output, and a held
    // reservation with its partial output.
    const QStringList kept = {QStringLiteral(".song.mp3.456.part"),  QStringLiteral(".song.mp3.x7.part"),
                              QStringLiteral(".song.mp3.1.2.part"),  QStringLiteral("song.mp3.5.part"),
                              QStringLiteral(".other.txt.77.part"),  QStringLiteral(".held.mp3.reserved"),
                              QStringLiteral(".held.mp3.88.part"),   QStringLiteral(".song.mp3..part")};
    for (const QString &name : kept)
        Touch(name);
    Touch(QStringLiteral(".song.mp3.reserved"));
    // The only partial output that should go with the forsaken reservation.
    Touch(QStringLiteral(".song.mp3.123.part"));
    // A folder with a partial output's name stays, because only files are removed.
    QDir(Folder()).mkdir(QStringLiteral(".song.mp3.9.part"));
    // Opens a file and locks it exclusively, standing in for a program or encoder that still holds
    // it. The descriptor stays open until closed below.
    const auto lock = [this](const QString &name) {
        const int fd = ::open(QFile::encodeName(Folder() + name).constData(), O_RDONLY);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0) << name.toStdString();
        return fd;
    };
    const int writing = lock(QStringLiteral(".song.mp3.456.part"));
    const int held = lock(QStringLiteral(".held.mp3.reserved"));

    TFileFunc files;
    const QString chosen = files.GetUniqueFileName(Folder() + QStringLiteral("song.mp3"));
    EXPECT_EQ(chosen, Folder() + QStringLiteral("song.mp3"));
    ReleaseOutputName(chosen);
    ::close(writing);
    ::close(held);
    // All entries are listed, folders included, so the folder named like a partial output is
    // checked too.
    QStringList left = QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected = kept + QStringList{QStringLiteral(".song.mp3.9.part")};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

// A partial output whose reservation is gone: its encoder outlived its
// program, and another run removed the forsaken reservation while the
// encoder still held the file. Once no encoder holds it, the next run that
// chooses a name in the folder removes it, and so does one that only skips
// outputs already there. Beside a reservation that a running program holds
// a partial output stays (the program may be publishing what its encoder
// kept); so does every file that is no partial output of ours.
struct UncoveredCase { const char *Name; bool ChoosesAName; };

class UncoveredPartialTest : public UniqueFileNameTest, public ::testing::WithParamInterface<UncoveredCase> {};

TEST_P(UncoveredPartialTest, APartialOutputThatNothingCoversGoesOnceNoEncoderHoldsIt)
{
    // A stem of 183 + 1 + 16 = 200 characters in the form shown. It is removed like the short
    // ones.
    const QString longStem = QString(183, QLatin1Char('x')) + QStringLiteral("~0123456789abcdef");
    // Removed: partial outputs that no reservation covers and no encoder locks, plus the forsaken
    // .left.ogg reservation with its partial output.
    const QStringList gone = {QStringLiteral(".song.mp3.4242.part"), QStringLiteral(".talk.m4a.17.part"),
                              QLatin1Char('.') + longStem + QStringLiteral(".99.part"),
                              QStringLiteral(".left.ogg.reserved"), QStringLiteral(".left.ogg.5.part")};
    // Kept: the locked partial output, the held reservation with its partial output, a .txt
    // partial output, numbers that are not a plain integer, and a name without the leading point.
    const QStringList kept = {QStringLiteral(".writing.ogg.55.part"), QStringLiteral(".held.mp3.reserved"),
                              QStringLiteral(".held.mp3.66.part"),    QStringLiteral(".notes.txt.5.part"),
                              QStringLiteral(".song.mp3.5x.part"),    QStringLiteral(".song.mp3..part"),
                              QStringLiteral("song.mp3.7.part")};
    for (const QString &name : gone + kept)
        Touch(name);
    const auto lock = [this](const QString &name) {
        const int fd = ::open(QFile::encodeName(Folder() + name).constData(), O_RDONLY);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0) << name.toStdString();
        return fd;
    };
    const int writing = lock(QStringLiteral(".writing.ogg.55.part"));
    const int held = lock(QStringLiteral(".held.mp3.reserved"));

    // Choosing any name in the folder cleans it, and so does RemoveForsakenOutputs on its own;
    // both runs must leave the same files.
    if (GetParam().ChoosesAName) {
        TFileFunc files;
        const QString chosen = files.GetUniqueFileName(Folder() + QStringLiteral("new.mp3"));
        EXPECT_EQ(chosen, Folder() + QStringLiteral("new.mp3"));
        ReleaseOutputName(chosen);
    } else {
        // The folder is given without a trailing slash.
        RemoveForsakenOutputs(m_work.path());
    }
    ::close(writing);
    ::close(held);
    QStringList left = QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expected = kept;
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, UncoveredPartialTest,
                         ::testing::Values(UncoveredCase{"ChoosingAName", true}, UncoveredCase{"SkippingOnly", false}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Two programs choosing names in one folder: each one's search for forsaken
// reservations must never find the other's new reservation before it is
// held, take it for forsaken and remove it (the other would then move on to
// a numbered name that nobody else wanted).
TEST_F(UniqueFileNameTest, AnotherProgramsSearchNeverTakesANewReservationForAForsakenOne)
{
    // Many rounds make it likely that one process's search meets the other's reservation between
    // its creation and its lock.
    constexpr int Rounds = 4000;
    // Each process wants its own name over and over; any other name is a
    // reservation of its that the other removed.
    const auto chooseOwnName = [this](const QString &wanted) {
        TFileFunc files;
        int others = 0;
        // Each round chooses and releases again, so a round gives another name only if the other
        // process removed this one's reservation.
        for (int i = 0; i < Rounds; ++i) {
            const QString chosen = files.GetUniqueFileName(Folder() + wanted);
            others += chosen != Folder() + wanted ? 1 : 0;
            ReleaseOutputName(chosen);
        }
        return others;
    };
    // A second process is needed, because a second TFileFunc in this process would not test two
    // programs.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        ::_exit(std::min(chooseOwnName(QStringLiteral("theirs.mp3")), 100));
    const int mine = chooseOwnName(QStringLiteral("mine.mp3"));
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After both have finished, no reservation may be left behind.
    EXPECT_TRUE(QDir(Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A finished file is published only where nothing stands.
TEST_F(UniqueFileNameTest, PublishingNeverReplacesAFile)
{
    // "finished" stands for a finished hidden file; "theirs.mp3" is already taken.
    Touch(QStringLiteral("finished"));
    Touch(QStringLiteral("theirs.mp3"));
    // PublishFile returns the errno value: EEXIST when the target is there, and 0 on success.
    EXPECT_EQ(PublishFile(Folder() + QStringLiteral("finished"), Folder() + QStringLiteral("theirs.mp3")), EEXIST);
    EXPECT_EQ(PublishFile(Folder() + QStringLiteral("finished"), Folder() + QStringLiteral("mine.mp3")), 0);
    // "finished" is gone after the second call, so publishing moves the file to its new name
    // rather than copying it.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("mine.mp3"), QStringLiteral("theirs.mp3")}));
}

TEST_F(UniqueFileNameTest, AFolderThatTakesNoFileGivesTheWishedPathUnreserved)
{
    TFileFunc files;
    // An owner-readable folder without write permission, so no reservation file can be made.
    QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::ExeOwner);
    const QString wished = Folder() + QStringLiteral("song.mp3");
    const QString chosen = files.GetUniqueFileName(wished);
    // Permissions are restored before any skip or check, so the work folder can still be removed.
    QFile::setPermissions(Folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    // When nothing can be reserved, the wished path comes back as it is, with no file and no
    // reservation.
    EXPECT_EQ(chosen, wished);
    EXPECT_FALSE(QFile::exists(wished));
    EXPECT_FALSE(HoldsOutputName(wished));
}

TEST_F(UniqueFileNameTest, AMissingFolderGivesTheWishedPath)
{
    TFileFunc files;
    const QString wished = Folder() + QStringLiteral("missing/song.mp3");
    // A folder that does not exist also gives the wished path unchanged.
    EXPECT_EQ(files.GetUniqueFileName(wished), wished);
}

TEST_F(UniqueFileNameTest, FileListSkipsFoldersAndFiltersByExactExtension)
{
    Touch(QStringLiteral("a.mp3"));
    Touch(QStringLiteral("b.MP3"));
    Touch(QStringLiteral(".hidden.mp3"));
    QDir(Folder()).mkdir(QStringLiteral("sub.mp3"));
    // The extension matches case-sensitively (b.MP3 is left out), hidden files are listed, and the
    // folder sub.mp3 is skipped.
    QStringList listed = TFileFunc().GetFileList(Folder(), QStringLiteral(".mp3"));
    listed.sort();
    EXPECT_EQ(listed, QStringList({Folder() + QStringLiteral(".hidden.mp3"), Folder() + QStringLiteral("a.mp3")}));
    // An empty extension lists all three files, but still not the folder.
    EXPECT_EQ(TFileFunc().GetFileList(Folder(), QString()).size(), 3);
}

TEST(FuncObjects, CreateFuncObjectsGivesAFreshSet)
{
    // CreateFuncObjects sets the global FileFunc, AppFunc, SysFunc and StrFunc.
    CreateFuncObjects();
    TFileFunc *first = FileFunc;
    // A mark on the first set, to show that the next set starts empty.
    first->OriginalName = QStringLiteral("kept?");
    CreateFuncObjects();
    ASSERT_NE(FileFunc, nullptr);
    // The new FileFunc does not carry the mark, so the second call gave a fresh object rather than
    // the old one.
    EXPECT_TRUE(FileFunc->OriginalName.isEmpty());
    EXPECT_NE(AppFunc, nullptr);
    EXPECT_NE(SysFunc, nullptr);
    EXPECT_NE(StrFunc, nullptr);
}

} // namespace
