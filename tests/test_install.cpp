// Where an installed program keeps its log and settings, and the files a
// file manager hands the program on its command line.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "FakePlatform.h"
#include "FuncObjects.h"
#include "Simple.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"

namespace {

// A failed open records a fatal failure and returns from this helper only, so the calling test
// carries on. Opening write-only replaces whatever the file held before.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A missing or unreadable file reads as an empty array, so a comparison with expected bytes fails
// instead of stopping the test.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test gets a temporary XDG_DATA_HOME, so the user's data folder lands under it and not in
// the real home. Shipped settings are placed in the program folder, where the installed-folder
// tests look for them to be copied.
class DataFolderTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The old value is kept so TearDown can put it back for later tests.
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
        // These shipped bytes are later compared byte for byte with the user's copy.
        WriteFile(AppFolder() + QStringLiteral("Config/UserProfileInfo.ini"), "[Shipped]\nShipped=1\n");
    }

    void TearDown() override
    {
        // The installed program folder is set through a static call and outlives the fixture, so
        // it is cleared here and the next test again starts with a writable program folder.
        TAppFunc::SetInstalledProgramFolder(QString());
        qputenv("XDG_DATA_HOME", m_savedDataHome);
        ProgramFolderTest::TearDown();
    }

    // The trailing slash matters: GetDataPath is compared with this string for equality, and file
    // names are appended to it directly.
    QString UserDataFolder() const { return m_dataHome.path() + QStringLiteral("/sonabrix/"); }

    QTemporaryDir m_dataHome;
    QByteArray m_savedDataHome;
};

// With no installed folder set, the data path is the program folder itself, and the user's folder
// is not even created.
TEST_F(DataFolderTest, AWritableProgramFolderKeepsLogAndSettingsBesideTheProgram)
{
    EXPECT_EQ(AppFunc->GetDataPath(), AppFolder());
    AppFunc->WriteLog(QStringLiteral("here"));
    EXPECT_TRUE(QFileInfo::exists(AppFolder() + QStringLiteral("log.txt")));
    EXPECT_FALSE(QFileInfo::exists(UserDataFolder()));
    EXPECT_EQ(TCommonLib(AppFolder()).ConfigFilePath(QStringLiteral("UserSettings.ini")),
              AppFolder() + QStringLiteral("Config/UserSettings.ini"));
}

// Once the program folder is marked as installed, the data path moves to the user's folder, and
// the log and settings follow it.
TEST_F(DataFolderTest, TheInstalledProgramFolderSendsLogAndSettingsToTheUsersDataFolder)
{
    TAppFunc::SetInstalledProgramFolder(AppFolder());
    EXPECT_EQ(AppFunc->GetDataPath(), UserDataFolder());
    AppFunc->WriteLog(QStringLiteral("installed"));
    // Only the message after a bar is checked, not what the log line writes before it.
    EXPECT_TRUE(ReadFile(UserDataFolder() + QStringLiteral("log.txt")).contains("|installed"));
    EXPECT_FALSE(QFileInfo::exists(AppFolder() + QStringLiteral("log.txt")));

    // The settings the program folder ships are copied once, on first start.
    EXPECT_EQ(ReadFile(UserDataFolder() + QStringLiteral("Config/UserProfileInfo.ini")),
              QByteArray("[Shipped]\nShipped=1\n"));
    // A config path asked for against the program folder still resolves to the user's copy.
    EXPECT_EQ(TCommonLib(AppFolder()).ConfigFilePath(QStringLiteral("UserProfileInfo.ini")),
              UserDataFolder() + QStringLiteral("Config/UserProfileInfo.ini"));
}

// A settings file the user already has must survive the first-start copy of the shipped one.
TEST_F(DataFolderTest, TheUsersOwnSettingsAreNeverReplacedByTheShippedOnes)
{
    TAppFunc::SetInstalledProgramFolder(AppFolder());
    ASSERT_TRUE(QDir().mkpath(UserDataFolder() + QStringLiteral("Config")));
    WriteFile(UserDataFolder() + QStringLiteral("Config/UserProfileInfo.ini"), "[Mine]\nMine=2\n");
    // Asking for the data path is what runs the first-start copy; the file read next must still be
    // the user's.
    EXPECT_EQ(AppFunc->GetDataPath(), UserDataFolder());
    EXPECT_EQ(ReadFile(UserDataFolder() + QStringLiteral("Config/UserProfileInfo.ini")), QByteArray("[Mine]\nMine=2\n"));
}

// Relative names are resolved against the current folder, ".." is cleaned out even though "sub"
// does not exist, a file URL loses its scheme and percent escapes, and a leading dash stays part
// of a file name.
TEST(StartupFiles, CommandLineNamesBecomeAbsolutePaths)
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    // The current folder is changed only for the call and put back before the checks.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    const QStringList files = StartupFiles({QStringLiteral("a.mp4"), QStringLiteral("sub/../b c.mkv"),
                                            QStringLiteral("/abs/clip.avi"),
                                            QStringLiteral("file:///home/u/Gr%C3%BC%C3%9Fe.mp4"),
                                            QStringLiteral("-leading-dash.mp4")});
    QDir::setCurrent(previous);
    // The temporary folder in absolute form, which is the form StartupFiles is expected to return.
    const QString here = QFileInfo(folder.path()).absoluteFilePath();
    EXPECT_EQ(files, QStringList({here + QStringLiteral("/a.mp4"), here + QStringLiteral("/b c.mkv"),
                                  QStringLiteral("/abs/clip.avi"), QStringLiteral("/home/u/Grüße.mp4"),
                                  here + QStringLiteral("/-leading-dash.mp4")}));
}

// Uses the window fixture's main form and work folder unchanged.
class OpenWithTest : public WindowsTest {};

// Two clips, a folder and a repeat of the first clip: the list must take just the two clips in the
// order given, with no message to the user.
TEST_F(OpenWithTest, FilesOnTheCommandLineAreListedAsDroppedFilesAre)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_work.path()));
    ASSERT_TRUE(QFile::copy(MakeClip(ClipSpec(QStringLiteral("open_with.mp4"), 2.0)), QStringLiteral("a.mp4")));
    ASSERT_TRUE(QFile::copy(MakeClip(ClipSpec(QStringLiteral("open_with.mkv"), 2.0)), QStringLiteral("b.mkv")));
    // A folder with a video extension, so it has to be refused for being a folder, not by its
    // name.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("folder.mp4")));
    OpenStartupFiles(*m_main, {QStringLiteral("a.mp4"), QStringLiteral("b.mkv"), QStringLiteral("folder.mp4"),
                               QStringLiteral("a.mp4")});
    QDir::setCurrent(previous);

    const QTreeWidget *list = m_main->dxTreeSourceFileInfo;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(colFileName), m_work.path() + QStringLiteral("/a.mp4"));
    EXPECT_EQ(list->topLevelItem(1)->text(colFileName), m_work.path() + QStringLiteral("/b.mkv"));
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}
