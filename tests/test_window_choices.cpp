// The main window through its own controls: refused files named with their
// reasons, the progress window and the options dialog kept above the main
// window, openers that open nothing, and the choices remembered between runs.
#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include "BmpButton.h"
#include "FakePlatform.h"
#include "FlashForm.h"
#include "IniFiles32.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_ConfigInfo.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "RememberedChoices.h"
#include "UnitCustomProc.h"

namespace {

const QString ReadingError = QStringLiteral("Files reading error! Please check your files.");

class WindowChoicesTest : public WindowsTest
{
protected:
    QString SettingsPath() const { return AppFolder() + QStringLiteral("Config/UserSettings.ini"); }
    QString Setting(const QString &key) const
    {
        return TIniFile32(SettingsPath()).ReadString(QStringLiteral("USRInfo"), key, QString());
    }
    QTreeWidget *List() const { return m_main->dxTreeSourceFileInfo; }

    // Starts the windows again over what is stored, as the program starts:
    // nothing set by the test in between. (The windows made by the fixture
    // were given a test folder, which is not to be stored.)
    void Restart()
    {
        CloseWindows();
        ResetFakePlatform();
        CreateWindows();
        m_main->show();
    }

    QString Clip(const ClipSpec &clip, const QString &name)
    {
        const QString path = TempPath(QStringLiteral("in/") + name);
        QDir().mkpath(TempPath(QStringLiteral("in")));
        QFile::copy(MakeClip(clip), path);
        return path;
    }

    // Adds files with the Add button, the open dialog answering with them.
    void AddWithButton(const QStringList &paths)
    {
        FakePlatform().OpenFileAnswers.push_back(paths);
        m_main->btnOpenFile->click();
    }
};

// --- Refused files ------------------------------------------------------------

TEST_F(WindowChoicesTest, RefusedFilesAreNamedWithTheirReasonsOnceForEachAdding)
{
    const QString good = Clip({QStringLiteral("choices_two.mp4"), 2.0}, QStringLiteral("good.mp4"));
    const QString mute = Clip({QStringLiteral("choices_mute.mp4"), 2.0, false}, QStringLiteral("screen recording.mp4"));
    const QString text = TempPath(QStringLiteral("in/notes.avi"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video");
    file.close();

    AddWithButton({mute, good, text});
    EXPECT_EQ(List()->topLevelItemCount(), 1);
    EXPECT_EQ(List()->topLevelItem(0)->text(colFileName), good);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Text, ReadingError + QLatin1Char('\n') + mute
                                                   + QStringLiteral(": has no audio track\n") + text
                                                   + QStringLiteral(": cannot be opened as a media file"));
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);

    // A drop is an adding of its own, with a message of its own.
    m_main->FilesDropped({QUrl::fromLocalFile(mute)});
    ASSERT_EQ(FakePlatform().Messages.size(), 2);
    EXPECT_EQ(FakePlatform().Messages[1].Text, ReadingError + QLatin1Char('\n') + mute
                                                   + QStringLiteral(": has no audio track"));
    // Good files only: no message.
    AddWithButton({Clip({QStringLiteral("choices_sound.wav"), 2.0, true, false}, QStringLiteral("voice.wav"))});
    EXPECT_EQ(List()->topLevelItemCount(), 2);
    EXPECT_EQ(FakePlatform().Messages.size(), 2);
}

TEST_F(WindowChoicesTest, TheEndOfBatchWarningNamesEachFailedFileWithTheReasonOfTheLog)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    const QString good = Clip({QStringLiteral("choices_two.mp4"), 2.0}, QStringLiteral("good.mp4"));
    const QString lost = Clip({QStringLiteral("choices_two.mp4"), 2.0}, QStringLiteral("lost sound.mp4"));
    AddWithButton({good, lost});
    ASSERT_EQ(List()->topLevelItemCount(), 2);
    // The second file loses its sound after it was listed.
    QFile::remove(lost);
    ASSERT_TRUE(QFile::copy(MakeClip({QStringLiteral("choices_mute.mp4"), 2.0, false}), lost));
    m_main->chkShowOutputDirectory->click();
    m_main->btnConvert->click();

    const QStringList failures = LogMessages().filter(QStringLiteral("Conversion failed: "));
    ASSERT_EQ(failures.size(), 1);
    const QString reason = failures[0].mid(failures[0].indexOf(QStringLiteral(" -> ")) + 4);
    EXPECT_TRUE(reason.contains(QStringLiteral("no audio stream"))) << reason.toStdString();
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("1 file could not be converted:\n") + lost + QStringLiteral(": ") + reason);
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);
}

// --- Openers that open nothing ------------------------------------------------

TEST_F(WindowChoicesTest, HelpLinksThatOpenNothingShowTheAddressToCopy)
{
    FakePlatform().OpenerFailure = QStringLiteral("xdg-open: no method available for opening it");
    m_main->btnHomePage->click();
    m_main->btnEMail->click();
    m_main->btnHelp->click();
    ASSERT_EQ(FakePlatform().Messages.size(), 3);
    const QString shown[] = {ProductInfo.HomePage, ProductInfo.SupportEmail, AppFolder() + QStringLiteral("Help.chm")};
    for (int i = 0; i < 3; ++i) {
        const QStringList lines = FakePlatform().Messages[i].Text.split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(shown[i])) << FakePlatform().Messages[i].Text.toStdString();
        EXPECT_TRUE(lines.contains(FakePlatform().OpenerFailure)) << FakePlatform().Messages[i].Text.toStdString();
        EXPECT_EQ(FakePlatform().Messages[i].Caption, QStringLiteral("Sonabrix"));
        // The desktop's answer comes when it comes: nothing waits for the box.
        EXPECT_FALSE(FakePlatform().Messages[i].Waited);
    }
    // Where the desktop opens them, nothing is said.
    FakePlatform().OpenerFailure.clear();
    m_main->btnHomePage->click();
    EXPECT_EQ(FakePlatform().Messages.size(), 3);
}

TEST(HomePage, AFileNameIsTheFileBesideTheProgramAndAnythingElseAWebAddress)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString programFolder = folder.filePath(QStringLiteral("my tools#1")) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(programFolder));
    QFile page(programFolder + QStringLiteral("Help.chm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    EXPECT_EQ(HomePageAddress(QStringLiteral("Help.chm"), programFolder),
              QUrl::fromLocalFile(programFolder + QStringLiteral("Help.chm")).toString(QUrl::FullyEncoded));
    EXPECT_EQ(HomePageAddress(page.fileName(), QStringLiteral("/opt/")),
              QUrl::fromLocalFile(page.fileName()).toString(QUrl::FullyEncoded));
    // No file of that name: a web address without its scheme.
    EXPECT_EQ(HomePageAddress(QStringLiteral("www.example.org"), programFolder),
              QStringLiteral("https://www.example.org"));
    EXPECT_EQ(HomePageAddress(QStringLiteral("Help.chm"), QStringLiteral("/opt/my tools/sonabrix/")),
              QStringLiteral("https://Help.chm"));
    EXPECT_EQ(HomePageAddress(QStringLiteral("https://sonabrix.example.org/"), QStringLiteral("/opt/")),
              QStringLiteral("https://sonabrix.example.org/"));
    EXPECT_EQ(HomePageAddress(QStringLiteral("file:///usr/share/doc/x.html"), QStringLiteral("/opt/")),
              QStringLiteral("file:///usr/share/doc/x.html"));
    EXPECT_EQ(HomePageAddress(QString(), QStringLiteral("/opt/")), QString());
}

// --- A batch: owned windows, disabled Options, the folder that opens nothing ----------

TEST_F(WindowChoicesTest, DuringABatchTheProgressWindowStaysAboveAndOptionsCannotOpen)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    m_main->btnOptions->click();
    ASSERT_TRUE(m_option->isVisible());
    ASSERT_NE(m_option->windowHandle(), nullptr);
    EXPECT_EQ(m_option->windowHandle()->transientParent(), m_main->windowHandle());
    EXPECT_EQ(m_option->windowType(), Qt::Dialog);
    m_option->btnCancel->click();
    ASSERT_FALSE(m_option->isVisible());

    AddWithButton({Clip({QStringLiteral("choices_two.mp4"), 2.0}, QStringLiteral("one.mp4"))});
    ASSERT_EQ(List()->topLevelItemCount(), 1);
    FakePlatform().OpenerFailure = QStringLiteral("xdg-open: no method available");
    bool looked = false;
    FakePlatform().OnPause = [this, &looked](int) {
        if (looked)
            return;
        looked = true;
        ASSERT_TRUE(m_converting->isVisible());
        ASSERT_NE(m_converting->windowHandle(), nullptr);
        EXPECT_EQ(m_converting->windowHandle()->transientParent(), m_main->windowHandle());
        // Only a dialog is kept above its owner by the window system.
        EXPECT_EQ(m_converting->windowType(), Qt::Dialog);
        EXPECT_TRUE(m_converting->isEnabled());
        EXPECT_TRUE(m_converting->btnStop->isEnabled());
        EXPECT_FALSE(m_main->isEnabled());
        EXPECT_FALSE(m_main->btnOptions->isEnabled());
        m_main->btnOptions->click();
        EXPECT_FALSE(m_option->isVisible());
        // Stopped before the encoder starts: nothing is converted.
        m_converting->StopBatch();
    };
    m_main->btnConvert->click();
    EXPECT_TRUE(looked);
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_TRUE(m_main->btnOptions->isEnabled());

    // The output folder did not open: its path is shown.
    ASSERT_EQ(FakePlatform().OpenedFolders.size(), 1);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    const QStringList lines = FakePlatform().Messages[0].Text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(FakePlatform().OpenedFolders[0])) << FakePlatform().Messages[0].Text.toStdString();
    // Shown without holding the program: the next batch may already run
    // when the desktop answers.
    EXPECT_FALSE(FakePlatform().Messages[0].Waited);
}

// --- Remembered choices -------------------------------------------------------

TEST_F(WindowChoicesTest, AFreshInstallationStartsAsDesigned)
{
    Restart();
    EXPECT_EQ(m_main->cbbOutputFiletype->currentIndex(), 0);
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));
    EXPECT_EQ(m_main->edtOutputFolder->text(), QDir::homePath() + QStringLiteral("/sonabrix"));
    EXPECT_TRUE(m_main->chkShowOutputDirectory->isChecked());
    EXPECT_FALSE(m_main->chkShutdown->isChecked());
    EXPECT_EQ(m_option->cbbAudioVolumeGain->currentText(), QStringLiteral("200"));
    // AMR Normal Quality, as the catalogue gives it.
    const QStringList amr = TCommonLib::SplitByDelimiter(GetAMRProfileList()[2], QLatin1Char('|'));
    EXPECT_EQ(m_option->cbbAudioBitrate->currentIndex(), amr[3].toInt());
    EXPECT_EQ(m_option->cbbAudioChannels->currentIndex(), amr[4].toInt());
    EXPECT_EQ(m_option->cbbAudioSample->currentIndex(), amr[5].toInt());
    // Starting and closing stores nothing that would change the next start.
    m_main->close();
    EXPECT_TRUE(Setting(QStringLiteral("Shutdown")).isEmpty());
    Restart();
    EXPECT_EQ(m_main->cbbOutputFiletype->currentIndex(), 0);
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));
    EXPECT_EQ(m_main->edtOutputFolder->text(), QDir::homePath() + QStringLiteral("/sonabrix"));
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

struct RememberCase
{
    const char *Name;
    const char *OutputType;
    const char *Profile;  // a quality level, or "Voice", the stored custom profile
};

class RememberTest : public WindowChoicesTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberTest, ARestartRestoresEveryRememberedChoice)
{
    const RememberCase &c = GetParam();
    QFile profiles(AppFolder() + QStringLiteral("Config/UserProfileInfo.ini"));
    ASSERT_TRUE(profiles.open(QIODevice::WriteOnly));
    profiles.write("[Voice]\r\nVoice=0|0|0|2|0|1\r\n");
    profiles.close();
    Restart();

    UserSelects(m_main->cbbOutputFiletype, QString::fromUtf8(c.OutputType));
    UserSelects(m_main->cbbProfile, QString::fromUtf8(c.Profile));
    // AMR with a quality level has no Options button to press.
    m_main->btnOptions->click();
    if (m_option->isVisible()) {
        UserSelects(m_option->cbbAudioVolumeGain, QStringLiteral("100"));
        UserSelects(m_option->cbbAudioSample, 2);
        m_option->close();  // the title bar's close keeps what the dialog shows
    }
    const QString folder = TempPath(QStringLiteral("chosen out"));
    QDir().mkpath(folder);
    FakePlatform().DirectoryAnswers.push_back(folder);
    m_main->btnSelectOutputFolder->click();
    m_main->chkShowOutputDirectory->click();
    m_main->chkShutdown->click();
    ASSERT_EQ(m_main->edtOutputFolder->text().left(folder.size()), folder);

    const QString folderShown = m_main->edtOutputFolder->text();
    const auto shown = [this] {
        QStringList texts;
        for (QComboBox *box : {m_main->cbbOutputFiletype, m_main->cbbProfile, m_option->cbbAudioBitrate,
                               m_option->cbbAudioSample, m_option->cbbAudioChannels, m_option->cbbAudioVolumeGain})
            texts << box->currentText();
        return texts;
    };
    const QStringList before = shown();
    Restart();
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(m_main->edtOutputFolder->text(), folderShown);
    EXPECT_FALSE(m_main->chkShowOutputDirectory->isChecked());
    EXPECT_FALSE(m_main->chkShutdown->isChecked());  // never remembered
    EXPECT_TRUE(Setting(QStringLiteral("Shutdown")).isEmpty());
    EXPECT_EQ(m_main->btnOptions->isEnabled(), m_main->cbbOutputFiletype->currentIndex() != 0);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Choices, RememberTest, ::testing::Values(
    RememberCase{"QualityLevel", "OGG Audio Files (*.ogg)", "Superb Quality"},
    RememberCase{"CustomProfile", "MP3 Files (*.mp3)", "Voice"},
    RememberCase{"AmrLowQuality", "AMR Audio Files (*.amr)", "Low Quality"}),
    [](const ::testing::TestParamInfo<RememberCase> &info) { return std::string(info.param.Name); });

TEST_F(WindowChoicesTest, AVanishedCustomProfileGivesNormalQualityAndAVanishedFolderIsMadeAgain)
{
    const QString folder = TempPath(QStringLiteral("gone/out"));
    TIniFile32 settings(SettingsPath());
    settings.WriteString(QStringLiteral("USRInfo"), QStringLiteral("OutputType"), QStringLiteral("MP3 Files (*.mp3)"));
    settings.WriteString(QStringLiteral("USRInfo"), QStringLiteral("Profile"), QStringLiteral("Deleted meanwhile"));
    settings.WriteString(QStringLiteral("USRInfo"), QStringLiteral("OutputFolder"), folder);
    Restart();
    EXPECT_EQ(m_main->cbbOutputFiletype->currentText(), QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));
    const QStringList mp3 = TCommonLib::SplitByDelimiter(GetMP3ProfileList()[2], QLatin1Char('|'));
    EXPECT_EQ(m_option->cbbAudioBitrate->currentIndex(), mp3[3].toInt());
    EXPECT_EQ(m_main->edtOutputFolder->text(), folder);
    ASSERT_FALSE(QFileInfo::exists(folder));
    CustomProc->PrepareOutputFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(WindowChoicesTest, RememberingKeepsEveryOtherEntryOfTheSettingsFile)
{
    QFile file(SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("; kept by hand\r\n[USRInfo]\r\nInitDir=/home/anna/Videos/\r\nLater=1\r\n\r\n[Other]\r\nKey=Value\r\n");
    file.close();
    Restart();
    UserSelects(m_main->cbbOutputFiletype, 2);
    m_main->chkShowOutputDirectory->click();
    const TIniFile32 settings(SettingsPath());
    EXPECT_EQ(settings.ReadString(QStringLiteral("USRInfo"), QStringLiteral("InitDir"), QString()),
              QStringLiteral("/home/anna/Videos/"));
    EXPECT_EQ(settings.ReadString(QStringLiteral("USRInfo"), QStringLiteral("Later"), QString()), QStringLiteral("1"));
    EXPECT_EQ(settings.ReadString(QStringLiteral("Other"), QStringLiteral("Key"), QString()), QStringLiteral("Value"));
    EXPECT_EQ(settings.ReadString(QStringLiteral("USRInfo"), QStringLiteral("ShowOutputDirectory"), QString()),
              QStringLiteral("0"));
    QFile again(SettingsPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(again.readAll().startsWith("; kept by hand\r\n"));
}

// A save reads the settings file once, whatever it changes: counted by the
// system's notices of the file being opened.
TEST_F(WindowChoicesTest, SavingTheRememberedChoicesReadsTheFileOnce)
{
    SaveRememberedChoices();
    ASSERT_TRUE(QFile::exists(SettingsPath()));
    const struct
    {
        const char *Change;
        std::function<void()> Make;
    } cases[] = {
        {"nothing changed", [] {}},
        {"one choice changed", [this] { m_main->chkShowOutputDirectory->toggle(); }},
    };
    for (const auto &c : cases) {
        c.Make();
        const int watcher = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watcher, 0);
        const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
        ASSERT_GE(inotify_add_watch(watcher, QFile::encodeName(SettingsPath()).constData(), IN_OPEN), 0);
        SaveRememberedChoices();
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(watcher, buffer, sizeof buffer)) > 0;)
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        EXPECT_EQ(opens, 1) << c.Change;
    }
}

} // namespace
