/*
 * Renders batch progress either as a live block redrawn in place with ANSI cursor controls or, off
 * a terminal, as one plain line per announcement. On a terminal Announce only queues lines; the
 * next Show moves the cursor up over the previous block, clears to the end of the screen, prints
 * the queued lines and then a fresh block of one line per running file and an overall bar.
 * m_liveLines counts the block's lines so the following Show knows how far to move up. Begin sets
 * the start time and totals that Show measures against.
 */
#include "BatchView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <QFileInfo>

#include "FileNameText.h"
#include "TextHelpers.h"

namespace {

void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

QString FileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString Clock(double seconds)
{
    // Negative seconds are shown as zero.
    return TextHelpers::SecondsToTimeText(static_cast<qint64>(std::max(0.0, seconds)));
}

int TerminalWidth(std::FILE *stream)
{
    // Falls back to 80 columns when the ioctl fails, as on a pipe, or reports 20 columns or fewer.
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 80;
}

// A live line longer than the terminal would wrap, and the display would
// no longer know how many lines to redraw.
QString Fit(const QString &line, int width)
{
    // A line of width characters or more is cut to width - 2 plus an ellipsis; for width 80 that
    // is 79 characters.
    return line.size() < width ? line : line.left(width - 2) + QStringLiteral("…");
}

} // namespace

TBatchView::TBatchView(std::FILE *stream, bool terminal)
    : m_stream(stream), m_terminal(terminal)
{
}

void TBatchView::Begin(int files, double seconds)
{
    m_startTime = std::chrono::steady_clock::now();
    m_total = files;
    m_totalSeconds = seconds;
}

void TBatchView::Announce(const QString &text)
{
    // File names and encoder lines reach the terminal with their control
    // characters escaped.
    const QString line = EscapeControlCharacters(text);
    if (m_terminal) {
        // On a terminal lines wait for the next Show, which prints them above the live block.
        m_announcements << line;
    } else {
        Print(m_stream, line + QLatin1Char('\n'));
        // Each line is flushed so a reader of a pipe or file sees it as the file ends.
        std::fflush(m_stream);
    }
}

void TBatchView::Show(const QList<RecRunningFile> &running, int finishedFiles, double finishedSeconds)
{
    if (!m_terminal)
        return;
    const int width = TerminalWidth(m_stream);
    QString text;
    // ESC[nA moves up over the old block and \r returns to the first column; ESC[J then clears to
    // the end of the screen.
    if (m_liveLines > 0)
        text += QStringLiteral("\x1b[%1A\r").arg(m_liveLines);
    text += QStringLiteral("\x1b[J");
    for (const QString &line : std::as_const(m_announcements))
        text += line + QLatin1Char('\n');
    m_announcements.clear();
    m_liveLines = 0;
    double runningSeconds = 0;
    for (const RecRunningFile &file : running) {
        // Done seconds are capped at the file's length, so a running file never counts past 100%.
        const double done = std::min(file.DoneSeconds, file.Seconds);
        runningSeconds += done;
        const int percent = file.Seconds > 0 ? static_cast<int>(100 * done / file.Seconds) : 0;
        text += Fit(QStringLiteral("%1% %2 -> %3")
                        .arg(percent, 3)
                        .arg(EscapeControlCharacters(FileNameOf(file.SourceFile)),
                             EscapeControlCharacters(FileNameOf(file.OutputPath))),
                    width)
            + QLatin1Char('\n');
        ++m_liveLines;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startTime).count();
    const double done = finishedSeconds + runningSeconds;
    // With no total the share is 0; it is capped at 1, giving an empty or full bar.
    const double share = m_totalSeconds > 0 ? std::min(1.0, done / m_totalSeconds) : 0;
    constexpr int BarWidth = 30;
    const int filled = static_cast<int>(share * BarWidth);
    // Time left scales elapsed time by remaining seconds per done second: 60 s elapsed with 100 of
    // 400 seconds done gives 180 s. Dashes show until progress exists and half a second has
    // passed.
    const QString left = done > 0 && elapsed > 0.5 ? Clock(elapsed * (m_totalSeconds - done) / done)
                                                   : QStringLiteral("--:--:--");
    text += Fit(QStringLiteral("[%1%2] %3/%4 files  elapsed %5  left %6")
                    .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('-')))
                    .arg(finishedFiles)
                    .arg(m_total)
                    .arg(Clock(elapsed), left),
                width)
        + QLatin1Char('\n');
    // The bar's line is counted too, so the next Show moves up over it as well.
    ++m_liveLines;
    Print(m_stream, text);
    std::fflush(m_stream);
}
