/*
 * Drives a batch conversion: the sources become entries of the conversion queue, the queue runs
 * them through a resident encoder dispatcher with the given number of jobs, and each ended file
 * turns into a result and a line for the view. Lines wait in a map keyed by each file's place in
 * the order given and are let out only when every earlier file has ended, so output follows that
 * order although files start longest first. Run and PrintCommandLines each fill the queue
 * themselves, and Run sorts the collected results back into the given order at its end.
 */
#include "BatchConverter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "AppErrors.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "ResidentDispatcher.h"

namespace {

// Writes the text as local 8-bit bytes with fwrite; the caller adds any newline and flush.
void Print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

// The view draws live lines only when standard output is a terminal, since isatty answers 1 only
// then.
TBatchConverter::TBatchConverter(const RecBatchOptions &options, QList<RecBatchSource> sources)
    : m_options(options), m_sources(std::move(sources)), m_queue(AppFunc->GetAppPath()),
      m_view(stdout, ::isatty(STDOUT_FILENO) == 1)
{
}

TBatchConverter::~TBatchConverter() = default;

// Choices and lengths are indexed like m_sources. A source whose choices are refused or throw
// keeps default choices and length 0 but is still added. Example: lengths 30, 90, 90 with
// longestFirst give the order 1, 2, 0.
void TBatchConverter::FillQueue(bool longestFirst, double *totalSeconds)
{
    QList<RecConversionChoices> choices(m_sources.size());
    QList<double> lengths(m_sources.size(), 0.0);
    *totalSeconds = 0;
    for (int i = 0; i < m_sources.size(); ++i) {
        // A segment that cannot be read counts no seconds here; the queue
        // refuses its file with the reason.
        try {
            if (ChoicesForSource(m_options, m_sources[i], &choices[i]))
                lengths[i] = SegmentLengthFor(choices[i]).toDouble();
        } catch (const EAppError &) {
        }
        *totalSeconds += lengths[i];
    }
    // The sort only permutes these indices, so the first argument of Add is each file's index in
    // m_sources, later used as the place of its line.
    QList<int> order(m_sources.size());
    std::iota(order.begin(), order.end(), 0);
    // The longest conversions start first: a long file started last would
    // run alone at the end while the other jobs stand idle. Equal lengths
    // keep the order given.
    if (longestFirst)
        std::stable_sort(order.begin(), order.end(), [&lengths](int a, int b) { return lengths[a] > lengths[b]; });
    // Each file carries its place in the order given.
    for (const int given : std::as_const(order))
        m_queue.Add(given, m_sources[given].FileName, choices[given]);
}

void TBatchConverter::Run(const std::function<bool()> &stopRequested)
{
    double totalSeconds = 0;
    // The total is summed before the view begins, so the bar and the time left have their full
    // measure from the first redraw.
    FillQueue(true, &totalSeconds);
    m_view.Begin(m_queue.Waiting(), totalSeconds);
    // Only the third event is set; the two others stay null.
    m_queue.SetEvents({nullptr, nullptr, [this](const RecQueuedFile &file, const RecFileResult &result) {
                           FileEnded(file, result);
                       }});
    // The dispatcher calls this to redraw the live block with the files now running.
    const auto showRunning = [this](const std::vector<const RecQueuedFile *> &files) {
        QList<RecRunningFile> running;
        for (const RecQueuedFile *file : files)
            running.append({file->SourceFile, file->Formed.OutputPath, file->DoneSeconds, file->Seconds});
        m_view.Show(running, m_results.size(), m_doneSeconds);
    };
    TResidentEncoderDispatcher dispatcher(m_options.Jobs, stopRequested, showRunning);
    m_queue.Run(dispatcher);
    // After a stop, lines may still wait for an earlier file that never ended; they go to the view
    // here, so the final Show prints them above the bar.
    FlushAnnouncements();
    // An empty running list leaves only the overall bar in the live block.
    m_view.Show({}, m_results.size(), m_doneSeconds);
    // The results, as the lines, follow the order given.
    QHash<QString, int> given;
    for (int i = 0; i < m_sources.size(); ++i)
        given.insert(m_sources[i].FileName, i);
    // A result whose source name is not among the sources sorts as index 0, the default of
    // QHash::value.
    std::stable_sort(m_results.begin(), m_results.end(), [&given](const RecFileResult &a, const RecFileResult &b) {
        return given.value(a.SourceFile) < given.value(b.SourceFile);
    });
}

// Runs on the queue's end event for each file. m_doneSeconds grows by the file's full seconds
// whatever the outcome, so stopped and failed files count as done on the bar.
void TBatchConverter::FileEnded(const RecQueuedFile &file, const RecFileResult &result)
{
    // Of a file with several sound tracks the line names the one taken.
    const QString &track = file.Choices.SoundTrackNote;
    switch (result.Outcome) {
    case TFileOutcome::Converted:
        // The track note follows the output path with no separator; a sound outcome, when present,
        // follows in parentheses.
        Announce(file.Tag, QStringLiteral("converted %1 -> %2%3").arg(file.SourceFile, result.OutputPath, track)
                               + (result.SoundOutcome.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(result.SoundOutcome)));
        break;
    case TFileOutcome::Stopped:
        Announce(file.Tag, QStringLiteral("stopped   %1%2").arg(file.SourceFile, track));
        break;
    case TFileOutcome::Failed:
        Announce(file.Tag, QStringLiteral("failed    %1%2: %3").arg(file.SourceFile, track, result.Reason));
        break;
    }
    m_doneSeconds += file.Seconds;
    m_results.append(result);
    if (m_onResult)
        m_onResult(result);
}

// Fills the queue in the given order; a formed file prints its command line on standard output,
// and a refused one records a result and prints its reason on standard error.
void TBatchConverter::PrintCommandLines()
{
    double totalSeconds = 0;
    FillQueue(false, &totalSeconds);
    m_queue.FormEach([this](const RecQueuedFile &file, const QString &refusal) {
        if (refusal.isEmpty()) {
            Print(stdout, EscapeControlCharacters(file.Formed.CommandLine) + QLatin1Char('\n'));
            return;
        }
        // For a refusal the result recorded is the last of the queue's results at this point.
        const RecFileResult &result = m_queue.Results().constLast();
        m_results.append(result);
        if (m_onResult)
            m_onResult(result);
        Print(stderr,
              EscapeControlCharacters(QStringLiteral("sonabrix-batch: %1: %2").arg(file.SourceFile, refusal)) + QLatin1Char('\n'));
    });
    // Only stdout is flushed; the C standard never makes stderr fully buffered.
    std::fflush(stdout);
}

// A line waits in m_heldLines until the one for m_nextLine arrives; then that line and each
// consecutive one after it are shown. Example: lines for 2 then 0 arrive; 0 shows at once,
// m_nextLine becomes 1, and 2 waits until 1 arrives. A second line for the same place replaces the
// first.
void TBatchConverter::Announce(int givenOrder, const QString &line)
{
    m_heldLines[givenOrder] = line;
    while (!m_heldLines.empty() && m_heldLines.begin()->first == m_nextLine) {
        m_view.Announce(m_heldLines.begin()->second);
        m_heldLines.erase(m_heldLines.begin());
        ++m_nextLine;
    }
}

// Held lines are shown in key order, passing over the places of files that never ended.
void TBatchConverter::FlushAnnouncements()
{
    for (const auto &held : m_heldLines)
        m_view.Announce(held.second);
    m_heldLines.clear();
}
