/*
 * Declares the options that make a run one worker among several, checks them into a
 * RecWorkerOptions, and detects option values damaged by arguments that are not UTF-8.
 * ReadWorkerOptions checks each option in turn and stops at the first error, so fields read before
 * that error stay set. UndecodableValueProblem compares the parsed option values with the raw argv
 * bytes.
 */
#include "WorkerOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "FileNameText.h"

QList<QCommandLineOption> WorkerCommandLineOptions()
{
    return {
        {QStringLiteral("files-from"),
         QStringLiteral("Also convert the files listed in FILE, one path a line (\"-\" reads standard input)."),
         QStringLiteral("FILE")},
        {QStringLiteral("null"), QStringLiteral("The paths of --files-from end with a NUL byte, not a line end.")},
        {QStringLiteral("shard"),
         QStringLiteral("Convert only slice K of N (K from 0): every N-th file of the sorted list, from the K-th."),
         QStringLiteral("K/N")},
        {QStringLiteral("keep-tree"),
         QStringLiteral("Put each output at its source's place below ROOT, under the output folder."),
         QStringLiteral("ROOT")},
        {QStringLiteral("skip-existing"),
         QStringLiteral("Do not convert a file whose output is already there, whole; report it \"exists\".")},
        {QStringLiteral("report"),
         QStringLiteral("Append one JSON line per file, and a summary line, to FILE (shared by several workers)."),
         QStringLiteral("FILE")},
    };
}

bool ReadWorkerOptions(const QCommandLineParser &parser, RecWorkerOptions *options, QString *error)
{
    if (parser.isSet(QStringLiteral("files-from"))) {
        options->FilesFrom = parser.value(QStringLiteral("files-from"));
        if (options->FilesFrom.isEmpty()) {
            *error = QStringLiteral("--files-from needs a file, or - for standard input");
            return false;
        }
    }
    options->NullSeparated = parser.isSet(QStringLiteral("null"));
    // --null only changes how the --files-from list is split, so it is refused without that
    // option; this check relies on FilesFrom having been read above.
    if (options->NullSeparated && options->FilesFrom.isEmpty()) {
        *error = QStringLiteral("--null describes the list of --files-from, which is not given");
        return false;
    }
    options->Sharded = parser.isSet(QStringLiteral("shard"));
    // ParseShard fills *error with the allowed form itself, so nothing is added here.
    if (options->Sharded && !ParseShard(parser.value(QStringLiteral("shard")), &options->Shard, error))
        return false;
    if (parser.isSet(QStringLiteral("keep-tree"))) {
        const QString root = parser.value(QStringLiteral("keep-tree"));
        if (root.isEmpty() || !QFileInfo(root).isDir()) {
            *error = QStringLiteral("--keep-tree needs an existing folder: '%1' is none").arg(root);
            return false;
        }
        // Stored absolute and cleaned, so that "music/./rock/" given while in /data becomes
        // "/data/music/rock" and compares the same way as other absolute paths.
        options->TreeRoot = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    }
    options->SkipExisting = parser.isSet(QStringLiteral("skip-existing"));
    if (parser.isSet(QStringLiteral("report"))) {
        options->ReportFile = parser.value(QStringLiteral("report"));
        if (options->ReportFile.isEmpty()) {
            *error = QStringLiteral("--report needs a file");
            return false;
        }
    }
    return true;
}

QString UndecodableValueProblem(const QCommandLineParser &parser, const QList<QByteArray> &rawArguments)
{
    QList<QByteArray> undecodable;
    // Only arguments that fail the UTF-8 check can have lost bytes; when none fail, no value can
    // be damaged and the scan of option values is skipped.
    for (const QByteArray &argument : rawArguments)
        if (!IsValidUtf8(argument))
            undecodable << argument;
    if (undecodable.isEmpty())
        return {};
    // A value with a replacement character that an undecodable argument
    // ends with came from it, whether given as "--name VALUE", "--name=VALUE"
    // or "-nVALUE". A value with a real U+FFFD, written as UTF-8, is sound.
    for (const QString &name : parser.optionNames()) {
        for (const QString &value : parser.values(name)) {
            // A value without a replacement character cannot come from a lossy decode, so it is
            // passed over.
            if (!value.contains(QChar::ReplacementCharacter))
                continue;
            for (const QByteArray &argument : std::as_const(undecodable)) {
                // The raw argument, decoded again, ends with the value as parsed, whatever text
                // comes before it: for "--out=" followed by bad bytes, the value is the part after
                // "=". The first match is reported, written with "-" for a one-letter name and
                // "--" otherwise.
                if (QString::fromLocal8Bit(argument).endsWith(value))
                    return QStringLiteral("the value of %1%2 is not valid UTF-8 (%3): it cannot be used as it stands")
                        .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name,
                             BytesForDisplay(argument));
            }
        }
    }
    return {};
}
