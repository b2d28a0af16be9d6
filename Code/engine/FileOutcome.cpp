/*
 * Turns what the runner saw of one encoder run into the file's single result. FinishConversion
 * first publishes a finished file whose final name was taken meanwhile under a free name. It then
 * chooses converted, stopped or failed, removes the partial output of any file not converted, and
 * logs each failure. The reservation of the job's output name is given back on every path.
 * IsPublishedOutput judges an output by its size, and IsWholeOutput also opens it with the media
 * library.
 */
#include "FileOutcome.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>

#include "AdvanceSystem.h"
#include "AvHandles.h"
#include "FuncObjects.h"
#include "PartialOutput.h"

namespace {

// Bounds the retries when each free name is taken again before the file can be published.
constexpr int PublishAttempts = 100;

QString PartialOf(const RecConversionJob &job, qint64 processId)
{
    return QFile::decodeName(
        QByteArray::fromStdString(PartialOutputPath(QFile::encodeName(job.OutputPath).toStdString(), processId)));
}

// Publishes the finished file that the encoder kept under its hidden name
// under the next free name; empty when it could not.
QString PublishUnderAFreeName(const RecConversionJob &job, qint64 processId, QString *problem)
{
    // The hidden name comes from the job's output path and the encoder's process id.
    const QString partial = PartialOf(job, processId);
    if (!QFileInfo::exists(partial)) {
        *problem = QStringLiteral("the finished file is gone");
        return {};
    }
    TFileFunc names;
    for (int attempt = 0; attempt < PublishAttempts; ++attempt) {
        // The name found is reserved; it is released right after the publish, whether or not the
        // publish succeeded.
        const QString name = names.GetUniqueFileName(job.OutputPath);
        const int failure = PublishFile(partial, name);
        ReleaseOutputName(name);
        if (failure == 0)
            return name;
        // EEXIST means another program took the name between the search and the publish, so the
        // next name is tried; any other error drops the finished file.
        if (failure != EEXIST) {
            *problem = QStringLiteral("cannot write '%1' (%2)").arg(name, QString::fromLocal8Bit(std::strerror(failure)));
            QFile::remove(partial);
            return {};
        }
    }
    *problem = QStringLiteral("no free output name could be found");
    QFile::remove(partial);
    return {};
}

QString FailureReason(const RecConversionJob &job, const RecRunReport &run)
{
    if (!run.Started)
        return QStringLiteral("the encoder could not be started: ") + EncoderStartFailure(job.EncoderPath, run.StartError);
    // An exit code above 128 is read as 128 plus a signal number: 137 gives signal 9.
    if (run.ExitCode > 128)
        // Its last line is then only a progress report.
        return QStringLiteral("the encoder was ended from outside by signal %1").arg(run.ExitCode - 128);
    if (!run.StatusReported)
        return QStringLiteral("the encoder ended without reporting the file's status (exit status %1)")
            .arg(run.ExitCode);
    const QString last = StrFunc->GetLastLine(run.Output);
    // Otherwise the encoder's last non-empty line serves as the reason.
    return last.isEmpty() ? QStringLiteral("the encoder ended with status %1").arg(run.ExitCode) : last;
}


} // namespace

RecRunReport RecRunReport::Of(const TConsoleRunner &runner, bool started, const QString &output)
{
    RecRunReport report;
    report.Started = started;
    report.ExitCode = runner.LastExitCode();
    report.StatusReported = runner.LastStatusReported();
    report.ProcessId = runner.LastProcessId();
    report.StartError = runner.LastError();
    report.Output = output;
    return report;
}

RecFileResult FinishConversion(const RecConversionJob &job, const RecRunReport &run, bool stopAsked)
{
    RecFileResult result;
    result.SourceFile = job.SourceFile;
    result.OutputPath = job.OutputPath;
    // StatusReported defaults to true, so Started must be checked as well.
    const bool reported = run.Started && run.StatusReported;
    if (reported && run.ExitCode == OutputNameTakenStatus) {
        QString problem;
        const QString used = PublishUnderAFreeName(job, run.ProcessId, &problem);
        if (!used.isEmpty()) {
            result.OutputPath = used;
            AppFunc->WriteLogOrReport(QStringLiteral("Output name taken meanwhile: ") + job.OutputPath
                                      + QStringLiteral(" -> written as ") + used);
        } else {
            result.Reason = problem;
        }
    }
    // An exit with OutputNameTakenStatus counts as success only when publishing found a name, so
    // that Reason stays empty.
    const bool succeeded = reported && (run.ExitCode == 0 || (run.ExitCode == OutputNameTakenStatus && result.Reason.isEmpty()));
    // Even a reported success needs a non-empty regular file at the final or republished path.
    if (succeeded && IsPublishedOutput(result.OutputPath)) {
        result.Outcome = TFileOutcome::Converted;
    } else {
        RemovePartialOutput(job.OutputPath, run.ProcessId);
        // A stop makes the file stopped when its encoder started or was never tried; a start that
        // failed with an error stays failed.
        if (stopAsked && (run.Started || run.StartError.isEmpty())) {
            result.Outcome = TFileOutcome::Stopped;
        } else {
            result.Outcome = TFileOutcome::Failed;
            if (result.Reason.isEmpty())
                result.Reason = succeeded ? QStringLiteral("the encoder reported success but left no output at ")
                        + result.OutputPath
                                          : FailureReason(job, run);
            AppFunc->WriteLogOrReport(QStringLiteral("Conversion failed: ") + job.SourceFile + QStringLiteral(" -> ")
                                      + result.Reason);
        }
    }
    ReleaseOutputName(job.OutputPath);
    return result;
}

bool IsPublishedOutput(const QString &path)
{
    const QFileInfo info(path);
    // An empty file does not count as output.
    return info.isFile() && info.size() > 0;
}

bool IsWholeOutput(const QString &path, double *seconds)
{
    if (!IsPublishedOutput(path))
        return false;
    InputFormatPtr input = OpenInputFormat(QFile::encodeName(path).constData());
    // A file the library cannot open, or whose streams it cannot read, is not whole.
    if (!input || avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    if (av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) < 0)
        return false;
    if (seconds)
        *seconds = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
    return true;
}
