// "Original Sound" in the main window and in sonabrix-batch: the choice,
// the options it makes unusable, the words that say what happened to each
// file, and the choice remembered across a restart.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "IniFiles32.h"
#include "OriginalSound.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"
#include "WindowsTest.h"

namespace {

// Turns a brace list of Latin-1 literals into a QStringList, so the clip specs below can spell
// their extra encoder arguments as plain C strings.
QStringList Args(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromLatin1(text);
    return list;
}

// Two test clips that differ in their sound: the ffmpeg-style "-c:a" argument gives this one AAC
// sound and the next one Opus, with libvpx video; the tests expect the AAC sound to be copied into
// M4A and the Opus sound to be encoded.
const ClipSpec AacClip(QStringLiteral("osw_aac.mp4"), 2.0, true, true, 0.125, 44100, 2,
                       Args({"-c:a", "aac", "-aac_pns", "0"}));
const ClipSpec OpusClip(QStringLiteral("osw_opus.webm"), 2.0, true, true, 0.125, 48000, 2,
                        Args({"-c:v", "libvpx", "-c:a", "libopus"}));

class OriginalSoundWindowTest : public WindowsTest
{
protected:
    // Stands in for the next start of the program: the windows are torn down and rebuilt and the
    // fake platform reset, while files under AppFolder() stay, which lets a profile file written
    // beforehand, or a choice saved earlier, be read by the new windows.
    void Restart()
    {
        CloseWindows();
        ResetFakePlatform();
        CreateWindows();
        m_main->show();
    }

    // Copies a generated clip under the given name into the "in" folder of the temp area; the
    // folder is made first because QFile::copy does not create missing folders.
    QString Place(const ClipSpec &clip, const QString &name)
    {
        const QString path = TempPath(QStringLiteral("in/") + name);
        QDir().mkpath(TempPath(QStringLiteral("in")));
        QFile::copy(MakeClip(clip), path);
        return path;
    }

    // The four options a copy does not use.
    QList<QComboBox *> SoundOptions() const
    {
        // Bitrate, sample rate, volume gain and channels: the boxes expected disabled while
        // "Original Sound" is chosen and enabled again for a quality level.
        return {m_option->cbbAudioBitrate, m_option->cbbAudioSample, m_option->cbbAudioVolumeGain,
                m_option->cbbAudioChannels};
    }
};

TEST_F(OriginalSoundWindowTest, IsTheLastChoiceAndDisablesTheOptionsItDoesNotUse)
{
    // A custom profile named "Voice" is written before the restart so the profile list built by
    // the new windows holds one custom entry, whose place is then checked against the levels and
    // "Original Sound".
    QFile profiles(AppFolder() + QStringLiteral("Config/UserProfileInfo.ini"));
    ASSERT_TRUE(profiles.open(QIODevice::WriteOnly));
    profiles.write("[Voice]\r\nVoice=0|0|0|2|0|1\r\n");
    profiles.close();
    Restart();
    QComboBox *profile = m_main->cbbProfile;
    // The levels and the custom profiles keep their places.
    ASSERT_EQ(profile->count(), 7);
    // With seven entries, indexes 0 to 4 are the quality levels ending in "Superb Quality", 5 is
    // the one custom profile, and 6, the last, is "Original Sound".
    EXPECT_EQ(profile->itemText(4), QStringLiteral("Superb Quality"));
    EXPECT_EQ(profile->itemText(5), QStringLiteral("Voice"));
    EXPECT_EQ(profile->itemText(6), QStringLiteral("Original Sound"));

    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("M4A MPEG Audio Files (*.m4a)"));
    UserSelects(profile, QStringLiteral("Original Sound"));
    // The options dialog is opened after the choice, so the test sees the boxes as the dialog sets
    // them up for "Original Sound".
    m_main->btnOptions->click();
    ASSERT_TRUE(m_option->isVisible());
    for (QComboBox *box : SoundOptions())
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    // OK keeps the choice, and the boxes stay as they are shown.
    m_option->btnApply->click();
    // After OK the profile must not fall back to another entry, and the sound boxes must stay
    // disabled.
    EXPECT_EQ(profile->currentText(), QStringLiteral("Original Sound"));
    for (QComboBox *box : SoundOptions())
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();

    // Choosing any quality level lifts the restriction again.
    UserSelects(profile, QStringLiteral("Normal Quality"));
    for (QComboBox *box : SoundOptions())
        EXPECT_TRUE(box->isEnabled()) << box->objectName().toStdString();
}

TEST_F(OriginalSoundWindowTest, TheLogSaysWhichFileWasCopiedAndWhichEncodedAndTheChoiceIsRemembered)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("OGG Audio Files (*.ogg)"));
    UserSelects(m_main->cbbProfile, QStringLiteral("Original Sound"));
    const QString out = TempPath(QStringLiteral("out"));
    m_main->edtOutputFolder->setText(out);
    const QString opus = Place(OpusClip, QStringLiteral("talk.webm"));
    // The fake platform answers the next open-file dialog with this list, so btnOpenFile adds the
    // Opus clip without user input.
    FakePlatform().OpenFileAnswers.push_back({opus});
    m_main->btnOpenFile->click();
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 1);
    m_main->btnConvert->click();
    // The log line names the input path and, after the arrow, what happened to its sound; for Opus
    // going into OGG the expected outcome is an encode, with the reason after the colon.
    EXPECT_TRUE(LogMessages().contains(QStringLiteral("Original Sound: ") + opus
                                       + QStringLiteral(" -> encoded: the sound is Opus")))
        << LogText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/talk.ogg")));

    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("M4A MPEG Audio Files (*.m4a)"));
    const QString aac = Place(AacClip, QStringLiteral("film.mp4"));
    // The Opus row is removed before the AAC clip is opened, so the second convert concerns the
    // AAC file and its log line.
    m_main->btnRemoveFile->click();
    FakePlatform().OpenFileAnswers.push_back({aac});
    m_main->btnOpenFile->click();
    m_main->btnConvert->click();
    // For AAC sound going into M4A the expected outcome is a plain copy of the sound.
    EXPECT_TRUE(LogMessages().contains(QStringLiteral("Original Sound: ") + aac + QStringLiteral(" -> copied")))
        << LogText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/film.m4a")));

    // After a restart the choice is read back: the combo box shows it, it is stored under
    // USRInfo/Profile in UserSettings.ini, and the sound boxes start out disabled.
    Restart();
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Original Sound"));
    EXPECT_EQ(TIniFile32(AppFolder() + QStringLiteral("Config/UserSettings.ini"))
                  .ReadString(QStringLiteral("USRInfo"), QStringLiteral("Profile"), QString()),
              QStringLiteral("Original Sound"));
    for (QComboBox *box : SoundOptions())
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
}

// --- sonabrix-batch ---------------------------------------------------------------

class OriginalSoundBatchTest : public ProgramFolderTest
{
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The batch program is installed into the program folder before each test; the ASSERT
        // stops the test there if installing fails.
        ASSERT_TRUE(BatchProgram::Install(AppFolder()));
    }
};

TEST_F(OriginalSoundBatchTest, QualityOriginalIsAcceptedAndEachFileSaysWhatHappened)
{
    QDir().mkpath(TempPath(QStringLiteral("in")));
    const QString aac = TempPath(QStringLiteral("in/film.mp4"));
    const QString opus = TempPath(QStringLiteral("in/talk.webm"));
    ASSERT_TRUE(QFile::copy(MakeClip(AacClip), aac));
    ASSERT_TRUE(QFile::copy(MakeClip(OpusClip), opus));
    const QString out = TempPath(QStringLiteral("out"));
    const QString report = TempPath(QStringLiteral("report.jsonl"));
    // Both clips go through one run writing M4A with a single job, and a JSON-lines report is
    // requested beside the console output.
    const BatchRun run = BatchProgram::Run(AppFolder(), {QStringLiteral("--type"), QStringLiteral("m4a"),
                                                         QStringLiteral("--quality"), QStringLiteral("original"),
                                                         QStringLiteral("--jobs"), QStringLiteral("1"),
                                                         QStringLiteral("--output"), out, QStringLiteral("--report"),
                                                         report, aac, opus});
    EXPECT_EQ(run.ExitCode, 0) << run.Out.toStdString() << run.Errors.toStdString();
    // The per-file words may land on either stream, so standard output and standard error are
    // searched together.
    const QString all = run.Out + run.Errors;
    EXPECT_TRUE(all.contains(QStringLiteral("film.m4a (copied)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("talk.m4a (encoded: the sound is Opus)"))) << all.toStdString();
    QFile lines(report);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(lines.readAll());
    // In the report the copied file counts as converted, with "copied" as its reason; the Opus
    // file's reason carries the same wording as the console.
    EXPECT_TRUE(text.contains(QStringLiteral("\"status\":\"converted\",\"reason\":\"copied\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"reason\":\"encoded: the sound is Opus\""))) << text.toStdString();

    // By its caption too; a wrong word names it among the choices.
    const BatchRun dry = BatchProgram::Run(AppFolder(), {QStringLiteral("--type"), QStringLiteral("mp3"),
                                                         QStringLiteral("--quality"), QStringLiteral("Original Sound"),
                                                         QStringLiteral("--dry-run"), QStringLiteral("--output"), out, aac});
    // A dry run prints the command instead of converting; the expected text shows "-acodec copy"
    // with the bitrate, volume, channel and rate options still following it.
    EXPECT_EQ(dry.ExitCode, 0) << dry.Errors.toStdString();
    EXPECT_TRUE(dry.Out.contains(QStringLiteral(" -acodec copy -vn -ab 224 -vol 100 -ac 2 -ar 48000 ")))
        << dry.Out.toStdString();
    const BatchRun wrong = BatchProgram::Run(AppFolder(), {QStringLiteral("--type"), QStringLiteral("mp3"),
                                                           QStringLiteral("--quality"), QStringLiteral("originals"), aac});
    // An unknown quality word ends the run with exit code 2, and the error lists the choices with
    // their captions, among them original with "Original Sound".
    EXPECT_EQ(wrong.ExitCode, 2);
    EXPECT_TRUE(wrong.Errors.contains(QStringLiteral("original \"Original Sound\""))) << wrong.Errors.toStdString();
}

} // namespace
