/*
 * Stands in for the platform layer in tests: every dialog and machine action is recorded in the
 * public lists, and each dialog takes its answer off the front of a queue the test filled
 * beforehand, falling back to a fixed default when the queue is empty. ResetFakePlatform builds a
 * fresh layer, keeps a plain pointer to it and hands ownership to SetPlatform, so FakePlatform()
 * reaches the layer installed last and needs a reset to have run first. Pause records the length
 * asked and runs OnPause, but sleeps only PauseScale ms.
 */
#include "FakePlatform.h"

#include <QThread>

namespace {
TFakePlatform *installed = nullptr;
}

TFakePlatform &FakePlatform()
{
    return *installed;
}

void ResetFakePlatform()
{
    auto layer = std::make_unique<TFakePlatform>();
    // The pointer is taken before the move, because once ownership passes to SetPlatform the
    // unique_ptr is empty.
    installed = layer.get();
    SetPlatform(std::move(layer));
}

int TFakePlatform::MessageBox(const QString &caption, const QString &text, MessageKind kind)
{
    // Every message box reports the same result, 1, whatever its kind; only a notice is marked as
    // not waited for.
    Messages.append({caption, text, kind});
    return 1;
}

void TFakePlatform::ShowNotice(const QString &caption, const QString &text, MessageKind kind)
{
    Messages.append({caption, text, kind, false});
}

bool TFakePlatform::AskYesNo(const QString &, const QString &text)
{
    // The text is recorded before any answer is looked up, so a question still counts when nothing
    // is queued.
    Questions << text;
    if (OnQuestion)
        OnQuestion();
    if (YesNoAnswers.empty())
        return false;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

QString TFakePlatform::InputBox(const QString &, const QString &prompt, const QString &text)
{
    // The prompt is stored with its proposed text in brackets: prompt "Name" with text "a" is
    // recorded as "Name [a]".
    Prompts << prompt + QStringLiteral(" [") + text + QLatin1Char(']');
    if (InputAnswers.empty())
        return text;
    const QString answer = InputAnswers.front();
    InputAnswers.pop_front();
    // A queued null answer gives back the proposed text, the same result as an empty queue.
    return answer.isNull() ? text : answer;
}

bool TFakePlatform::InputQuery(const QString &, const QString &prompt, QString *text)
{
    Prompts << prompt + QStringLiteral(" [") + *text + QLatin1Char(']');
    // With no answer queued the proposal is confirmed as it stands.
    if (InputAnswers.empty())
        return true;
    const QString answer = InputAnswers.front();
    InputAnswers.pop_front();
    // A null answer cancels: false is returned and the caller's text stays as proposed.
    if (answer.isNull())
        return false;
    *text = answer;
    return true;
}

QStringList TFakePlatform::GetOpenFileNames(const QString &initialFolder, const QString &filter)
{
    // Folder and filter are recorded even when no answer is queued, so a test can check where the
    // dialog would have opened.
    OpenDialogFolders << initialFolder;
    OpenDialogFilters << filter;
    if (OpenFileAnswers.empty())
        return {};
    const QStringList answer = OpenFileAnswers.front();
    OpenFileAnswers.pop_front();
    return answer;
}

QString TFakePlatform::GetExistingDirectory(const QString &)
{
    if (DirectoryAnswers.empty())
        return {};
    const QString answer = DirectoryAnswers.front();
    DirectoryAnswers.pop_front();
    return answer;
}

void TFakePlatform::OpenFolder(const QString &folder, const TOpenFailed &failed)
{
    OpenedFolders << folder;
    // The folder is recorded either way; the failure callback runs only when a reason is set and a
    // callback was given.
    if (!OpenerFailure.isEmpty() && failed)
        failed(OpenerFailure);
}

void TFakePlatform::OpenUrl(const QString &url, const TOpenFailed &failed)
{
    OpenedUrls << url;
    if (!OpenerFailure.isEmpty() && failed)
        failed(OpenerFailure);
}
void TFakePlatform::PowerOff() { ++PowerOffs; }
void TFakePlatform::EndProgram() { ++ProgramEnds; }

void TFakePlatform::Pause(int milliseconds)
{
    Pauses << milliseconds;
    if (OnPause)
        OnPause(milliseconds);
    // The real wait is PauseScale ms whatever was asked, so Pause(5000) with PauseScale 10 sleeps
    // 10 ms, and with 0 or less it does not sleep.
    if (PauseScale > 0)
        QThread::msleep(static_cast<unsigned long>(PauseScale));
}

QStringList TFakePlatform::MessageTexts() const
{
    // Texts come in the order they were shown, notices included.
    QStringList texts;
    for (const Message &message : Messages)
        texts << message.Text;
    return texts;
}
