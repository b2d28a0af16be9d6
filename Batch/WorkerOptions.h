#pragma once

#include <QByteArray>
#include <QCommandLineOption>
#include <QHash>
#include <QList>
#include <QString>

#include "Shard.h"

class QCommandLineParser;

// Where a worker's source goes: the folder (without a trailing "/") and the
// base name of its output.
struct RecPlannedOutput
{
    QString Folder;
    QString BaseName;
};

// What makes sonabrix-batch one worker among many: where its list comes
// from, which slice of it is its own, where the outputs go and where it
// reports.
struct RecWorkerOptions
{
    // A file that lists the inputs, "-" for standard input; empty for none.
    QString FilesFrom;
    // The list's paths end with NUL instead of a line end.
    bool NullSeparated = false;
    bool Sharded = false;
    RecShard Shard;
    // Outputs keep the sources' folders below this one; empty for none.
    QString TreeRoot;
    bool SkipExisting = false;
    QString ReportFile;
    // The planned outputs of the worker's sources, by source path.
    QHash<QString, RecPlannedOutput> Plan;

    // The inputs are then one sorted list, sliced and named the same way by
    // every worker, rather than the arguments in the order given.
    bool UsesInputList() const { return !FilesFrom.isEmpty() || Sharded || !TreeRoot.isEmpty() || SkipExisting; }
};

QList<QCommandLineOption> WorkerCommandLineOptions();
// Reads the worker's options from a parsed command line; false with *error
// for a bad value.
bool ReadWorkerOptions(const QCommandLineParser &parser, RecWorkerOptions *options, QString *error);

// Why an option's value cannot be used: it came from an argument whose bytes
// are not UTF-8, and reached the program with them replaced, so that as a
// path it would name another file or folder. "" when every value is sound.
// The raw arguments are the bytes the program was given.
QString UndecodableValueProblem(const QCommandLineParser &parser, const QList<QByteArray> &rawArguments);
