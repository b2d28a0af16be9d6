#include "PlatformReal.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "Simple.h"

namespace {

QWidget *DialogOwner()
{
    return QApplication::activeWindow();
}

// Hands a folder or an address to the desktop's opener and tells when it
// opened nothing. The opener's answer comes when it ends, so the window is
// not held up meanwhile. The process object is not parented: when the
// program ends first, whatever the opener started is left running.
void StartOpener(const QString &target, const TPlatformLayer::TOpenFailed &failed)
{
    auto *opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({target});
    opener->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        const QString errors = QString::fromLocal8Bit(opener->readAllStandardError()).trimmed();
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        QString why = errors.section(QLatin1Char('\n'), -1);
        if (why.isEmpty())
            why = status == QProcess::NormalExit ? QStringLiteral("xdg-open ended with code %1").arg(code)
                                                 : QStringLiteral("xdg-open ended abnormally");
        if (failed)
            failed(why);
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        if (failed)
            failed(QStringLiteral("xdg-open could not be started: ") + opener->errorString());
    });
    opener->start();
}

QMessageBox::Icon IconOf(TPlatformLayer::MessageKind kind)
{
    switch (kind) {
    case TPlatformLayer::MessageKind::Error: return QMessageBox::Critical;
    case TPlatformLayer::MessageKind::Warning: return QMessageBox::Warning;
    case TPlatformLayer::MessageKind::Question: return QMessageBox::Question;
    case TPlatformLayer::MessageKind::Information: return QMessageBox::Information;
    }
    return QMessageBox::Critical;
}

} // namespace

int TRealPlatform::MessageBox(const QString &caption, const QString &text, MessageKind kind)
{
    // The focus goes back to the control that had it once the box closes.
    const TFocusKeeper focus;
    QMessageBox box(IconOf(kind), caption, text, QMessageBox::Ok, DialogOwner());
    // Names and paths in a message can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return box.exec() == QMessageBox::Ok ? 1 : 0;
}

void TRealPlatform::ShowNotice(const QString &caption, const QString &text, MessageKind kind)
{
    // A window of its own rather than a child of whichever window is active
    // (the progress window hides when a batch ends, and would take the box
    // along); it does not keep the program running once the main window has
    // been closed.
    // The same news again raises the box still open with it.
    if (RaiseOpenNotice(caption, text))
        return;
    auto *box = new QMessageBox(IconOf(kind), caption, text, QMessageBox::Ok);
    MarkAsNotice(box, caption, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->show();
}

bool TRealPlatform::AskYesNo(const QString &caption, const QString &text)
{
    const TFocusKeeper focus;
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, DialogOwner());
    return box.exec() == QMessageBox::Yes;
}

QString TRealPlatform::InputBox(const QString &caption, const QString &prompt, const QString &text)
{
    const TFocusKeeper focus;
    bool confirmed = false;
    const QString answer = QInputDialog::getText(DialogOwner(), caption, prompt, QLineEdit::Normal, text, &confirmed);
    return confirmed ? answer : text;
}

bool TRealPlatform::InputQuery(const QString &caption, const QString &prompt, QString *text)
{
    const TFocusKeeper focus;
    bool confirmed = false;
    const QString answer = QInputDialog::getText(DialogOwner(), caption, prompt, QLineEdit::Normal, *text, &confirmed);
    if (confirmed)
        *text = answer;
    return confirmed;
}

QStringList TRealPlatform::GetOpenFileNames(const QString &initialFolder, const QString &filter)
{
    const TFocusKeeper focus;
    return QFileDialog::getOpenFileNames(DialogOwner(), QString(), initialFolder, DialogFilterToQt(filter), nullptr,
                                         QFileDialog::ReadOnly);
}

QString TRealPlatform::GetExistingDirectory(const QString &title)
{
    const TFocusKeeper focus;
    return QFileDialog::getExistingDirectory(DialogOwner(), title, QString());
}

void TRealPlatform::OpenFolder(const QString &folder, const TOpenFailed &failed)
{
    StartOpener(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded), failed);
}

void TRealPlatform::OpenUrl(const QString &url, const TOpenFailed &failed)
{
    StartOpener(url, failed);
}

void TRealPlatform::PowerOff()
{
    QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
}

void TRealPlatform::EndProgram()
{
    std::exit(0);
}

void TRealPlatform::Pause(int milliseconds)
{
    // The windows go on answering during the wait (a Stop must not wait for
    // the pause to end), yet the wait keeps its full length. Events are taken
    // one batch at a time rather than in a local event loop, because after
    // the application has been told to quit every new event loop returns at
    // once, and the pause would shrink to nothing.
    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        if (!wake.isActive())
            wake.start(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
