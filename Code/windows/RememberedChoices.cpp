#include "RememberedChoices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "Unit_CommonLib.h"
#include "Unit_Convert.h"
#include "Unit_Option.h"
#include "UnitCustomProc.h"
#include "UserSettings.h"

namespace {

const QString OutputTypeKey = QStringLiteral("OutputType");
const QString ProfileKey = QStringLiteral("Profile");
const QString NormalQuality = QStringLiteral("Normal Quality");

QString CurrentValue(const RecRememberedControl &control)
{
    if (control.Box)
        return control.Box->currentIndex() >= 0 ? control.Box->currentText() : QString();
    if (control.Check)
        return control.Check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    if (control.Edit)
        return control.Edit->text();
    return {};
}

// Selects the stored item, as selecting from code does: no handler runs.
void PutValue(const RecRememberedControl &control, const QString &value)
{
    if (control.Box) {
        int index = control.Box->findText(value, Qt::MatchExactly);
        if (index < 0 && control.Key == ProfileKey)
            index = control.Box->findText(NormalQuality, Qt::MatchExactly);
        if (index >= 0) {
            const QSignalBlocker blocker(control.Box);
            control.Box->setCurrentIndex(index);
        }
    } else if (control.Check) {
        if (value == QLatin1String("1") || value == QLatin1String("0")) {
            const QSignalBlocker blocker(control.Check);
            control.Check->setChecked(value == QLatin1String("1"));
        }
    } else if (control.Edit) {
        if (!value.trimmed().isEmpty())
            control.Edit->setText(value);
    }
}

} // namespace

QList<RecRememberedControl> RememberedControls()
{
    return {
        {OutputTypeKey, FrmMainForm->cbbOutputFiletype},
        {ProfileKey, FrmMainForm->cbbProfile},
        {QStringLiteral("AudioBitrate"), frmOption->cbbAudioBitrate},
        {QStringLiteral("AudioSampleRate"), frmOption->cbbAudioSample},
        {QStringLiteral("AudioChannels"), frmOption->cbbAudioChannels},
        {QStringLiteral("AudioVolume"), frmOption->cbbAudioVolumeGain},
        {QStringLiteral("OutputFolder"), nullptr, nullptr, FrmMainForm->edtOutputFolder},
        {QStringLiteral("ShowOutputDirectory"), nullptr, FrmMainForm->chkShowOutputDirectory},
    };
}

void RestoreRememberedChoices()
{
    const QList<RecRememberedControl> controls = RememberedControls();
    {
        const TUserSettings settings(CommonLib->AppFolder);
        bool anyStored = false;
        bool ownSettingsStored = false;
        for (const RecRememberedControl &control : controls) {
            const QString stored = settings.ReadString(control.Key, QString());
            if (control.Key == ProfileKey && stored == TCustomProc::OwnSettingsText())
                ownSettingsStored = true;
            if (!stored.isEmpty()) {
                anyStored = true;
                PutValue(control, stored);
            }
            // The type is applied with the quality level start-up chose,
            // which enables or disables the profile box and the Options
            // button for it (a custom profile leaves them as they are); then
            // the stored profile is applied, and the stored options are put
            // over what it chose.
            if ((control.Key == OutputTypeKey || control.Key == ProfileKey) && anyStored)
                CustomProc->ApplyProfile();
        }
        // The options' own values were in use: the box shows them again,
        // or the level or profile that gives them.
        if (ownSettingsStored)
            CustomProc->ShowChoicesInUse();
    }
    // From now on every change the user makes is stored at once.
    for (const RecRememberedControl &control : controls) {
        if (control.Box)
            QObject::connect(control.Box, &QComboBox::activated, control.Box, [] { SaveRememberedChoices(); });
        if (control.Check)
            QObject::connect(control.Check, &QCheckBox::clicked, control.Check, [] { SaveRememberedChoices(); });
    }
}

void SaveRememberedChoices()
{
    if (!FrmMainForm || !frmOption || !CommonLib)
        return;
    // One reading of the file for the whole save.
    QList<QPair<QString, QString>> entries;
    for (const RecRememberedControl &control : RememberedControls()) {
        const QString value = CurrentValue(control);
        if (!value.isEmpty())
            entries.append({control.Key, value});
    }
    TUserSettings(CommonLib->AppFolder).Write(entries);
}
