#pragma once

#include <QList>
#include <QString>

#include "BatchOptions.h"
#include "Report.h"

// A worker's share of the inputs, ready for the converter.
struct RecWorkerSources
{
    QList<RecBatchSource> Sources;
    QList<RecSkippedFile> Skipped;
    // Sources whose output is already there, whole (with --skip-existing).
    QList<RecReportLine> Existing;
    // How many different files the whole list held, before slicing.
    qsizetype ListedFiles = 0;
    // Where the sources' outputs go.
    QHash<QString, RecPlannedOutput> Plan;
};

// Builds the sorted list of every input (the arguments, folders searched,
// and the --files-from list), takes the worker's slice, plans the outputs'
// names and probes the slice's files. False with *error when the list
// cannot be read.
bool GatherWorkerSources(const RecBatchOptions &options, RecWorkerSources *gathered, QString *error);
