#pragma once

#include <functional>

#include <QApplication>
#include <QPointer>

class QComboBox;

// Selects the item at the index, or none for an index outside the list.
// Selecting from code is no user change: the box's signals stay quiet.
void SelectWithoutChange(QComboBox *box, int index);

// The application title, the caption of every message box.
QString ApplicationTitle();

// Tells the user that the desktop opened nothing for a folder or an address
// (what: "The output folder", "The home page", ...), showing the folder or
// address on a line of its own so that it can be copied, then why.
void ShowOpenFailure(const QString &what, const QString &target, const QString &why);

// Notices left open are looked up by their caption and text, so that the
// same news again raises the box already open instead of adding another.
void MarkAsNotice(QWidget *box, const QString &caption, const QString &text);
// Raises and activates the open notice with that caption and text; false
// when none is open.
bool RaiseOpenNotice(const QString &caption, const QString &text);

// Remembers the control that has the keyboard focus and gives the focus back
// to it once a window that took it (a message box, a dialog, the progress
// window of a batch) has closed; when that control is gone, hidden or
// disabled, to the fallback. Without it the focus lands on the first control
// of the window, its title strip's Minimize button.
class TFocusKeeper final
{
public:
    explicit TFocusKeeper(QWidget *fallback = nullptr);
    ~TFocusKeeper();
    TFocusKeeper(const TFocusKeeper &) = delete;
    TFocusKeeper &operator=(const TFocusKeeper &) = delete;

    // Gives the focus back now; only once, so that where the user has gone
    // since stays.
    void Restore();

private:
    QPointer<QWidget> m_had;
    QPointer<QWidget> m_fallback;
    bool m_restored = false;
};

// Runs a piece of event handling; an error that escapes it is shown in the
// application's error box and the program goes on, as the framework's default
// error box does.
void RunReportingErrors(const std::function<void()> &handler);

// A window's handler, ready to connect: an error that escapes it is shown in
// the error box before it could unwind through the toolkit's own code.
template <typename Window>
auto ReportingErrors(Window *window, void (Window::*handler)())
{
    return [window, handler](auto &&...) { RunReportingErrors([window, handler] { (window->*handler)(); }); };
}

// The application object: as a last resort it reports errors that escape
// an event handler instead of letting them end the program.
class TApplication final : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The files named on the program's command line, as a file manager's "open
// with" passes them (paths, relative to the current folder, or file URLs),
// made absolute.
QStringList StartupFiles(const QStringList &arguments);

class TFrmMainForm;

// Lists the files named on the command line exactly as dropped files are.
void OpenStartupFiles(TFrmMainForm &mainForm, const QStringList &arguments);

// Creates the main window, the progress window and the options dialog, in
// that order, shows the main window, lists the files given on the command
// line as dropped files are listed, and runs the message loop.
int StartSonabrix();
