/*
 * Provides the application's shell helpers: quiet combo selection, the title, open-failure
 * warnings, and notice windows found again through a property keyed on caption and text. It also
 * restores focus after modal windows and reports exceptions from handlers and from every event
 * through notify. StartSonabrix builds the windows on its stack and queues the opening of
 * command-line files until the event loop runs.
 */
#include "Simple.h"

#include <exception>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QUrl>

#include "AppErrors.h"
#include "PlatformLayer.h"
#include "Unit_Convert.h"
#include "Unit_Converting.h"
#include "Unit_Option.h"

void SelectWithoutChange(QComboBox *box, int index)
{
    const QSignalBlocker blocker(box);
    // An index at or past the count clears the selection; the blocker restores the box's signals
    // at the end of the scope.
    box->setCurrentIndex(index < box->count() ? index : -1);
}

QString ApplicationTitle()
{
    return QStringLiteral("Sonabrix");
}

void ShowOpenFailure(const QString &what, const QString &target, const QString &why)
{
    // For example: "The home page could not be opened:", then the target on its own line, a blank
    // line and the reason.
    QString text = what + QStringLiteral(" could not be opened:\n") + target;
    if (!why.isEmpty())
        text += QStringLiteral("\n\n") + why;
    // The desktop answers when its opener ends, perhaps during the next
    // batch: the box is shown without holding anything up.
    Platform().ShowNotice(ApplicationTitle(), text, TPlatformLayer::MessageKind::Warning);
}

namespace {

const char *const NoticeProperty = "sonabrixNotice";

QString NoticeKey(const QString &caption, const QString &text)
{
    // The newline separator keeps "A"+"BC" and "AB"+"C" from forming the same key.
    return caption + QLatin1Char('\n') + text;
}

} // namespace

void MarkAsNotice(QWidget *box, const QString &caption, const QString &text)
{
    box->setProperty(NoticeProperty, NoticeKey(caption, text));
}

bool RaiseOpenNotice(const QString &caption, const QString &text)
{
    const QString key = NoticeKey(caption, text);
    // Hidden windows are skipped; the first visible match is raised.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->property(NoticeProperty).toString() == key) {
            window->raise();
            window->activateWindow();
            return true;
        }
    }
    return false;
}

TFocusKeeper::TFocusKeeper(QWidget *fallback)
    : m_had(QApplication::focusWidget()), m_fallback(fallback)
{
}

TFocusKeeper::~TFocusKeeper()
{
    Restore();
}

void TFocusKeeper::Restore()
{
    // The destructor calls this again, and only the first call acts.
    if (m_restored)
        return;
    m_restored = true;
    const auto usable = [](const QWidget *widget) {
        return widget && widget->isVisible() && widget->isEnabled() && widget->window()->isEnabled()
            && widget->focusPolicy() != Qt::NoFocus;
    };
    // QPointer turns null once its widget is destroyed, so a deleted control fails the usable
    // test.
    QWidget *target = usable(m_had) ? m_had.data() : usable(m_fallback) ? m_fallback.data() : nullptr;
    if (!target)
        return;
    // The window is activated first so that the focus lands in the active window.
    target->window()->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
}

void RunReportingErrors(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        Platform().MessageBox(ApplicationTitle(), QString::fromStdString(error.what()),
                              TPlatformLayer::MessageKind::Error);
    }
}

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle());
    setApplicationDisplayName(ApplicationTitle());
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    // If the handler throws, handled stays false.
    RunReportingErrors([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QStringList StartupFiles(const QStringList &arguments)
{
    QStringList files;
    for (const QString &argument : arguments) {
        const QUrl url(argument);
        // File URLs become local paths; anything else is taken as a path, made absolute against
        // the current folder, with "." and ".." removed.
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        files << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    return files;
}

void OpenStartupFiles(TFrmMainForm &mainForm, const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &file : StartupFiles(arguments))
        urls << QUrl::fromLocalFile(file);
    // The row count before the drop lets ChooseFirstAddedRow select the first row this call added.
    const int before = mainForm.dxTreeSourceFileInfo->topLevelItemCount();
    mainForm.FilesDropped(urls);
    mainForm.ChooseFirstAddedRow(before);
}

int StartSonabrix()
{
    TFrmMainForm mainForm;
    TfrmConverting progressWindow;
    TfrmOption optionsDialog(&mainForm);
    mainForm.show();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty()) {
        // Listed once the message loop runs, so that a warning about an
        // unreadable file shows over the finished window.
        QMetaObject::invokeMethod(
            &mainForm, [&mainForm, arguments] { RunReportingErrors([&] { OpenStartupFiles(mainForm, arguments); }); },
            Qt::QueuedConnection);
    }
    return QApplication::exec();
}
