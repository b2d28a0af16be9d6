#pragma once

#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The choices the window keeps from one run to the next, in
// "Config/UserSettings.ini" beside the add-files folder: the output type,
// the quality level or custom profile, the output folder, the options
// dialog's audio choices and "Show output directory when done". Each is
// stored as the text the user saw, so that a catalogue that grows keeps
// meaning the same choice. A key that is missing leaves its control as
// start-up made it, so a fresh installation starts with the usual defaults.
// The power-off box is deliberately not among them: a machine must never
// switch itself off because of a choice made in an earlier run.
struct RecRememberedControl
{
    QString Key;
    QComboBox *Box = nullptr;
    QCheckBox *Check = nullptr;
    QLineEdit *Edit = nullptr;
};

// The remembered controls, in the order in which they are restored. To
// remember one more control, add its row here.
QList<RecRememberedControl> RememberedControls();

// Puts the stored choices into the controls once start-up has filled them
// and applied the profile, then starts remembering every later change the
// user makes. A stored custom profile that no longer exists gives
// "Normal Quality"; a stored item that a list no longer has leaves that
// list as it was.
void RestoreRememberedChoices();

// Stores the current choices; keys of other kinds in the file are kept.
// A settings file that cannot be written is logged and otherwise ignored:
// losing a remembered choice must not interrupt the user's work.
void SaveRememberedChoices();
