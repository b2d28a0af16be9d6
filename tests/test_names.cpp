// Exact segment lengths, file names that are no text, names too long for
// the file system, control characters, the log's size and why an encoder
// could not be started: the engine's rules, without a window.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AdvanceSystem.h"
#include "ConversionJob.h"
#include "ProfileStore.h"
#include "TestEnvironment.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "PartialOutput.h"
#include "Unit_ConfigInfo.h"

namespace {

class NamesTest : public ProgramFolderTest
{
protected:
    // Joins the fixture's m_work folder path, a slash and the name, so a call with no name gives
    // the folder itself with a trailing slash.
    QString Work(const QString &name = QString()) const { return m_work.path() + QLatin1Char('/') + name; }
};

// --- The end of a file --------------------------------------------------------------

struct LengthCase { const char *start; const char *end; qint64 sourceMs; const char *length; };
// Each case gives the start and end marks as typed, the source's length in milliseconds (0 when
// unknown) and the length text that the conversion must carry.
class SegmentLengthTest : public NamesTest, public ::testing::WithParamInterface<LengthCase> {};

// The cases show the rule. An end mark equal to the source's whole seconds runs on to the true
// end: 00:00:05 to 00:00:11 on an 11260 ms source gives 11.26 − 5 = 6.26. An end of 00:00:05 on
// the same source stays at 5, and with length 0 the mark 11 is kept.
TEST_P(SegmentLengthTest, RunsToTheTrueEndOnlyWhenTheEndMarkStandsThere)
{
    RecConversionChoices choices = StartUpChoices();
    choices.OutputType = 2;
    ApplyQualityProfile(choices);
    choices.OutputFolder = Work(QStringLiteral("out"));
    choices.HasSegment = true;
    choices.SegmentStart = QString::fromUtf8(GetParam().start);
    choices.SegmentEnd = QString::fromUtf8(GetParam().end);
    choices.SourceMilliseconds = GetParam().sourceMs;
    EXPECT_EQ(SegmentLengthFor(choices), QString::fromUtf8(GetParam().length));
    // The same length must reach the job and its command line, not just the helper
    // SegmentLengthFor.
    const RecConversionJob job = ReserveConversion(choices, QStringLiteral("/clips/clip.mp4"), AppFolder());
    EXPECT_EQ(job.SegmentLength, QString::fromUtf8(GetParam().length));
    // The start is written as typed, then the length text, and the next argument opens with a
    // quote.
    EXPECT_TRUE(job.CommandLine.contains(QStringLiteral(" -ss %1 -t %2 \"").arg(QString::fromUtf8(GetParam().start),
                                                                            QString::fromUtf8(GetParam().length))))
        << job.CommandLine.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, SegmentLengthTest, ::testing::Values(
    LengthCase{"00:00:00", "00:00:01", 1540, "1.54"},      // a 1.54 s clip, whole
    LengthCase{"00:00:00", "00:00:11", 11260, "11.26"},    // an 11.26 s video
    LengthCase{"00:00:00", "00:00:00", 300, "0.3"},        // shorter than a second
    LengthCase{"00:00:05", "00:00:11", 11260, "6.26"},     // from a start mark to the end
    LengthCase{"00:00:00", "00:00:01", 1001, "1.001"},     // three decimals at most
    LengthCase{"00:00:00", "00:00:10", 10000, "10"},       // whole seconds: as ever
    LengthCase{"00:00:10", "00:01:40", 100000, "90"},      // the worked example's numbers
    LengthCase{"00:00:00", "00:00:05", 11260, "5"},        // an end the user marked
    LengthCase{"00:00:00", "00:00:11", 0, "11"}));         // length unknown

// Milliseconds become seconds with the point and trailing zeros dropped: 1540 gives 1.54, 140
// gives 0.14, 3600000 gives 3600.
TEST(MillisecondsText, WritesUpToThreeDecimalsWithoutTrailingZeros)
{
    const struct { qint64 ms; const char *text; } cases[] = {
        {0, "0"}, {1000, "1"}, {1500, "1.5"}, {1540, "1.54"}, {1001, "1.001"}, {140, "0.14"}, {3600000, "3600"}};
    for (const auto &c : cases)
        EXPECT_EQ(MillisecondsText(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

// --- Names that are no text -----------------------------------------------------------

TEST(FileNameText, EscapesControlCharacters)
{
    // C0 controls, DEL and the C1 character U+009B (UTF-8 c2 9b) each become a lowercase \xNN
    // escape. Letters outside ASCII, such as ü and ß, pass through unchanged.
    const struct { const char *in; const char *out; } cases[] = {
        {"plain name.mp4", "plain name.mp4"},
        {"\x1b]0;owned\x07title.mp4", "\\x1b]0;owned\\x07title.mp4"},
        {"\x1b[2J\x1b[Hclear.mp4", "\\x1b[2J\\x1b[Hclear.mp4"},
        {"line\nbreak\r.mp4", "line\\x0abreak\\x0d.mp4"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "2J", "csi\\x9b2J"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EscapeControlCharacters(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(FileNameText, ShowsBytesThatAreNoUtf8Escaped)
{
    // A stray 0xff and a lead byte 0xc3 with no continuation byte both make the bytes invalid.
    EXPECT_TRUE(IsValidUtf8("Gr\xc3\xbc\xc3\x9f" "e.mp4"));
    EXPECT_FALSE(IsValidUtf8("bad\xff\xfe.mp4"));
    EXPECT_FALSE(IsValidUtf8("half\xc3.mp4"));
    EXPECT_EQ(BytesForDisplay("/in/bad\xff\xfe.mp4"), QStringLiteral("/in/bad\\xff\\xfe.mp4"));
    // A valid two-byte ü is kept as text, while the invalid 0xff and the control byte 0x1b are
    // escaped.
    EXPECT_EQ(BytesForDisplay("/in/\xc3\xbc\xff\x1b.mp4"), QString::fromUtf8("/in/\xc3\xbc\\xff\\x1b.mp4"));
}

TEST_F(NamesTest, AFolderScanListsNamesThatAreNoUtf8Apart)
{
    // The raw bytes are needed because a QString cannot carry 0xff or 0xfe. The files are
    // therefore made with fopen on byte paths.
    const QByteArray folder = QFile::encodeName(Work(QStringLiteral("in")));
    ASSERT_TRUE(QDir().mkpath(Work(QStringLiteral("in/deeper"))));
    // The .txt names, including the one that is not UTF-8, must appear in neither list. The
    // extension filter applies to undecodable names too.
    for (const QByteArray &name : {QByteArray("/good.mp4"), QByteArray("/bad\xff\xfe.mp4"), QByteArray("/bad\xff.txt"),
                                   QByteArray("/deeper/inner.MKA"), QByteArray("/notes.txt")}) {
        const QByteArray path = folder + name;
        FILE *made = std::fopen(path.constData(), "w");
        ASSERT_NE(made, nullptr) << path.constData();
        std::fclose(made);
    }
    const QStringList extensions = {QStringLiteral(".mp4"), QStringLiteral(".mka")};
    QStringList found, undecodable;
    // With false, the deeper folder is not entered.
    FindMediaFiles(Work(QStringLiteral("in")), false, extensions, &found, &undecodable);
    EXPECT_EQ(found, QStringList({Work(QStringLiteral("in/good.mp4"))}));
    // An undecodable name is reported in its escaped display form, not dropped.
    EXPECT_EQ(undecodable, QStringList({Work(QStringLiteral("in/bad\\xff\\xfe.mp4"))}));
    found.clear();
    undecodable.clear();
    FindMediaFiles(Work(QStringLiteral("in")), true, extensions, &found, &undecodable);
    // Extensions match regardless of case, since .MKA is found by ".mka".
    EXPECT_EQ(found, QStringList({Work(QStringLiteral("in/deeper/inner.MKA")), Work(QStringLiteral("in/good.mp4"))}));
    EXPECT_EQ(undecodable.size(), 1);
    // The check works on the path as decoded from local 8-bit bytes, not on the escaped form.
    EXPECT_TRUE(IsUndecodablePath(QString::fromLocal8Bit(folder + "/bad\xff\xfe.mp4")));
    EXPECT_FALSE(IsUndecodablePath(Work(QStringLiteral("in/good.mp4"))));
}

// --- Names too long -------------------------------------------------------------------

struct FitCase { QString base; QString rest; int bytes; };
class FitBaseNameTest : public ::testing::TestWithParam<FitCase> {};

// The fitted name must be a prefix of the base, its byte count together with the rest must equal
// the case's total, and it must survive a UTF-8 round trip.
TEST_P(FitBaseNameTest, FitsWithinTheBytesAndNeverSplitsACharacter)
{
    const FitCase &c = GetParam();
    const QString fitted = FitBaseName(c.base, c.rest);
    EXPECT_TRUE(c.base.startsWith(fitted));
    EXPECT_EQ((fitted + c.rest).toUtf8().size(), c.bytes);
    EXPECT_TRUE(IsValidUtf8(fitted.toUtf8()));
    // The four-byte emoji is two UTF-16 units in a QString. A cut between them would not
    // round-trip, so this comparison fails if a character is split.
    EXPECT_EQ(QString::fromUtf8(fitted.toUtf8()), fitted);
}

// Worked limits at 255 bytes. Two hundred é take 400 bytes and "_1.mp3" takes 6, which leaves 249;
// at 2 bytes each, 124 fit, 248 bytes, total 254. For €, 251 bytes are free, so 83 fit (249),
// total 253. For the emoji, 249 bytes are free, so 62 fit (248), total 254.
INSTANTIATE_TEST_SUITE_P(Names, FitBaseNameTest, ::testing::Values(
    FitCase{QString(250, QLatin1Char('a')), QStringLiteral(".mp3"), 254},              // fits as it is
    FitCase{QString(250, QLatin1Char('a')), QStringLiteral(".aiff"), 255},             // exactly full
    FitCase{QString(252, QLatin1Char('a')), QStringLiteral(".aiff"), 255},             // cut by two
    FitCase{QString(250, QLatin1Char('a')), QStringLiteral("_1.mp3"), 255},            // the number pushes it over
    FitCase{QString(250, QLatin1Char('a')), QStringLiteral("_12.mp3"), 255},
    FitCase{QString(200, QChar(0xE9)), QStringLiteral("_1.mp3"), 254},                 // two-byte letters: 249 is odd
    FitCase{QString(100, QChar(0x20AC)), QStringLiteral(".mp3"), 253},                 // three-byte letters
    FitCase{QString::fromUtf8(QByteArray(QByteArray("\xf0\x9f\x8e\xb5").repeated(70))), QStringLiteral("_1.ogg"), 254},
    FitCase{QStringLiteral("short"), QStringLiteral("_1.mp3"), 11}));

// The base is 124 ü (248 bytes) plus "_x", 250 bytes. With ".mp3" that is 254, which fits, but
// adding "_1" would make 256.
TEST_F(NamesTest, ALongNameIsShortenedSoNameNumberAndExtensionFit)
{
    const QString out = Work(QStringLiteral("out/"));
    ASSERT_TRUE(QDir().mkpath(out));
    // 250 bytes: it fits alone, and "_1" would push it over.
    const QString base = QString(124, QChar(0xFC)) + QStringLiteral("_x");
    // The three calls ask for one and the same name and must get three different names. Each call
    // holds its name with a hidden reservation, not with the file itself.
    const QString first = FileFunc->GetUniqueFileName(out + base + QStringLiteral(".mp3"));
    const QString second = FileFunc->GetUniqueFileName(out + base + QStringLiteral(".mp3"));
    const QString third = FileFunc->GetUniqueFileName(out + base + QStringLiteral(".mp3"));
    for (const QString &path : {first, second, third}) {
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        EXPECT_LE(name.size(), 255);
        EXPECT_TRUE(IsValidUtf8(name));
        // Held, and nothing stands under the final name before the file does.
        EXPECT_TRUE(HoldsOutputName(path)) << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_EQ(QFileInfo(first).fileName(), base + QStringLiteral(".mp3"));
    // To fit the number, the base loses its last character "x": 248 + "_" + "_1.mp3" = 255 bytes.
    EXPECT_EQ(QFileInfo(second).fileName(), QString(124, QChar(0xFC)) + QStringLiteral("__1.mp3"));
    EXPECT_EQ(QFileInfo(third).fileName(), QString(124, QChar(0xFC)) + QStringLiteral("__2.mp3"));
    // Three hidden reservations, though the names differ only past the
    // length a hidden name keeps.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // Releasing each name removes its reservation, leaving the folder empty.
    for (const QString &path : {first, second, third})
        ReleaseOutputName(path);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(HiddenNames, LongNamesThatDifferOnlyAtTheirEndsGetHiddenNamesOfTheirOwn)
{
    // The stem is long enough that the suffixes "_1.mp3" and ".mp3" both land past what a hidden
    // name of a 255-byte limit can keep whole.
    const std::string stem = "/out/" + std::string(240, 'a');
    const std::string first = ReservationPath(stem + ".mp3");
    const std::string second = ReservationPath(stem + "_1.mp3");
    EXPECT_NE(first, second);
    // Partial output names must stay apart for the same reason, given the same second argument.
    EXPECT_NE(PartialOutputPath(stem + ".mp3", 4194304), PartialOutputPath(stem + "_1.mp3", 4194304));
    // Only the last path segment, the file name, is measured against 255 bytes.
    for (const std::string &path : {first, second, PartialOutputPath(stem + ".mp3", 4194304)})
        EXPECT_LE(path.size() - path.find_last_of('/') - 1, 255u) << path;
    // A short name keeps its plain form.
    EXPECT_EQ(ReservationPath("/out/song.mp3"), "/out/.song.mp3.reserved");
}

// --- The log ----------------------------------------------------------------------------

TEST_F(NamesTest, TheLogIsRenamedPastOneMebibyteAndKeepsOneOldCopy)
{
    const QString log = AppFolder() + QStringLiteral("log.txt");
    // The first write creates the log.
    AppFunc->WriteLog(QStringLiteral("first"));
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The extra MiB of 'x' puts the log past one mebibyte before the next write.
        file.write(QByteArray(1024 * 1024, 'x'));
    }
    // An empty old copy is made first. Once the rename has replaced it, it holds more than a MiB.
    QFile(log + QStringLiteral(".1")).open(QIODevice::WriteOnly);
    AppFunc->WriteLog(QStringLiteral("second"));
    EXPECT_GT(QFileInfo(log + QStringLiteral(".1")).size(), 1024 * 1024);
    QFile fresh(log);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    const QByteArray text = fresh.readAll();
    // The new log holds only the second line, with the "|" separator and a CRLF ending.
    EXPECT_TRUE(text.endsWith("|second\r\n")) << text.constData();
    EXPECT_EQ(text.count("\r\n"), 1);
    // Only one old copy is ever kept: no .2 appears.
    EXPECT_FALSE(QFileInfo::exists(log + QStringLiteral(".2")));
}

TEST_F(NamesTest, TheLogWritesControlCharactersEscaped)
{
    // The ESC and newline inside a logged parameter must come out as \x1b and \x0a, so the log
    // cannot be cleared or split by a name.
    AppFunc->WriteLog(QString::fromUtf8("parameter: \"/in/\x1b[2Jclear\nname.mp4\""));
    QFile log(AppFolder() + QStringLiteral("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.endsWith("|parameter: \"/in/\\x1b[2Jclear\\x0aname.mp4\"\r\n")) << text.constData();
    EXPECT_FALSE(text.contains('\x1b'));
}

// --- Why an encoder could not be started ------------------------------------------------

TEST_F(NamesTest, AStartFailureSaysWhy)
{
    const QString missing = Work(QStringLiteral("evc.exe"));
    // The text is chosen by the errno passed: ENOENT reads "is missing".
    EXPECT_EQ(StartFailureText(missing, ENOENT), missing + QStringLiteral(" is missing"));
    QFile plain(missing);
    // The file now exists but was made without execute permission, matching EACCES.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(StartFailureText(missing, EACCES), missing + QStringLiteral(" is not executable"));
    // Any other errno falls back to the path, a colon and the C library's own message.
    EXPECT_EQ(StartFailureText(missing, ENOMEM), missing + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(ENOMEM)));
}

// --- The accepted types, everywhere they are named -------------------------------------------

QString SourceText(const QString &relativePath)
{
    // The source directory comes from a compile-time definition joined to the literal, so the
    // tests read the checked-in files.
    QFile file(QStringLiteral(SONABRIX_SOURCE_DIR "/") + relativePath);
    // EXPECT, not ASSERT, lets the helper return: a file that will not open yields empty text, and
    // the caller's comparison then fails.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relativePath.toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST(AcceptedTypes, TheHelpListsExactlyTheTypesTheProgramTakes)
{
    const QString help = SourceText(QStringLiteral("Help/adding-files.html"));
    // The list is read from this heading up to the first closing paragraph tag after it.
    const int from = help.indexOf(QStringLiteral("<h2>Which files can be added</h2>"));
    ASSERT_GE(from, 0);
    const QString list = help.mid(from, help.indexOf(QStringLiteral("</p>"), from) - from);
    QStringList named;
    // Every dot followed by lowercase letters or digits counts as a named extension.
    auto matches = QRegularExpression(QStringLiteral("\\.[a-z0-9]+")).globalMatch(list);
    while (matches.hasNext())
        named << matches.next().captured(0);
    QStringList supported = SupportedExtensions();
    // Both lists are sorted so that only their contents count, not their order. A repeated name
    // would still make them differ.
    named.sort();
    supported.sort();
    EXPECT_EQ(named, supported);
}

TEST(AcceptedTypes, TheDesktopEntryOffersTheSoundTypesAddedLast)
{
    const QString entry = SourceText(QStringLiteral("packaging/org.sonabrix.Sonabrix.desktop"));
    // MultilineOption makes ^ and $ match at each line, so only the MimeType line is read.
    const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^MimeType=(.*)$"),
                                                            QRegularExpression::MultilineOption).match(entry);
    ASSERT_TRUE(line.hasMatch());
    // The entry ends with ';', and SkipEmptyParts keeps that from adding an empty type.
    const QStringList offered = line.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QMimeDatabase mimes;
    for (const char *extension : {".oga", ".mka", ".m4b", ".aif", ".aiff"}) {
        // MatchExtension decides by the name alone, so "x.oga" need not exist.
        const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("x") + QLatin1String(extension),
                                                     QMimeDatabase::MatchExtension);
        // The entry may name a type by its alias or by its canonical name, so either one counts.
        QStringList names = type.aliases();
        names << type.name();
        bool found = false;
        for (const QString &name : names)
            found = found || offered.contains(name);
        EXPECT_TRUE(found) << extension << " is " << type.name().toStdString();
    }
}

} // namespace
