// The INI file engine: its reading and writing rules, byte for byte.
#include <QFile>

#include <gtest/gtest.h>

#include "AppErrors.h"
#include "IniFiles32.h"
#include "TestEnvironment.h"

namespace {

// Fixture giving each test its own temporary directory. The helpers read and write raw bytes
// without going through TIniFile32, so every expectation is checked byte for byte against what the
// engine actually left on disk.
class IniFileTest : public ::testing::Test
{
protected:
    QString Path(const QString &name = QStringLiteral("settings.ini")) const { return m_dir.filePath(name); }

    // A failing ASSERT_TRUE here returns only from this helper, not from the calling test, which
    // then goes on against a missing file.
    void WriteBytes(const QByteArray &bytes, const QString &name = QStringLiteral("settings.ini")) const
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray ReadBytes(const QString &name = QStringLiteral("settings.ini")) const
    {
        QFile file(Path(name));
        // A file that is absent or cannot be opened reads as an empty array, so tests can compare
        // it without a separate existence check.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QTemporaryDir deletes the directory and everything in it when the fixture is destroyed, so
    // no test sees another's files.
    QTemporaryDir m_dir;
};

// A write to a file that does not exist creates it. The new section starts with a blank line, and
// every line ends in CR LF.
TEST_F(IniFileTest, WriteIntegerToAMissingFileCreatesThreeLines)
{
    TIniFile32 ini(Path());
    ini.WriteInteger(QStringLiteral("count"), QStringLiteral("count"), 1);
    EXPECT_EQ(ReadBytes(), QByteArray("\r\n[count]\r\ncount=1\r\n"));
}

// The blank line after x=1 stays with section A. The new key goes after it, directly above [B],
// not after A's last key.
TEST_F(IniFileTest, NewKeyGoesDirectlyBeforeTheNextHeader)
{
    WriteBytes("[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    TIniFile32(Path()).WriteString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3"));
    EXPECT_EQ(ReadBytes(), QByteArray("[A]\r\nx=1\r\n\r\nz=3\r\n[B]\r\ny=2\r\n"));
}

// Only the matched line is rebuilt, as key=value with no blanks around '='. The value's own spaces
// are kept. Comments and lines without '=' survive, and the whole file is rewritten with CR LF
// endings.
TEST_F(IniFileTest, WritingAnExistingKeyMakesItCompactAndKeepsOtherLines)
{
    WriteBytes("; hand note\n[S]\nkey = old \nno equals here\n[T]\nkey=t\n");
    TIniFile32 ini(Path());
    ini.WriteString(QStringLiteral("S"), QStringLiteral("key"), QStringLiteral(" new "));
    EXPECT_EQ(ReadBytes(), QByteArray("; hand note\r\n[S]\r\nkey= new \r\nno equals here\r\n[T]\r\nkey=t\r\n"));
}

// Section names match regardless of case and key names match exactly, so initdir misses InitDir.
// Found values are trimmed. An empty value, a line with no '=', and an empty key name all give the
// default.
TEST_F(IniFileTest, ReadingTrimsAndFallsBackToTheDefault)
{
    WriteBytes("[USRInfo]\r\n  InitDir =  /home/me/  \r\nEmpty=\r\nbare line\r\n   \r\n");
    const TIniFile32 ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("usrinfo"), QStringLiteral("InitDir"), QStringLiteral("d")), QStringLiteral("/home/me/"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("USRInfo"), QStringLiteral("initdir"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("USRInfo"), QStringLiteral("Empty"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("USRInfo"), QStringLiteral("bare line"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("USRInfo"), QString(), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("InitDir"), QStringLiteral("d")), QStringLiteral("d"));
}

// The first matching key in the first matching section is both read and rewritten. Because "s"
// matches [S] regardless of case, the later [s] section is left alone.
TEST_F(IniFileTest, FirstOccurrenceOfSectionAndKeyWins)
{
    WriteBytes("[S]\nk=1\nk=2\n[s]\nk=3\n");
    TIniFile32 ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("9"));
    EXPECT_EQ(ReadBytes(), QByteArray("[S]\r\nk=9\r\nk=2\r\n[s]\r\nk=3\r\n"));
}

// ReadSections trims names and lists both headers, but lookup does not match " [Spaced]". Writing
// therefore appends a fresh [Spaced] section after a blank line.
TEST_F(IniFileTest, AHeaderWithABlankBeforeTheBracketIsListedButNotFound)
{
    WriteBytes(" [Spaced]\r\nk=1\r\n[ Inner ]\r\n");
    TIniFile32 ini(Path());
    QStringList sections;
    ini.ReadSections(&sections);
    EXPECT_EQ(sections, QStringList({QStringLiteral("Spaced"), QStringLiteral("Inner")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Spaced"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    ini.WriteString(QStringLiteral("Spaced"), QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(ReadBytes(), QByteArray(" [Spaced]\r\nk=1\r\n[ Inner ]\r\n\r\n[Spaced]\r\nk=2\r\n"));
}

// Erasing B removes its header, its key and one of the two separating blank lines. Erasing "a"
// then matches A regardless of case.
TEST_F(IniFileTest, EraseSectionLeavesOneBlankLineUnlessItWasFirst)
{
    WriteBytes("[A]\r\na=1\r\n[B]\r\nb=2\r\n\r\n[C]\r\nc=3\r\n");
    TIniFile32 ini(Path());
    ini.EraseSection(QStringLiteral("B"));
    EXPECT_EQ(ReadBytes(), QByteArray("[A]\r\na=1\r\n\r\n[C]\r\nc=3\r\n"));
    // The blank line left in B's place belongs to A, the file's first section.
    ini.EraseSection(QStringLiteral("a"));
    EXPECT_EQ(ReadBytes(), QByteArray("[C]\r\nc=3\r\n"));
}

// The file keeps its LF endings, which shows nothing was saved, since any save converts to CR LF.
TEST_F(IniFileTest, ErasingAMissingSectionDoesNotTouchTheFile)
{
    WriteBytes("[A]\na=1\n");
    TIniFile32(Path()).EraseSection(QStringLiteral("Nope"));
    EXPECT_EQ(ReadBytes(), QByteArray("[A]\na=1\n"));
}

// value is the text after "v="; expected is the result, with -7 being the default passed to
// ReadInteger.
struct IntegerCase { const char *value; int expected; };

class ReadIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadIntegerTest, ReadsDecimalAndHexadecimal)
{
    WriteBytes(QByteArray("[n]\nv=") + GetParam().value + "\n");
    EXPECT_EQ(TIniFile32(Path()).ReadInteger(QStringLiteral("n"), QStringLiteral("v"), -7), GetParam().expected)
        << GetParam().value;
}

// Accepted forms are signed decimal, 0x or 0X hex, and $ hex. $FFFFFFFF wraps to -1 as a 32-bit
// value. Trailing letters, a bare prefix, empty text, 2147483648 (one above INT32_MAX) and
// decimals all fall back to the default, while INT32_MIN itself is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, ReadIntegerTest, ::testing::Values(
    IntegerCase{"42", 42}, IntegerCase{"-3", -3}, IntegerCase{"+8", 8}, IntegerCase{"0x1F", 31},
    IntegerCase{"0X1f", 31}, IntegerCase{"$1F", 31}, IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"12ab", -7},
    IntegerCase{"0x", -7}, IntegerCase{"", -7}, IntegerCase{"2147483648", -7}, IntegerCase{"-2147483648", INT32_MIN},
    IntegerCase{"1.5", -7}));

// CR, CR LF and LF all end lines, and the last line needs no end. That gives seven lines: [A],
// x=1, [B], y=2, the blank one, [C] and z=3.
TEST_F(IniFileTest, LineEndsOfEveryKindAreRead)
{
    WriteBytes("[A]\rx=1\r\n[B]\ny=2\n\n[C]\rz=3");
    QStringList sections;
    const TIniFile32 ini(Path());
    ini.ReadSections(&sections);
    EXPECT_EQ(sections, QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(ini.Lines().size(), 7);
    EXPECT_EQ(ini.ReadString(QStringLiteral("C"), QStringLiteral("z"), QString()), QStringLiteral("3"));
}

// Non-ASCII section, key and value text is stored as UTF-8 and reads back identically from a fresh
// instance.
TEST_F(IniFileTest, Utf8NamesAndValuesPassThroughUnchanged)
{
    TIniFile32 ini(Path());
    ini.WriteString(QStringLiteral("Профиль ü"), QStringLiteral("Профиль ü"), QStringLiteral("0|1|2|3|1|2"));
    EXPECT_EQ(ReadBytes(), QStringLiteral("\r\n[Профиль ü]\r\nПрофиль ü=0|1|2|3|1|2\r\n").toUtf8());
    EXPECT_EQ(TIniFile32(Path()).ReadString(QStringLiteral("Профиль ü"), QStringLiteral("Профиль ü"), QString()),
              QStringLiteral("0|1|2|3|1|2"));
}

// The formula yields bytes 1 to 255 only, never NUL, so the file avoids the NUL refusal. It is
// followed by a 3 MiB run of '[' with no closing bracket.
TEST_F(IniFileTest, GarbageAndHugeLinesNeverCrash)
{
    QByteArray garbage;
    for (int i = 0; i < 200000; ++i)
        garbage += static_cast<char>((i * 7919) % 255 + 1);
    garbage += QByteArray(3 * 1024 * 1024, '[');
    WriteBytes(garbage);
    TIniFile32 ini(Path());
    QStringList sections;
    ini.ReadSections(&sections);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("x"), QStringLiteral("y"), 5), 5);
    ini.WriteString(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
    EXPECT_EQ(TIniFile32(Path()).ReadString(QStringLiteral("x"), QStringLiteral("y"), QString()), QStringLiteral("z"));
}

// Reading alone never creates the file.
TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsNotCreated)
{
    const TIniFile32 ini(Path());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("count"), QStringLiteral("count"), 0), 0);
    EXPECT_FALSE(QFile::exists(Path()));
}

// A directory fails on construction. A missing parent folder and an unwritable /proc path fail
// only when writing.
TEST_F(IniFileTest, UnreadableOrUnwritablePlacesRaiseFileErrors)
{
    // A folder in place of the file cannot be read, even by root.
    EXPECT_THROW(TIniFile32 ini(m_dir.path()), EFileError);
    TIniFile32 missingFolder(Path(QStringLiteral("no-folder/settings.ini")));
    EXPECT_THROW(missingFolder.WriteInteger(QStringLiteral("a"), QStringLiteral("b"), 1), EFileError);
    // The three lines are the blank line, [a] and b=1.
    EXPECT_EQ(missingFolder.Lines().size(), 3);  // the change stays in memory
    TIniFile32 readOnlyPlace(QStringLiteral("/proc/sonabrix.ini"));
    EXPECT_THROW(readOnlyPlace.WriteString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")), EFileError);
}

// A null list is rejected with EAssertionFailed, whose message begins with the text checked below.
TEST_F(IniFileTest, ReadSectionsWithoutAListIsAnAssertionError)
{
    const TIniFile32 ini(Path());
    try {
        ini.ReadSections(nullptr);
        FAIL() << "no error";
    } catch (const EAssertionFailed &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QStringLiteral("Param Strings must be assigned")));
    }
}

// The list is cleared before filling, and a repeated header is listed each time it appears.
TEST_F(IniFileTest, ReadSectionsReplacesWhatTheListHeld)
{
    WriteBytes("[A]\n[A]\n");
    QStringList sections = {QStringLiteral("old")};
    TIniFile32(Path()).ReadSections(&sections);
    EXPECT_EQ(sections, QStringList({QStringLiteral("A"), QStringLiteral("A")}));
}

} // namespace

// --- Files that cannot be read whole -------------------------------------------

namespace {

// The bytes of a literal, NUL bytes included.
template <size_t N>
QByteArray Raw(const char (&text)[N])
{
    // N counts the literal's terminating NUL, which is dropped. The explicit length keeps any NUL
    // bytes embedded in the text.
    return QByteArray(text, static_cast<int>(N - 1));
}

// what labels the case, bytes is the file content, and sectionsSeen is what ReadSections should
// report.
struct DamagedCase { const char *what; QByteArray bytes; QStringList sectionsSeen; };

class DamagedIniTest : public IniFileTest, public ::testing::WithParamInterface<DamagedCase> {};

// A file that is not valid UTF-8 is copied byte for byte to a .bak file before the first save. One
// log message names that copy, and the new section is still written to the real file.
TEST_P(DamagedIniTest, EveryProfileSurvivesASaveInTheFileOrInTheKeptCopy)
{
    const QByteArray original = GetParam().bytes;
    WriteBytes(original, QStringLiteral("UserProfileInfo.ini"));
    // The log lambda captures nothing, so it appends to a static list. The list is cleared because
    // it persists across parameter runs.
    static QStringList logged;
    logged.clear();
    TIniFile32::SetLog([](const QString &message) { logged << message; });
    {
        TIniFile32 ini(Path(QStringLiteral("UserProfileInfo.ini")));
        QStringList sections;
        ini.ReadSections(&sections);
        EXPECT_EQ(sections, GetParam().sectionsSeen) << GetParam().what;
        ini.WriteString(QStringLiteral("New"), QStringLiteral("New"), QStringLiteral("1|1|1|1|1|1"));
    }
    EXPECT_EQ(ReadBytes(QStringLiteral("UserProfileInfo.ini.bak")), original) << GetParam().what;
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(Path(QStringLiteral("UserProfileInfo.ini.bak")))) << logged[0].toStdString();
    const QByteArray saved = ReadBytes(QStringLiteral("UserProfileInfo.ini"));
    EXPECT_TRUE(saved.contains("[New]\r\nNew=1|1|1|1|1|1\r\n"));
    // Resetting the log stops later tests from writing into this test's list.
    TIniFile32::SetLog({});
}

// A little-endian byte-order mark, FF FE, followed by the string's UTF-16 code units as stored in
// memory, two bytes each.
QByteArray Utf16(const char *text)
{
    const QString decoded = QString::fromUtf8(text);
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char *>(decoded.utf16()), decoded.size() * 2);
    return bytes;
}

// The lone byte 0xE9 is not valid UTF-8, so it decodes to the replacement character U+FFFD, which
// is EF BF BD in UTF-8.
INSTANTIATE_TEST_SUITE_P(Files, DamagedIniTest, ::testing::Values(
    DamagedCase{"not UTF-8", QByteArray("[Caf\xE9]\r\nCaf\xE9=1|1|1|1|1|1\r\n"), {QString::fromUtf8("Caf\xEF\xBF\xBD")}}));

QByteArray Utf16BigEndian(const char *text)
{
    QByteArray bytes;
    for (const char16_t unit : QString::fromUtf8(text).toStdU16String())
        bytes += static_cast<char>(unit >> 8) + QByteArray(1, static_cast<char>(unit & 0xFF));
    return bytes;
}

// A NUL byte, or UTF-16 text, would hide every entry after it: the file is
// refused whole, naming itself and the line, and is never written.
struct NoTextCase { const char *what; QByteArray bytes; const char *said; };
// said is a fragment that the error message must contain.
class NoTextIniTest : public IniFileTest, public ::testing::WithParamInterface<NoTextCase> {};

// The constructor must throw, naming the path. Afterwards the file must be byte-identical and no
// .bak may exist.
TEST_P(NoTextIniTest, IsAnErrorNamingTheFileAndTheLine)
{
    WriteBytes(GetParam().bytes);
    try {
        TIniFile32 ini(Path());
        ADD_FAILURE() << GetParam().what << ": read without an error";
    } catch (const EFileError &failure) {
        EXPECT_TRUE(failure.Message().contains(Path())) << failure.Message().toStdString();
        EXPECT_TRUE(failure.Message().contains(QLatin1String(GetParam().said))) << failure.Message().toStdString();
    }
    EXPECT_EQ(ReadBytes(), GetParam().bytes) << GetParam().what;
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("settings.ini.bak"))));
}

INSTANTIATE_TEST_SUITE_P(Files, NoTextIniTest, ::testing::Values(
    NoTextCase{"a NUL after CR LF lines", Raw("[One]\r\nOne=1|1|1|1|1|1\r\n\0\r\n[Two]\r\nTwo=2|2|2|2|2|2\r\n"),
               "line 3 holds a NUL byte"},
    NoTextCase{"a NUL inside a value, lines of every end", Raw("[A]\rx=1\n\n[B]\r\ny=2\0\r\n[C]\r\n"),
               "line 5 holds a NUL byte"},
    NoTextCase{"UTF-16 with its byte-order mark", Utf16("[One]\r\nOne=1|1|1|1|1|1\r\n"), "line 1: the file is UTF-16"},
    NoTextCase{"UTF-16, big end first, no mark", Utf16BigEndian("[One]\r\nOne=1|1|1|1|1|1\r\n"),
               "line 1: the file is UTF-16"},
    NoTextCase{"UTF-16, no mark", Utf16("[One]\r\n").mid(2), "line 1: the file is UTF-16"}));

} // namespace

// The first save copies `first` to .bak. The second save sees the same bytes already kept and
// makes no copy. The third holds different bytes and goes to .bak1, because .bak is never
// overwritten.
TEST_F(IniFileTest, AnEarlierCopyIsNeverOverwrittenAndAnEqualOneNotRepeated)
{
    const QByteArray first("[A]\r\nA=1\r\n[Caf\xE9]\r\n");
    const QByteArray second("[C]\r\nC=1\r\n[Na\xEFve]\r\n");
    WriteBytes(first);
    TIniFile32(Path()).WriteInteger(QStringLiteral("A"), QStringLiteral("A"), 2);
    WriteBytes(first);
    TIniFile32(Path()).WriteInteger(QStringLiteral("A"), QStringLiteral("A"), 3);
    WriteBytes(second);
    TIniFile32(Path()).WriteInteger(QStringLiteral("C"), QStringLiteral("C"), 2);
    EXPECT_EQ(ReadBytes(QStringLiteral("settings.ini.bak")), first);
    EXPECT_EQ(ReadBytes(QStringLiteral("settings.ini.bak1")), second);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("settings.ini.bak2"))));
}

// Undecodable lines are written back as their original bytes, so the saved file still begins with
// `original`. Repeated saves add no second copy.
TEST_F(IniFileTest, LinesThatAreNotUtf8AreKeptOnceNotAtEverySave)
{
    const QByteArray original("[Caf\xE9]\r\nCaf\xE9=1\r\n");
    WriteBytes(original);
    for (int value = 2; value < 5; ++value)
        TIniFile32(Path()).WriteInteger(QStringLiteral("count"), QStringLiteral("count"), value);
    EXPECT_EQ(ReadBytes(QStringLiteral("settings.ini.bak")), original);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("settings.ini.bak1"))));
    EXPECT_TRUE(ReadBytes().startsWith(original));
}

// Text that decodes fully as UTF-8 needs no backup copy.
TEST_F(IniFileTest, AFileReadWholeKeepsNoCopy)
{
    WriteBytes("[A]\r\nA=1\r\n");
    TIniFile32(Path()).WriteInteger(QStringLiteral("A"), QStringLiteral("A"), 2);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("settings.ini.bak"))));
}

// A UTF-8 byte-order mark is not read as part of the first header, and it is written back in front
// of the file. This content needs no backup copy.
TEST_F(IniFileTest, AByteOrderMarkHidesNoSectionAndIsKept)
{
    WriteBytes("\xEF\xBB\xBF[First]\r\nFirst=1|2|3|4|5|6\r\n[Second]\r\nSecond=0|0|0|0|0|0\r\n");
    TIniFile32 ini(Path());
    QStringList sections;
    ini.ReadSections(&sections);
    EXPECT_EQ(sections, QStringList({QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(ini.ReadString(QStringLiteral("First"), QStringLiteral("First"), QString()), QStringLiteral("1|2|3|4|5|6"));
    ini.WriteInteger(QStringLiteral("First"), QStringLiteral("n"), 7);
    EXPECT_EQ(ReadBytes(), QByteArray("\xEF\xBB\xBF[First]\r\nFirst=1|2|3|4|5|6\r\nn=7\r\n[Second]\r\nSecond=0|0|0|0|0|0\r\n"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("settings.ini.bak"))));
}
