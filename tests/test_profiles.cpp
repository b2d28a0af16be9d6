// Custom profiles, the remembered add-files folder and the options dialog.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "AppErrors.h"
#include "FakePlatform.h"
#include "FuncObjects.h"
#include "IniFiles32.h"
#include "PlatformLayer.h"
#include "Simple.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"

namespace {

class ProfilesTest : public WindowsTest
{
protected:
    // Every profile, counter and settings file lives in the Config folder under AppFolder(), so
    // tests that remove that folder make all of these paths fail to open.
    QString ConfigFile(const QString &name) const { return AppFolder() + QStringLiteral("Config/") + name; }
    // Returns the raw file, CR LF line ends included; a missing or unopenable file gives an empty
    // array, so a comparison with expected bytes then fails instead of throwing.
    QByteArray Bytes(const QString &name) const
    {
        QFile file(ConfigFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Reads key count in section count; a missing file or key gives 0, which lets the cancel test
    // check that no counter was ever stored.
    int Counter() const
    {
        return TIniFile32(ConfigFile(QStringLiteral("UserProfileCount.ini")))
            .ReadInteger(QStringLiteral("count"), QStringLiteral("count"), 0);
    }
    // Section names of the profile file in file order, the order every expectation below compares
    // against.
    QStringList Profiles() const { return CommonLib->ReadConfigSections(QStringLiteral("UserProfileInfo.ini")); }
    // The options dialog's custom profile list; it is filled from the file when the dialog is
    // shown or the windows are re-created, so profiles written later are not in it until then.
    QComboBox *Box() const { return m_option->cbbCustomProfile; }
    // Sets the six profile choices to known items.
    void Choose(int size, int rate, int videoBitrate, int bitrate, int channels, int sample)
    {
        // An index of -1 clears a list's selection, and that is how a profile with an empty list
        // gets -1 in its field.
        m_option->cbbVideoSize->setCurrentIndex(size);
        m_option->cbbFramerate->setCurrentIndex(rate);
        m_option->cbbVideoBitrate->setCurrentIndex(videoBitrate);
        m_option->cbbAudioBitrate->setCurrentIndex(bitrate);
        m_option->cbbAudioChannels->setCurrentIndex(channels);
        m_option->cbbAudioSample->setCurrentIndex(sample);
    }
    // Joins the six current indexes with bars in the same order Choose takes them, which is also
    // the order of a stored profile value, so Choose(0, 0, 1, 3, 1, 2) makes this return
    // "0|0|1|3|1|2", directly comparable with a line of UserProfileInfo.ini.
    QString Choices() const
    {
        return QStringLiteral("%1|%2|%3|%4|%5|%6")
            .arg(m_option->cbbVideoSize->currentIndex()).arg(m_option->cbbFramerate->currentIndex())
            .arg(m_option->cbbVideoBitrate->currentIndex()).arg(m_option->cbbAudioBitrate->currentIndex())
            .arg(m_option->cbbAudioChannels->currentIndex()).arg(m_option->cbbAudioSample->currentIndex());
    }
    // Starts the windows again as the program does, over what is stored now.
    void Restart()
    {
        // Closing first drops the current windows, so CreateWindows reads the profile and settings
        // files afresh and picks up whatever WriteProfiles put there.
        CloseWindows();
        CreateWindows();
        // The re-created main window needs an output folder again before a conversion command can
        // be built.
        m_main->edtOutputFolder->setText(TempPath(QStringLiteral("out")));
        m_main->show();
    }
    void WriteProfiles(const QByteArray &bytes) const
    {
        QFile file(ConfigFile(QStringLiteral("UserProfileInfo.ini")));
        // ASSERT_TRUE in a void helper only returns from the helper, so a failed open shows up in
        // the caller's later byte comparisons; WriteOnly truncates any earlier content.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// With no queued answer the prompt confirms its proposed name, so Add stores the six choices under
// UserProfileInfo1 and raises the counter to 1. Deleting that profile leaves the counter at 1, so
// the next proposal is number 2 and the counter moves to 2.
TEST_F(ProfilesTest, AddProposesNumberedNamesAndTheCounterNeverGoesBack)
{
    Choose(0, 0, 1, 3, 1, 2);
    m_option->btnAddClick();
    EXPECT_EQ(FakePlatform().Prompts, QStringList({QStringLiteral("Plese input a name [UserProfileInfo1]")}));
    EXPECT_EQ(Counter(), 1);
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")),
              QByteArray("\r\n[UserProfileInfo1]\r\nUserProfileInfo1=0|0|1|3|1|2\r\n"));
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileCount.ini")), QByteArray("\r\n[count]\r\ncount=1\r\n"));
    EXPECT_EQ(Box()->currentText(), QStringLiteral("UserProfileInfo1"));

    m_option->btnDelClick();
    EXPECT_TRUE(Profiles().isEmpty());
    m_option->btnAddClick();
    EXPECT_EQ(FakePlatform().Prompts.last(), QStringLiteral("Plese input a name [UserProfileInfo2]"));
    EXPECT_EQ(Counter(), 2);
}

// A null answer is a cancel: the file keeps its exact bytes, no counter file is created, and no
// message is shown.
TEST_F(ProfilesTest, CancellingThePromptStoresNothingAndKeepsTheCounter)
{
    WriteProfiles("[Keep]\r\nKeep=0|0|0|0|0|0\r\n");
    const QByteArray before = Bytes(QStringLiteral("UserProfileInfo.ini"));
    // QString() is null, unlike the empty answer in BadProfileNameTest; the prompt tells the two
    // apart.
    FakePlatform().InputAnswers.push_back(QString());
    m_option->btnAdd->click();
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")), before);
    EXPECT_FALSE(QFile::exists(ConfigFile(QStringLiteral("UserProfileCount.ini"))));
    EXPECT_EQ(Counter(), 0);
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());

    // The next Add proposes the same number again.
    FakePlatform().InputAnswers.push_back(QStringLiteral("Podcast voice"));
    m_option->btnAdd->click();
    // Both prompts propose number 1 because the cancelled Add did not advance the counter; the
    // typed name replaces the proposal, yet the counter still moves to 1.
    EXPECT_EQ(FakePlatform().Prompts, QStringList({QStringLiteral("Plese input a name [UserProfileInfo1]"),
                                                   QStringLiteral("Plese input a name [UserProfileInfo1]")}));
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral("Keep"), QStringLiteral("Podcast voice")}));
    EXPECT_EQ(Counter(), 1);
}

// Three answers are consumed in order: Voice, Music, then Voice again. The third Add rewrites the
// Voice section in place with the new choices, keeping it before Music.
TEST_F(ProfilesTest, AddingUnderAnExistingNameOverwritesIt)
{
    FakePlatform().InputAnswers = {QStringLiteral("Voice"), QStringLiteral("Music"), QStringLiteral("Voice")};
    Choose(0, 0, 0, 1, 0, 0);
    m_option->btnAddClick();
    m_option->btnAddClick();
    Choose(1, 1, 1, 8, 1, 3);
    m_option->btnAddClick();
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")),
              QByteArray("\r\n[Voice]\r\nVoice=1|1|1|8|1|3\r\n\r\n[Music]\r\nMusic=0|0|0|1|0|0\r\n"));
    // The last profile of the file is selected, which is not the one just stored.
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Music"));
}

// Save takes the name from the box's edit text rather than from a prompt, and appends a new
// section because no profile has that name yet.
TEST_F(ProfilesTest, SaveUnderATypedNameAppendsAProfile)
{
    FakePlatform().InputAnswers = {QStringLiteral("First")};
    m_option->btnAddClick();
    Box()->setEditText(QStringLiteral("Typed name"));
    Choose(4, 0, 4, 0, 0, 0);
    m_option->btnSaveClick();
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral("First"), QStringLiteral("Typed name")}));
    EXPECT_EQ(CommonLib->ReadConfigValue(QStringLiteral("UserProfileInfo.ini"), QStringLiteral("Typed name")),
              QStringLiteral("4|0|4|0|0|0"));
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Typed name"));
}

// Names that the file could not give back as they were typed are refused,
// with a message, and nothing is stored.
struct BadNameCase { const char *name; const char *reason; };

// Each case queues the bad name as the prompt's answer for Add and also types it into the box for
// Save, so both paths must refuse it.
class BadProfileNameTest : public ProfilesTest, public ::testing::WithParamInterface<BadNameCase> {};

TEST_P(BadProfileNameTest, IsRefusedAtThePromptAndWhenSaved)
{
    WriteProfiles("[Keep]\r\nKeep=0|0|0|0|0|0\r\n");
    const QByteArray before = Bytes(QStringLiteral("UserProfileInfo.ini"));
    QString name = QString::fromUtf8(GetParam().name);
    if (name.isEmpty())
        name = QStringLiteral("");  // an answer, not a cancel
    FakePlatform().InputAnswers = {name};
    m_option->btnAddClick();
    Box()->setEditText(name);
    m_option->btnSaveClick();
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")), before);
    // Exactly two warnings, one from Add and one from Save, each holding the case's reason text.
    ASSERT_EQ(FakePlatform().Messages.size(), 2);
    for (const auto &message : FakePlatform().Messages) {
        EXPECT_TRUE(message.Text.contains(QString::fromUtf8(GetParam().reason))) << message.Text.toStdString();
        EXPECT_EQ(message.Kind, TPlatformLayer::MessageKind::Warning);
    }
}

// Each reason is matched as a substring of the warning, so the wording around it may change; the
// quote marks around ] and = are part of the expected text.
INSTANTIATE_TEST_SUITE_P(Names, BadProfileNameTest, ::testing::Values(
    BadNameCase{"", "cannot be empty"}, BadNameCase{" lead", "begin or end with a blank"},
    BadNameCase{"trail ", "begin or end with a blank"}, BadNameCase{"a]b", "\"]\""},
    BadNameCase{"Voice=loud", "\"=\""}, BadNameCase{"two\nlines", "line break"},
    BadNameCase{"cr\rhere", "line break"}));

// The counter starts at 2147483646, one below the largest int, and UserProfileInfo2147483647 is
// already taken. The first Add raises the counter to 2147483647, finds that name in use and
// proposes the _1 suffix; the second Add cannot raise the counter further and proposes _2. The
// existing profile keeps its 1|1|1|1|1|1.
TEST_F(ProfilesTest, TheCounterStopsAtTheLargestNumberAndNeverProposesATakenName)
{
    QFile counter(ConfigFile(QStringLiteral("UserProfileCount.ini")));
    ASSERT_TRUE(counter.open(QIODevice::WriteOnly));
    // No leading blank line here, unlike the files the program writes; the counter is read from
    // this form as well.
    counter.write("[count]\r\ncount=2147483646\r\n");
    counter.close();
    WriteProfiles("[UserProfileInfo2147483647]\r\nUserProfileInfo2147483647=1|1|1|1|1|1\r\n");
    m_option->btnAddClick();  // the proposed name confirmed as it stands
    m_option->btnAddClick();
    EXPECT_EQ(Counter(), 2147483647);
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral("UserProfileInfo2147483647"),
                                       QStringLiteral("UserProfileInfo2147483647_1"),
                                       QStringLiteral("UserProfileInfo2147483647_2")}));
    EXPECT_EQ(CommonLib->ReadConfigValue(QStringLiteral("UserProfileInfo.ini"), QStringLiteral("UserProfileInfo2147483647")),
              QStringLiteral("1|1|1|1|1|1"));
}

// A profile file with a NUL byte would hide every profile after it: it is
// an error naming the file and the line, said once at start-up, and the
// window starts all the same; nothing is ever written to the file.
TEST_F(ProfilesTest, AProfileFileWithANulIsAnErrorNamingItAndIsNeverWritten)
{
    const QByteArray original("[One]\r\nOne=1|1|1|1|1|1\r\n\0[Two]\r\nTwo=2|2|2|2|2|2\r\n", 49);
    WriteProfiles(original);
    // Messages from the first start-up are dropped so only what Restart reports is counted.
    FakePlatform().Messages.clear();
    Restart();
    const QString said = QStringLiteral("Cannot read file \"%1\": line 3 holds a NUL byte")
                             .arg(ConfigFile(QStringLiteral("UserProfileInfo.ini")));
    // One message only; startsWith leaves room for further detail after the expected text.
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_TRUE(FakePlatform().Messages[0].Text.startsWith(said)) << FakePlatform().Messages[0].Text.toStdString();
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Error);
    // The quality levels are there, the default one chosen, and so are the
    // options dialog's lists; Original Sound follows the levels.
    EXPECT_EQ(m_main->cbbProfile->count(), 6);
    EXPECT_EQ(m_main->cbbProfile->itemText(5), QStringLiteral("Original Sound"));
    EXPECT_EQ(m_main->cbbProfile->currentIndex(), 2);
    EXPECT_GT(m_option->cbbAudioBitrate->count(), 0);
    EXPECT_TRUE(m_main->acceptDrops());

    FakePlatform().InputAnswers = {QStringLiteral("Three")};
    // Both the Add button and a direct SaveCustomProfile throw EFileError instead of writing, so
    // the bytes stay exactly as written and no .bak copy appears.
    EXPECT_THROW(m_option->btnAddClick(), EFileError);
    Box()->setEditText(QStringLiteral("Three"));
    EXPECT_THROW(CustomProc->SaveCustomProfile(), EFileError);
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")), original);
    EXPECT_FALSE(QFile::exists(ConfigFile(QStringLiteral("UserProfileInfo.ini.bak"))));
}

// A list with nothing selected is stored as -1, and such a profile applies
// again: the list is cleared, and the conversion takes its fallback.
TEST_F(ProfilesTest, AProfileStoredWithAnEmptyListAppliesAgain)
{
    // Index -1 on the audio bitrate list puts -1 into field 4 of the stored value.
    Choose(0, 0, 1, -1, 1, 2);
    FakePlatform().InputAnswers = {QStringLiteral("Sparse")};
    m_option->btnAddClick();
    EXPECT_EQ(CommonLib->ReadConfigValue(QStringLiteral("UserProfileInfo.ini"), QStringLiteral("Sparse")),
              QStringLiteral("0|0|1|-1|1|2"));
    // OK, then different choices and the MP3 type, so selecting Sparse in the main window has to
    // restore the -1 itself rather than find it left over.
    m_option->btnApplyClick();
    Choose(1, 1, 0, 3, 0, 0);
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    FakePlatform().Messages.clear();
    UserSelects(m_main->cbbProfile, QStringLiteral("Sparse"));
    EXPECT_TRUE(FakePlatform().Messages.isEmpty()) << FakePlatform().Messages[0].Text.toStdString();
    EXPECT_EQ(Choices(), QStringLiteral("0|0|1|-1|1|2"));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi"));
    // With the bitrate list cleared the command falls back to -ab 64; channels index 1 gives -ac 2
    // and sample index 2 gives -ar 44100.
    EXPECT_TRUE(line.contains(QStringLiteral(" -ab 64 -vol 200 -ac 2 -ar 44100 "))) << line.toStdString();
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    ReleaseOutputName(CommonLib->OutputPath);
}

TEST_F(ProfilesTest, AProposalSkipsNamesThatAreTaken)
{
    // The taken section is lower case, yet the proposal still skips number 1 and the counter moves
    // to 2, so taken names are matched without regard to case; the existing section keeps its
    // values.
    WriteProfiles("[userprofileinfo1]\r\nuserprofileinfo1=1|1|1|1|1|1\r\n");
    m_option->btnAddClick();
    EXPECT_EQ(FakePlatform().Prompts, QStringList({QStringLiteral("Plese input a name [UserProfileInfo2]")}));
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(CommonLib->ReadConfigValue(QStringLiteral("UserProfileInfo.ini"), QStringLiteral("userprofileinfo1")),
              QStringLiteral("1|1|1|1|1|1"));
}

// The profile exists in the file, but the dialog's list was never filled, so with zero items
// Delete removes nothing whatever the edit text says.
TEST_F(ProfilesTest, DeleteWithNoItemsDoesNothing)
{
    WriteProfiles("[Keep]\r\nKeep=0|0|0|0|0|0\r\n");
    Box()->setEditText(QStringLiteral("Keep"));
    ASSERT_EQ(Box()->count(), 0);
    CustomProc->DeleteCustomProfile();
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral("Keep")}));
}

TEST_F(ProfilesTest, DeletingTheOnlyProfileLeavesTheBoxEmpty)
{
    // Add with the proposed name, which leaves it selected, then Delete removes it.
    m_option->btnAddClick();
    m_option->btnDelClick();
    EXPECT_EQ(Box()->count(), 0);
    EXPECT_TRUE(Box()->currentText().isEmpty());
    // The blank line that stood before the section takes its place.
    EXPECT_EQ(Bytes(QStringLiteral("UserProfileInfo.ini")), QByteArray("\r\n\r\n"));
}

// Five has one field too few and Seven one too many; Gaps has six fields, the first four blank.
TEST_F(ProfilesTest, StoredValuesWithoutSixFieldsApplyNothingAndSayWhy)
{
    WriteProfiles("[Five]\r\nFive=0|0|0|0|0\r\n[Seven]\r\nSeven=0|0|0|0|0|0|0\r\n[Gaps]\r\nGaps=||||1|2\r\n");
    m_option->show();
    const QString before = Choices();
    // Indexes 0 and 1 are Five and Seven; neither may change any of the six lists.
    for (int i = 0; i < 2; ++i) {
        UserSelects(Box(), i);
        EXPECT_EQ(Choices(), before) << i;
    }
    ASSERT_EQ(FakePlatform().Messages.size(), 2);
    // The message quotes the raw stored value and names the file it came from.
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("The custom profile \"Five\" cannot be used: it holds 5 fields instead of 6 (\"0|0|0|0|0\"). "
                             "It is stored in ")
                  + ConfigFile(QStringLiteral("UserProfileInfo.ini")) + QLatin1Char('.'));
    EXPECT_TRUE(FakePlatform().Messages[1].Text.startsWith(QStringLiteral("The custom profile \"Seven\" cannot be used")));
    // Gaps applies its filled fields; channels index 1 shows that blank fields do not stop the
    // rest.
    UserSelects(Box(), 2);
    EXPECT_EQ(m_option->cbbAudioChannels->currentIndex(), 1);
}

TEST_F(ProfilesTest, ANonIntegerFieldReachesTheErrorBoxNamingTheValue)
{
    // Field 2, the frame rate, is not a number, while field 1 holds a valid 2 that must not be
    // applied either.
    WriteProfiles("[Bad]\r\nBad=2|x7|0|0|0|0\r\n");
    m_option->show();
    const QString before = Choices();
    // The selection throws, and RunReportingErrors catches it; the expectations below show it
    // reaching an error box with the program's caption.
    RunReportingErrors([&] { UserSelects(Box(), 0); });
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("The custom profile \"Bad\" cannot be used: field 2 (frame rate) is \"x7\", not a number. "
                             "It is stored in ")
                  + ConfigFile(QStringLiteral("UserProfileInfo.ini")) + QLatin1Char('.'));
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Error);
    EXPECT_EQ(FakePlatform().Messages[0].Caption, QStringLiteral("Sonabrix"));
    // Nothing of the profile is applied, not even the fields before the bad one.
    EXPECT_EQ(Choices(), before);
}

TEST_F(ProfilesTest, AMissingConfigFolderReachesTheErrorBoxNamingTheFile)
{
    // Without the Config folder the counter file cannot be written, so Add fails and the message
    // names UserProfileCount.ini.
    QDir(AppFolder() + QStringLiteral("Config")).removeRecursively();
    RunReportingErrors([&] { m_option->btnAddClick(); });
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_TRUE(FakePlatform().Messages[0].Text.contains(QStringLiteral("UserProfileCount.ini")))
        << FakePlatform().Messages[0].Text.toStdString();
    // The program goes on: the dialog still works once the folder is back.
    QDir().mkpath(AppFolder() + QStringLiteral("Config"));
    m_option->btnAddClick();
    EXPECT_EQ(Profiles().size(), 1);
}

// Save with the folder gone; the click is sent as mouse events instead of a direct call, so the
// exception has to pass through Qt's event delivery before it is shown.
TEST_F(ProfilesTest, ErrorsEscapingAnEventHandlerAreShownAndTheProgramGoesOn)
{
    QDir(AppFolder() + QStringLiteral("Config")).removeRecursively();
    m_option->show();
    Box()->setEditText(QStringLiteral("Voice"));
    // A real click goes through the application's event handling.
    const QPoint centre = m_option->btnSave->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, m_option->btnSave->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // After the release no button is held, hence Qt::NoButton as the buttons state; the button
    // clicks on a release inside its rect.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, m_option->btnSave->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_option->btnSave, &press);
    QApplication::sendEvent(m_option->btnSave, &release);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_TRUE(FakePlatform().Messages[0].Text.contains(QStringLiteral("UserProfileInfo.ini")));
}

// --- Custom profiles in the main window and the command line ------------------------

TEST_F(ProfilesTest, CustomProfilesFollowTheQualityLevelsAndLeaveTheEnabledStateAlone)
{
    // The main list is rebuilt from this file: levels at 0 to 4, Voice at 5, Music at 6, Original
    // Sound at 7, and Normal Quality at 2 still selected.
    WriteProfiles("[Voice]\r\nVoice=0|0|0|1|0|0\r\n[Music]\r\nMusic=2|1|3|8|1|3\r\n");
    m_main->cbbProfile->clear();
    CustomProc->FillProfileCombo(m_main->cbbProfile);
    ASSERT_EQ(m_main->cbbProfile->count(), 8);
    EXPECT_EQ(m_main->cbbProfile->itemText(6), QStringLiteral("Music"));
    EXPECT_EQ(m_main->cbbProfile->itemText(7), QStringLiteral("Original Sound"));
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));

    UserSelects(m_main->cbbOutputFiletype, 2);  // MP3
    m_option->show();  // fills the dialog's profile list
    m_option->hide();
    // Index 6 is Music: its six fields become the dialog's choices and the dialog's box shows its
    // name.
    UserSelects(m_main->cbbProfile, 6);
    EXPECT_EQ(Choices(), QStringLiteral("2|1|3|8|1|3"));
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Music"));
    UserSelects(m_main->cbbOutputFiletype, 0);  // AMR keeps the custom profile and its state
    EXPECT_TRUE(m_main->cbbProfile->isEnabled());
    EXPECT_TRUE(m_main->btnOptions->isEnabled());
    EXPECT_EQ(Choices(), QStringLiteral("2|1|3|8|1|3"));
}

// Voice is deleted in the dialog, which is closed without OK, so the main list still offers it.
// Choosing Music applies Music; choosing the deleted Voice afterwards applies nothing and leaves
// the all-zero choices set just before.
TEST_F(ProfilesTest, AProfileChosenAfterAnotherWasDeletedAppliesItselfOrNothing)
{
    WriteProfiles("[Voice]\r\nVoice=0|0|0|1|0|0\r\n[Music]\r\nMusic=2|1|3|8|1|3\r\n");
    Restart();
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    // Voice deleted in the dialog, which is then cancelled: the main list
    // still offers it.
    m_option->show();
    Box()->setCurrentIndex(0);
    CustomProc->DeleteCustomProfile();
    m_option->hide();
    ASSERT_EQ(m_main->cbbProfile->itemText(5), QStringLiteral("Voice"));
    ASSERT_EQ(Profiles(), QStringList({QStringLiteral("Music")}));

    UserSelects(m_main->cbbProfile, QStringLiteral("Music"));
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Music"));
    EXPECT_EQ(Choices(), QStringLiteral("2|1|3|8|1|3"));

    // Known values set beforehand, so any apply of Voice or of Music's values would show in
    // Choices.
    Choose(0, 0, 0, 0, 0, 0);
    UserSelects(m_main->cbbProfile, QStringLiteral("Voice"));
    EXPECT_EQ(Choices(), QStringLiteral("0|0|0|0|0|0"));
}

// k indexes the custom profiles in file order; in the main box they follow the five levels, hence
// 5 + k.
struct StartUpProfileCase { int k; const char *values; const char *arguments; };

class StartUpProfileTest : public ProfilesTest, public ::testing::WithParamInterface<StartUpProfileCase> {};

TEST_P(StartUpProfileTest, ACustomProfileChosenBeforeTheDialogWasEverShownAppliesAtOnce)
{
    WriteProfiles("[Voice]\r\nVoice=0|0|0|1|0|0\r\n[Music]\r\nMusic=2|1|3|8|1|3\r\n");
    Restart();
    // After a restart the dialog's list is filled from the file but nothing in it is selected,
    // even though the dialog was never shown.
    EXPECT_EQ(Box()->count(), 2);
    EXPECT_EQ(Box()->currentIndex(), -1);
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    UserSelects(m_main->cbbProfile, 5 + GetParam().k);
    EXPECT_EQ(Choices(), QString::fromUtf8(GetParam().values));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    const QString line = CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi"));
    EXPECT_TRUE(line.contains(QString::fromUtf8(GetParam().arguments))) << line.toStdString();
    // Applying from the main window also selects the same profile in the dialog's box.
    EXPECT_EQ(Box()->currentText(), Profiles()[GetParam().k]);
}

// Voice: bitrate index 1 gives 32, channels 0 gives -ac 1, sample 0 gives 22050. Music: bitrate
// index 8 gives 224, channels 1 gives -ac 2, sample 3 gives 48000.
INSTANTIATE_TEST_SUITE_P(StoredProfiles, StartUpProfileTest, ::testing::Values(
    StartUpProfileCase{0, "0|0|0|1|0|0", " -ab 32 -vol 200 -ac 1 -ar 22050 "},
    StartUpProfileCase{1, "2|1|3|8|1|3", " -ab 224 -vol 200 -ac 2 -ar 48000 "}));

// A custom profile applies when, and only when, the main window's profile
// box shows it; a quality level shown there is what is made, with the
// options dialog's own later changes.
TEST_F(ProfilesTest, TheQualityShownIsTheQualityMade)
{
    WriteProfiles("[Music]\r\nMusic=1|1|2|7|1|3\r\n");
    Restart();
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    // Rebuilt at every check, so each expectation reads the command as it stands after the step
    // before it.
    const auto line = [] { return CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi")); };

    // Options -> Add -> OK, then "Low Quality": what the batch command gives.
    m_option->show();
    // Add stores the dialog's current choices under the proposed name and OK applies them; Low
    // Quality chosen next must win over them.
    m_option->btnAddClick();
    m_option->btnApplyClick();
    ASSERT_GE(Box()->currentIndex(), 0);
    UserSelects(m_main->cbbProfile, QStringLiteral("Low Quality"));
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 48 -vol 200 -ac 1 -ar 22050 "))) << line().toStdString();

    // The custom profile shown in the main window, over later dialog changes.
    UserSelects(m_main->cbbProfile, QStringLiteral("Music"));
    // A dialog change made after a custom profile is shown does not reach the command: Music's
    // bitrate index 7 still gives -ab 192.
    m_option->cbbAudioBitrate->setCurrentIndex(0);
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 192 -vol 200 -ac 2 -ar 48000 "))) << line().toStdString();

    // "Normal Quality", then the dialog's own changes and OK: values that no
    // level and no profile gives are shown as the options' own, and a later
    // change of type keeps them.
    UserSelects(m_main->cbbProfile, QStringLiteral("Normal Quality"));
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 128 -vol 200 -ac 2 -ar 44100 "))) << line().toStdString();
    m_option->show();
    // 160 with one channel matches no level and no profile, so after OK the main box shows the
    // options' own entry.
    UserSelects(m_option->cbbAudioBitrate, QStringLiteral("160"));
    UserSelects(m_option->cbbAudioChannels, 0);
    m_option->btnApplyClick();
    EXPECT_EQ(m_main->cbbProfile->currentText(), TCustomProc::OwnSettingsText());
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 160 -vol 200 -ac 1 -ar 44100 "))) << line().toStdString();
    // OGG and back to MP3 must not turn the options' own values back into a level.
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("OGG Audio Files (*.ogg)"));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_EQ(m_main->cbbProfile->currentText(), TCustomProc::OwnSettingsText());
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 160 -vol 200 -ac 1 -ar 44100 "))) << line().toStdString();

    // A custom profile deleted in the dialog and still selected there
    // changes nothing of a quality level.
    m_option->show();
    // Music is deleted while selected in the dialog; moving the main box between two levels must
    // then give Normal Quality's values, nothing from the deleted profile.
    Box()->setCurrentIndex(Box()->findText(QStringLiteral("Music")));
    CustomProc->DeleteCustomProfile();
    m_option->hide();
    UserSelects(m_main->cbbProfile, QStringLiteral("Low Quality"));
    UserSelects(m_main->cbbProfile, QStringLiteral("Normal Quality"));
    EXPECT_TRUE(line().contains(QStringLiteral(" -ab 128 -vol 200 -ac 2 -ar 44100 "))) << line().toStdString();
    ReleaseOutputName(CommonLib->OutputPath);
}

// After OK the profile box shows what the next conversion uses: the level
// shown before when it still gives the options' values, else the first
// level or custom profile that does, else the options' own values.
struct ShownAfterOkCase { const char *before; const char *bitrate; const char *channels; const char *shown; const char *arguments; };

// before is the level chosen first; bitrate and channels are item texts picked in the dialog,
// empty meaning left as the level set them; shown is the main box's expected text after OK;
// arguments is a part of the command.
class ShownAfterOkTest : public ProfilesTest, public ::testing::WithParamInterface<ShownAfterOkCase> {};

TEST_P(ShownAfterOkTest, TheBoxShowsWhatIsUsed)
{
    const ShownAfterOkCase &c = GetParam();
    // Loud fills only channels, index 1, and sample, index 3; its first four fields are blank.
    WriteProfiles("[Loud]\r\nLoud=||||1|3\r\n");
    Restart();
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    UserSelects(m_main->cbbProfile, QString::fromUtf8(c.before));
    m_option->show();
    if (*c.bitrate)
        UserSelects(m_option->cbbAudioBitrate, QString::fromUtf8(c.bitrate));
    if (*c.channels)
        UserSelects(m_option->cbbAudioChannels, QString::fromUtf8(c.channels));
    m_option->btnApplyClick();
    EXPECT_EQ(m_main->cbbProfile->currentText(), QString::fromUtf8(c.shown));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    const auto line = [] { return CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi")); };
    EXPECT_TRUE(line().contains(QString::fromUtf8(c.arguments))) << line().toStdString();
    // A change of type and back changes nothing of it.
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("AAC Advanced Audio Coding (*.aac)"));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_EQ(m_main->cbbProfile->currentText(), QString::fromUtf8(c.shown));
    EXPECT_TRUE(line().contains(QString::fromUtf8(c.arguments))) << line().toStdString();
    ReleaseOutputName(CommonLib->OutputPath);
}

// In the third case Superb Quality with 192 matches no level, but 2 channels and 48000 are the two
// fields Loud fills, so Loud is shown.
INSTANTIATE_TEST_SUITE_P(Choices, ShownAfterOkTest, ::testing::Values(
    // OK without a change keeps the level.
    ShownAfterOkCase{"Excellent Quality", "", "", "Excellent Quality", " -ab 192 -vol 200 -ac 2 -ar 44100 "},
    // Changed to another level's values: that level.
    ShownAfterOkCase{"Normal Quality", "192", "", "Excellent Quality", " -ab 192 -vol 200 -ac 2 -ar 44100 "},
    // The values of a custom profile and of no level.
    ShownAfterOkCase{"Superb Quality", "192", "", "Loud", " -ab 192 -vol 200 -ac 2 -ar 48000 "},
    // No level, no profile.
    ShownAfterOkCase{"Low Quality", "64", "", "Settings from Options", " -ab 64 -vol 200 -ac 1 -ar 22050 "},
    ShownAfterOkCase{"Normal Quality", "", "1 channel, Mono", "Settings from Options",
                     " -ab 128 -vol 200 -ac 1 -ar 44100 "}));

// AMR takes only its own levels: with the options' own values shown, a
// change to AMR shows the level it applies.
TEST_F(ProfilesTest, AmrShowsTheLevelItAppliesInsteadOfTheOptionsOwnValues)
{
    // MP3 with 160 chosen and OK shows the options' own entry; AMR then replaces it with Normal
    // Quality's values, 128 and channels index 0, and disables the options button.
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    m_option->show();
    UserSelects(m_option->cbbAudioBitrate, QStringLiteral("160"));
    m_option->btnApplyClick();
    ASSERT_EQ(m_main->cbbProfile->currentText(), TCustomProc::OwnSettingsText());
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("AMR Audio Files (*.amr)"));
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Normal Quality"));
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("128"));
    EXPECT_EQ(m_option->cbbAudioChannels->currentIndex(), 0);
    EXPECT_FALSE(m_main->btnOptions->isEnabled());
}

// The options' own values are remembered as such for the next start.
TEST_F(ProfilesTest, TheOptionsOwnValuesAreShownAgainAfterARestart)
{
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    m_option->show();
    UserSelects(m_option->cbbAudioBitrate, QStringLiteral("160"));
    m_option->btnApplyClick();
    ASSERT_EQ(m_main->cbbProfile->currentText(), TCustomProc::OwnSettingsText());
    // Restart re-reads the stored state: the main box shows the options' own entry again and the
    // bitrate list still shows 160.
    Restart();
    EXPECT_EQ(m_main->cbbProfile->currentText(), TCustomProc::OwnSettingsText());
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("160"));
}

// A custom profile that cannot be applied names itself and its field, and
// the conversion does not start.
TEST_F(ProfilesTest, ABadCustomProfileStopsTheConversionBeforeItStarts)
{
    // Field 4 is 99 while the audio bitrate list runs from 0 to 8, so the message names field 4.
    WriteProfiles("[BadIdx]\r\nBadIdx=0|0|0|99|5|-1\r\n");
    Restart();
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    FakePlatform().Messages.clear();
    UserSelects(m_main->cbbProfile, QStringLiteral("BadIdx"));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    FakePlatform().Messages.clear();
    // Messages from selecting BadIdx were cleared, so only the conversion's own single error is
    // counted.
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Text,
              QStringLiteral("The custom profile \"BadIdx\" cannot be used: field 4 (audio bitrate) is 99, outside its "
                             "list (0 to 8). It is stored in ")
                  + ConfigFile(QStringLiteral("UserProfileInfo.ini")) + QLatin1Char('.'));
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Error);
    // No command parameters were logged, the main window stays enabled and the converting window
    // never opened, so the conversion stopped before it started.
    EXPECT_TRUE(LogMessages().filter(QStringLiteral("parameter: ")).isEmpty());
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_FALSE(m_converting->isVisible());
}

// Sections made by other editors: names with blanks at their ends are
// listed and used by their exact name; of two sections of one name the
// first is used, and a warning names the duplicate.
TEST_F(ProfilesTest, OtherEditorsSectionsAreListedAndUsedByTheirExactName)
{
    // Three sections: " Jazz " with blanks at both ends, then Music and music, which differ only
    // in case.
    WriteProfiles("[ Jazz ]\r\n Jazz =0|0|0|7|1|3\r\n[Music]\r\nMusic=0|0|0|2|0|0\r\n[music]\r\nmusic=0|0|0|8|1|1\r\n");
    Restart();
    // The later music is not listed: the two names count as one, and the first section wins.
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral(" Jazz "), QStringLiteral("Music")}));
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    AddRow(QStringLiteral("/clips/a.avi"), QStringLiteral("00:00:05"));
    UserSelects(m_main->cbbProfile, QStringLiteral(" Jazz "));
    // Jazz's bitrate index 7 gives -ab 192, channels 1 gives -ac 2 and sample 3 gives -ar 48000,
    // so the blank-padded name was found exactly.
    EXPECT_TRUE(CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi"))
                    .contains(QStringLiteral(" -ab 192 -vol 200 -ac 2 -ar 48000 ")));
    FakePlatform().Messages.clear();
    UserSelects(m_main->cbbProfile, QStringLiteral("Music"));
    // Music's bitrate index 2 gives -ab 48, not the 8 stored under music.
    EXPECT_TRUE(CustomProc->BuildCommandLine(QStringLiteral("/clips/a.avi"))
                    .contains(QStringLiteral(" -ab 48 -vol 200 -ac 1 -ar 22050 ")));
    ASSERT_EQ(FakePlatform().Messages.size(), 1);
    EXPECT_EQ(FakePlatform().Messages[0].Kind, TPlatformLayer::MessageKind::Warning);
    // Waited is false: the warning is shown without holding up the building of the command.
    EXPECT_FALSE(FakePlatform().Messages[0].Waited) << "a notice: forming a conversion waits for nobody";
    EXPECT_TRUE(FakePlatform().Messages[0].Text.startsWith(
        QStringLiteral("The custom profile \"Music\" is stored more than once in ")));
    ReleaseOutputName(CommonLib->OutputPath);
}

// --- The options dialog ------------------------------------------------------------

TEST_F(ProfilesTest, DialogLayoutAndCaptions)
{
    // Fixed size, geometry and captions; GroupBox1 exists but stays hidden, OK is the default
    // button and the dialog is not modal.
    m_option->show();
    EXPECT_EQ(m_option->windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(m_option->size(), QSize(476, 198));
    EXPECT_EQ(m_option->grpAdvOptions->title(), QStringLiteral("Advanced Options"));
    EXPECT_EQ(m_option->grpAdvOptions->geometry(), QRect(12, 48, 449, 89));
    EXPECT_FALSE(m_option->GroupBox1->isVisible());
    EXPECT_EQ(m_option->btnApply->text(), QStringLiteral("OK"));
    EXPECT_TRUE(m_option->btnApply->isDefault());
    EXPECT_EQ(m_option->btnCancel->geometry(), QRect(384, 152, 73, 25));
    EXPECT_FALSE(m_option->isModal());
}

// For each audio list: the closed box's edit field, as the style computes it, is wide enough for
// every item's text; the label ends before the box starts and is at least its size hint wide, and
// the box fits inside the group.
TEST_F(ProfilesTest, EveryAudioChoiceReadsInFullInItsClosedBox)
{
    m_option->show();
    const QList<QPair<QLabel *, QComboBox *>> rows = {
        {m_option->lblAudioBitrate, m_option->cbbAudioBitrate}, {m_option->lblSample, m_option->cbbAudioSample},
        {m_option->lblVolume, m_option->cbbAudioVolumeGain}, {m_option->lblChannels, m_option->cbbAudioChannels}};
    for (const auto &[label, box] : rows) {
        QStyleOptionComboBox option;
        // The style option is filled as the combo box fills it for painting, so the field rect is
        // the one actually drawn.
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i)
            EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->itemText(i)))
                << box->itemText(i).toStdString();
        EXPECT_LE(label->geometry().right(), box->x()) << label->text().toStdString();
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_LE(box->geometry().right(), m_option->grpAdvOptions->width()) << label->text().toStdString();
    }
}

// MP3, index 2, at the default Normal Quality shows bitrate 128; Cancel drops the change to 32 and
// hides the dialog.
TEST_F(ProfilesTest, CancelRestoresTheChoicesAndOkKeepsThem)
{
    UserSelects(m_main->cbbOutputFiletype, 2);
    m_option->show();
    m_option->cbbAudioBitrate->setCurrentText(QStringLiteral("32"));
    m_option->btnCancelClick();
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("128"));
    EXPECT_FALSE(m_option->isVisible());

    m_option->show();
    m_option->cbbAudioBitrate->setCurrentText(QStringLiteral("32"));
    // Picking Low Quality, index 0, in the main window while the dialog is open applies 48 over
    // the typed 32, and OK keeps it.
    UserSelects(m_main->cbbProfile, 0);
    m_option->btnApplyClick();
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("48"));
    // The box shows the level whose values are in use; showing it from code
    // re-applies nothing.
    EXPECT_EQ(m_main->cbbProfile->currentText(), QStringLiteral("Low Quality"));
    EXPECT_EQ(m_option->cbbAudioBitrate->currentText(), QStringLiteral("48"));
}

TEST_F(ProfilesTest, CancelUndoesAFrameRateSetByACustomProfile)
{
    WriteProfiles("[Slow]\r\nSlow=0|0|0|0|0|0\r\n");
    m_option->show();
    // The default frame rate shows 15; Slow's frame rate index 0 shows 11. Cancel puts back 15 and
    // clears the box's selection.
    EXPECT_EQ(m_option->cbbFramerate->currentText(), QStringLiteral("15"));
    UserSelects(Box(), 0);
    EXPECT_EQ(m_option->cbbFramerate->currentText(), QStringLiteral("11"));
    m_option->btnCancelClick();
    EXPECT_EQ(m_option->cbbFramerate->currentText(), QStringLiteral("15"));
    EXPECT_EQ(Box()->currentIndex(), -1);
}

// Add writes to the file at once, so Cancel does not remove the profile; the main list is rebuilt
// only on OK, going from 6 to 7 items with the profile before Original Sound.
TEST_F(ProfilesTest, CancelAfterAddKeepsTheProfileWhichTheMainListShowsAfterOk)
{
    m_option->show();
    m_option->btnAddClick();
    m_option->btnCancelClick();
    EXPECT_EQ(Profiles(), QStringList({QStringLiteral("UserProfileInfo1")}));
    // The five levels and Original Sound.
    EXPECT_EQ(m_main->cbbProfile->count(), 6);
    m_option->show();
    m_option->btnApplyClick();
    EXPECT_EQ(m_main->cbbProfile->count(), 7);
    EXPECT_EQ(m_main->cbbProfile->itemText(5), QStringLiteral("UserProfileInfo1"));
}

// The first show selects in the dialog the custom profile the main box shows, index 6, Music. With
// a level shown instead, index 2, showing again selects nothing while both items stay.
TEST_F(ProfilesTest, FirstShowSelectsTheMainWindowsCustomProfile)
{
    WriteProfiles("[Voice]\r\nVoice=0|0|0|1|0|0\r\n[Music]\r\nMusic=2|1|3|8|1|3\r\n");
    m_main->cbbProfile->clear();
    CustomProc->FillProfileCombo(m_main->cbbProfile);
    m_main->cbbProfile->setCurrentIndex(6);
    m_option->show();
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Music"));
    m_option->hide();
    Box()->setEditText(QString());
    m_main->cbbProfile->setCurrentIndex(2);
    m_option->show();
    EXPECT_EQ(Box()->currentIndex(), -1);
    EXPECT_EQ(Box()->count(), 2);
}

// Save overwrites Voice, and the box then lands on its last item, Music, set from code; that must
// not apply Music's values, so the choices stay the ones just saved.
TEST_F(ProfilesTest, SelectingTheLastItemFromCodeAppliesNoProfile)
{
    WriteProfiles("[Voice]\r\nVoice=0|0|0|1|0|0\r\n[Music]\r\nMusic=2|1|3|8|1|3\r\n");
    m_option->show();
    Box()->setEditText(QStringLiteral("Voice"));
    Choose(4, 0, 4, 2, 0, 1);
    m_option->btnSaveClick();
    EXPECT_EQ(Box()->currentText(), QStringLiteral("Music"));
    EXPECT_EQ(Choices(), QStringLiteral("4|0|4|2|0|1"));
}

// close() from the title bar only hides: the change to index 0 stays, unlike with Cancel.
TEST_F(ProfilesTest, ClosingWithTheTitleBarHidesWithoutRestoring)
{
    m_option->show();
    m_option->cbbAudioBitrate->setCurrentIndex(0);
    m_option->close();
    EXPECT_FALSE(m_option->isVisible());
    EXPECT_EQ(m_option->cbbAudioBitrate->currentIndex(), 0);
}

// --- The remembered add-files folder ------------------------------------------------

TEST_F(ProfilesTest, TheAddFilesFolderIsRememberedOnlyWhenAFileWasChosen)
{
    // With nothing remembered the start folder is the home path with a trailing slash, and a
    // cancelled dialog with no earlier choice writes no settings file.
    EXPECT_EQ(CustomProc->ReadInitDir(), QDir::homePath() + QLatin1Char('/'));
    m_main->btnOpenFileClick();  // cancelled before any choice
    EXPECT_FALSE(QFile::exists(ConfigFile(QStringLiteral("UserSettings.ini"))));
    EXPECT_EQ(FakePlatform().OpenDialogFolders.last(), QDir::homePath() + QLatin1Char('/'));

    // Two files from different folders: the first file's folder is remembered and written as
    // InitDir in section USRInfo.
    FakePlatform().OpenFileAnswers.push_back({QStringLiteral("/media/clips/a.avi"), QStringLiteral("/other/b.avi")});
    m_main->btnOpenFileClick();
    EXPECT_EQ(CustomProc->ReadInitDir(), QStringLiteral("/media/clips/"));
    EXPECT_EQ(Bytes(QStringLiteral("UserSettings.ini")), QByteArray("\r\n[USRInfo]\r\nInitDir=/media/clips/\r\n"));

    QFile::remove(ConfigFile(QStringLiteral("UserSettings.ini")));
    // The settings file was removed, so the dialog opens at home, yet cancelling writes the
    // earlier choice back, which ReadInitDir then returns.
    m_main->btnOpenFileClick();  // cancelled after an earlier choice: written again
    EXPECT_EQ(CustomProc->ReadInitDir(), QStringLiteral("/media/clips/"));
    EXPECT_EQ(FakePlatform().OpenDialogFolders.last(), QDir::homePath() + QLatin1Char('/'));
}

} // namespace
