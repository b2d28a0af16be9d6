// sonabrix-batch: converts media files from the command line, several at
// once, with the same choices and the same encoder as the window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QSet>

extern "C" {
#include <libavutil/log.h>
}

#include "BatchConverter.h"
#include "BatchOptions.h"
#include "FileNameText.h"
#include "FuncObjects.h"
#include "PlatformLayer.h"
#include "Report.h"
#include "TrackOptions.h"
#include "WorkerInput.h"

namespace {

volatile std::sig_atomic_t StopSignal = 0;

void OnStopSignal(int signal)
{
    StopSignal = signal;
}

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A closed terminal and a quit key end the batch as an interrupt does:
    // running encoders are ended and their partial outputs removed.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Names and values come from the user and from folders: their control
// characters are shown escaped, never sent to the terminal as they are. The
// program's own line ends stay.
QString EscapedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = EscapeControlCharacters(line);
    return lines.join(QLatin1Char('\n'));
}

// The command has no window: nothing waits for a person, and the console runner's
// pause after each output chunk, which paces the progress window, has
// nothing to pace.
class TBatchPlatform final : public TQuietPlatform
{
public:
    int MessageBox(const QString &caption, const QString &text, MessageKind kind) override
    {
        ShowNotice(caption, text, kind);
        return 1;
    }
    void ShowNotice(const QString &caption, const QString &text, MessageKind) override
    {
        std::fprintf(stderr, "%s: %s\n", EscapedLines(caption).toLocal8Bit().constData(),
                     EscapedLines(text).toLocal8Bit().constData());
    }
    void EndProgram() override { std::_Exit(1); }
};

void Print(std::FILE *stream, const QString &text)
{
    std::fputs(EscapedLines(text).toLocal8Bit().constData(), stream);
}

int RunBatch(int argc, char *argv[]);

} // namespace

int main(int argc, char *argv[])
{
    // No error ends the program from inside: a bad command line has been
    // answered with 2 already, so what arrives here is a failed run.
    try {
        return RunBatch(argc, argv);
    } catch (const std::exception &failure) {
        Print(stderr, QStringLiteral("sonabrix-batch: %1\n").arg(QString::fromUtf8(failure.what())));
    } catch (...) {
        Print(stderr, QStringLiteral("sonabrix-batch: an unexpected error ended the run\n"));
    }
    return 1;
}

namespace {

int RunBatch(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sonabrix-batch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SONABRIX_VERSION));
    av_log_set_level(AV_LOG_QUIET);
    SetPlatform(std::make_unique<TBatchPlatform>());
    CreateFuncObjects();

    RecBatchOptions options;
    QString error;
    QList<QByteArray> rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    if (!ParseBatchCommandLine(QCoreApplication::arguments(), &options, &error, rawArguments)) {
        Print(stderr, QStringLiteral("sonabrix-batch: %1\nTry 'sonabrix-batch --help' for more information.\n").arg(error));
        return 2;
    }
    if (!options.ListTracksFile.isEmpty()) {
        QStringList lines;
        if (!SoundTrackLines(options.ListTracksFile, &lines, &error)) {
            Print(stderr, QStringLiteral("sonabrix-batch: %1\n").arg(error));
            return 1;
        }
        Print(stdout, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return 0;
    }
    if (!QDir().mkpath(options.Choices.OutputFolder)) {
        Print(stderr, QStringLiteral("sonabrix-batch: the output folder %1 cannot be created\n").arg(options.Choices.OutputFolder));
        return 2;
    }
    InstallStopHandlers();
    const auto startTime = std::chrono::steady_clock::now();
    TBatchReport report;
    if (!options.DryRun && !options.Worker.ReportFile.isEmpty() && !report.Open(options.Worker.ReportFile, &error)) {
        Print(stderr, QStringLiteral("sonabrix-batch: %1\n").arg(error));
        return 2;
    }

    QList<RecSkippedFile> skipped;
    RecWorkerSources worker;
    if (options.Worker.UsesInputList()) {
        if (!GatherWorkerSources(options, &worker, &error)) {
            Print(stderr, QStringLiteral("sonabrix-batch: %1\n").arg(error));
            return 2;
        }
        skipped = worker.Skipped;
        options.Worker.Plan = worker.Plan;
    } else {
        worker.Sources = GatherSources(options, &skipped);
    }
    const QList<RecBatchSource> &sources = worker.Sources;
    int unreadable = 0;
    for (const RecSkippedFile &file : std::as_const(skipped)) {
        Print(stderr, QStringLiteral("sonabrix-batch: skipped %1: %2\n").arg(file.FileName, file.Reason));
        unreadable += file.Duplicate ? 0 : 1;
        if (report.IsOpen())
            report.Write(ReportLineOf(file));
    }
    for (const RecReportLine &line : std::as_const(worker.Existing)) {
        Print(stdout, QStringLiteral("exists    %1 -> %2\n").arg(line.File.SourceFile, line.File.OutputPath));
        if (report.IsOpen())
            report.Write(line);
    }

    TBatchConverter converter(options, sources);
    if (options.DryRun) {
        converter.PrintCommandLines();
        return converter.Results().isEmpty() && unreadable == 0 ? 0 : 1;
    }
    if (report.IsOpen())
        converter.SetResultHandler([&report](const RecFileResult &result) { report.Write(ReportLineOf(result)); });
    if (!sources.isEmpty())
        converter.Run([] { return StopSignal != 0; });

    int converted = 0, stopped = 0;
    QStringList failed;
    for (const RecFileResult &result : converter.Results()) {
        if (result.Outcome == TFileOutcome::Converted)
            ++converted;
        else if (result.Outcome == TFileOutcome::Stopped)
            ++stopped;
        else
            failed << QStringLiteral("  %1: %2\n").arg(result.SourceFile, result.Reason);
    }
    QString summary = QStringLiteral("Converted: %1\nFailed: %2\n").arg(converted).arg(failed.size()) + failed.join(QString());
    summary += QStringLiteral("Skipped: %1\n").arg(skipped.size());
    for (const RecSkippedFile &file : std::as_const(skipped))
        summary += QStringLiteral("  %1: %2\n").arg(file.FileName, file.Reason);
    if (options.Worker.SkipExisting)
        summary += QStringLiteral("Exists: %1\n").arg(worker.Existing.size());
    if (StopSignal != 0)
        summary += QStringLiteral("Stopped: %1 in conversion (partial output removed), %2 not started\n")
                       .arg(stopped)
                       .arg(converter.NotStarted());
    Print(stdout, summary);
    std::fflush(stdout);

    // A worker's slice of a list shorter than the number of workers may be
    // empty, and a re-run may find every output there: only an empty list
    // is a mistake.
    const bool listFlow = options.Worker.UsesInputList();
    if (StopSignal == 0 && (listFlow ? worker.ListedFiles == 0 : sources.isEmpty() && skipped.isEmpty()))
        Print(stderr, QStringLiteral("sonabrix-batch: no media files of the supported types were found\n"));
    const bool anything = listFlow ? worker.ListedFiles > 0 : !sources.isEmpty();
    const int status = StopSignal != 0 ? 128 + StopSignal : failed.isEmpty() && unreadable == 0 && anything ? 0 : 1;
    if (report.IsOpen()) {
        if (StopSignal != 0) {
            // Every file of the slice has its line: those never started too.
            QSet<QString> ended;
            for (const RecFileResult &result : converter.Results())
                ended.insert(result.SourceFile);
            for (const RecBatchSource &source : sources) {
                if (ended.contains(source.FileName))
                    continue;
                RecReportLine line;
                line.Result = RecReportLine::Status::Stopped;
                line.File.SourceFile = source.FileName;
                line.File.Reason = QStringLiteral("not started: the run was stopped");
                report.Write(line);
            }
        }
        RecReportSummary &total = report.Summary();
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        total.Worker = QStringLiteral("%1:%2").arg(QString::fromLocal8Bit(host)).arg(::getpid());
        total.Shard = ShardText(options.Worker.Shard);
        total.ElapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        total.ExitStatus = status;
        report.Write(total);
        if (report.LostLines())
            Print(stderr, QStringLiteral("sonabrix-batch: some lines could not be written to the report %1\n")
                              .arg(options.Worker.ReportFile));
    }
    return status;
}

} // namespace
