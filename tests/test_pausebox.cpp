// The options dialog's "Pause between files" box: where it sits, how it is
// remembered, and what it does to a window batch.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "IniFiles32.h"
#include "WindowsTest.h"
#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"

namespace {

// Fixture over the main window and options dialog built by WindowsTest; its helpers read the
// settings file directly so the tests see exactly what the dialog wrote.
class PauseBoxTest : public WindowsTest
{
protected:
    QString SettingsPath() const { return AppFolder() + QStringLiteral("Config/UserSettings.ini"); }

    QByteArray SettingsBytes() const
    {
        QFile file(SettingsPath());
        // Gives an empty array when the file cannot be opened, so a check for an entry simply
        // fails when nothing was ever saved.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new dialog, as at the next start of the program.
    void ReopenDialog()
    {
        // The old dialog is destroyed before the new one is built, so the new dialog can take the
        // box's state only from what was saved.
        m_option.reset();
        m_option = std::make_unique<TfrmOption>(m_main.get());
    }
};

TEST_F(PauseBoxTest, CheckedOnAFreshInstallationInTheFreeSpace)
{
    // ASSERT_NE stops the test before any use of a missing box.
    QCheckBox *box = m_option->chkPauseBetweenFiles;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("chkPauseBetweenFiles"));
    EXPECT_EQ(box->text(), QStringLiteral("Pause between files"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(m_option->PauseBetweenFiles());
    // Building the dialog must not create the settings file; the checked state comes from the
    // default alone.
    EXPECT_FALSE(QFile::exists(SettingsPath()));

    // The designed controls keep their places; the box overlaps none of them
    // and lies whole inside the client area.
    EXPECT_EQ(m_option->size(), QSize(476, 198));
    EXPECT_EQ(m_option->grpAdvOptions->geometry(), QRect(12, 48, 449, 89));
    EXPECT_EQ(m_option->btnApply->geometry(), QRect(296, 152, 73, 25));
    EXPECT_EQ(m_option->btnCancel->geometry(), QRect(384, 152, 73, 25));
    EXPECT_EQ(m_option->cbbCustomProfile->geometry(), QRect(112, 24, 185, 21));
    const QRect place = box->geometry();
    // The box must lie wholly inside the 476 by 198 client area checked above.
    EXPECT_TRUE(QRect(0, 0, 476, 198).contains(place)) << place.x() << "," << place.y() << " " << place.width();
    // Only the dialog's direct children that would be shown are compared; the box itself and
    // hidden widgets are skipped.
    for (QWidget *other : m_option->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other == box || !other->isVisibleTo(m_option.get()))
            continue;
        EXPECT_FALSE(other->geometry().intersects(place)) << other->objectName().toStdString();
    }
}

TEST_F(PauseBoxTest, RememberedInTheSettingsFileWithTheOtherEntries)
{
    // An entry written before the dialog is used, which every later save must leave in place.
    TIniFile32(SettingsPath()).WriteString(QStringLiteral("USRInfo"), QStringLiteral("InitDir"), QStringLiteral("/media/"));

    // Cancel keeps nothing.
    m_option->show();
    m_option->chkPauseBetweenFiles->setChecked(false);
    // Cancel restores the box to its saved state, checked by default here, and writes no
    // PauseBetweenFiles entry.
    m_option->btnCancelClick();
    EXPECT_TRUE(m_option->chkPauseBetweenFiles->isChecked());
    EXPECT_FALSE(SettingsBytes().contains("PauseBetweenFiles"));

    // OK keeps it, beside the entries already there.
    m_option->show();
    m_option->chkPauseBetweenFiles->setChecked(false);
    m_option->btnApplyClick();
    // The dialog's other remembered choices may be written beside it.
    EXPECT_TRUE(SettingsBytes().startsWith("\r\n[USRInfo]\r\nInitDir=/media/\r\n"));
    EXPECT_TRUE(SettingsBytes().contains("\r\nPauseBetweenFiles=0\r\n"));
    ReopenDialog();
    EXPECT_FALSE(m_option->chkPauseBetweenFiles->isChecked());

    // Checked again, and closed with the title bar's close: still kept.
    m_option->show();
    m_option->chkPauseBetweenFiles->setChecked(true);
    // Closing by the title bar saves as OK does: the reopened dialog shows the box checked, and
    // InitDir is untouched.
    m_option->close();
    ReopenDialog();
    EXPECT_TRUE(m_option->chkPauseBetweenFiles->isChecked());
    EXPECT_EQ(TIniFile32(SettingsPath()).ReadString(QStringLiteral("USRInfo"), QStringLiteral("InitDir"), QString()),
              QStringLiteral("/media/"));
}

// checked is the box's state for the run; before and after are how many fake pauses of 2000 and of
// 3000 the batch must record.
struct PauseCase { bool checked; int before; int after; };
class PauseBatchTest : public PauseBoxTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseBatchTest, TheDesignedPausesOnlyWhenChecked)
{
    const PauseCase &c = GetParam();
    const QString out = TempPath(QStringLiteral("out"));
    m_main->edtOutputFolder->setText(out);
    UserSelects(m_main->cbbOutputFiletype, QStringLiteral("MP3 Files (*.mp3)"));
    QDir().mkpath(TempPath(QStringLiteral("in")));
    QStringList sources;
    for (const char *name : {"one.mp4", "two.mp4", "three.mp4"}) {
        const QString path = TempPath(QStringLiteral("in/") + QLatin1String(name));
        ASSERT_TRUE(QFile::copy(MakeClip({QStringLiteral("pausebox.mp4"), 2.0}), path));
        sources << path;
    }
    // The three copies are added straight to the list, without an open dialog.
    CommonLib->AddSourceFiles(m_main->dxTreeSourceFileInfo, sources);
    ASSERT_EQ(m_main->dxTreeSourceFileInfo->topLevelItemCount(), 3);

    // The box is set on the live dialog and not saved, so the batch must take it from the dialog
    // as it stands.
    m_option->chkPauseBetweenFiles->setChecked(c.checked);
    CustomProc->ConvertFileList(m_main->dxTreeSourceFileInfo);

    // Three files give three pauses of each length when the box is checked and none when it is
    // not.
    EXPECT_EQ(FakePlatform().Pauses.count(2000), c.before);
    EXPECT_EQ(FakePlatform().Pauses.count(3000), c.after);
    for (const char *name : {"one.mp3", "two.mp3", "three.mp3"}) {
        const AudioInfo info = AnalyseAudio(out + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(info.Opened) << name;
        // Each output must open and decode to about the 2 seconds of its source.
        EXPECT_NEAR(info.DecodedSeconds, 2.0, 0.1) << name;
    }
    // No message box may appear, and the main window must be enabled again after the batch.
    EXPECT_TRUE(FakePlatform().Messages.isEmpty());
    EXPECT_TRUE(m_main->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Box, PauseBatchTest,
                         ::testing::Values(PauseCase{true, 3, 3}, PauseCase{false, 0, 0}),
                         [](const ::testing::TestParamInfo<PauseCase> &info) {
                             // Names the two instances Checked and Unchecked in the test output.
                             return info.param.checked ? std::string("Checked") : std::string("Unchecked");
                         });

} // namespace
