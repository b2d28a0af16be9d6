#include "WorkerInput.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "FileOutcome.h"
#include "FuncObjects.h"
#include "InputList.h"
#include "OutputPlan.h"

namespace {

// Whether two paths name one file: the same, a link to it, or a hard link.
bool SameFile(const QString &a, const QString &b)
{
    struct stat first {}, second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

bool GatherWorkerSources(const RecBatchOptions &options, RecWorkerSources *gathered, QString *error)
{
    const RecWorkerOptions &worker = options.Worker;
    TInputList list;
    for (const QString &argument : options.Arguments) {
        if (QFileInfo(argument).isDir())
            list.AddFolder(argument, options.Recursive);
        else
            list.Add(argument);
    }
    if (!worker.FilesFrom.isEmpty() && !list.AddFromFile(worker.FilesFrom, worker.NullSeparated ? '\0' : '\n', error))
        return false;
    list.Finish();
    gathered->ListedFiles = static_cast<qsizetype>(list.Size());

    const RecShard shard = worker.Sharded ? worker.Shard : RecShard();
    const RecOutputPlan plan = PlanOutputs(list, shard, options.Choices.OutputFolder, worker.TreeRoot);

    // The slice's files go through the same checks and probe as files named
    // on the command line.
    RecBatchOptions slice = options;
    slice.Arguments.clear();
    for (std::size_t i = static_cast<std::size_t>(shard.Index); i < list.Size(); i += static_cast<std::size_t>(shard.Count)) {
        const QString source = list.PathAt(i);
        const auto refused = plan.Refused.constFind(source);
        if (refused != plan.Refused.constEnd())
            gathered->Skipped.append({source, refused.value()});
        else
            slice.Arguments << source;
    }
    QSet<QString> skippedFolders;
    for (const RecBatchSource &source : GatherSources(slice, &gathered->Skipped)) {
        const auto planned = plan.Outputs.constFind(source.FileName);
        if (planned != plan.Outputs.constEnd()) {
            gathered->Plan.insert(source.FileName, planned.value());
            const QString output = OutputPathOf(planned->Folder, planned->BaseName, options.Choices.OutputType);
            // The plan never names a source as its own output, but a link
            // can give the source a second name there.
            if (worker.SkipExisting && SameFile(output, source.FileName)) {
                gathered->Skipped.append(
                    {source.FileName, QStringLiteral("its output name %1 is this very file (a link to it)").arg(output)});
                continue;
            }
            double seconds = 0;
            if (worker.SkipExisting && IsWholeOutput(output, &seconds)) {
                RecReportLine line;
                line.File.SoundSeconds = seconds;
                line.File.SourceFile = source.FileName;
                line.File.OutputPath = output;
                line.Result = RecReportLine::Status::Exists;
                line.File.Bytes = QFileInfo(output).size();
                gathered->Existing.append(line);
                skippedFolders.insert(QFileInfo(output).absolutePath());
                continue;
            }
        }
        gathered->Sources.append(source);
    }
    // A rerun that finds every output there never chooses a name, which is
    // what clears a folder of what killed runs left: it clears the folders
    // it skips into itself.
    for (const QString &folder : std::as_const(skippedFolders))
        RemoveForsakenOutputs(folder);
    return true;
}
