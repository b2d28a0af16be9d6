#pragma once

#include <QHash>
#include <QString>

#include "Shard.h"
#include "WorkerOptions.h"

class TInputList;

// The names of a worker's outputs, chosen from the whole shared list rather
// than from what lies in the output folder at the moment, so that every
// worker gives every source the same name, and a re-run finds what an
// earlier run wrote. With a tree root, each source's output goes to its
// folder's place under the output folder; without one, all go into the
// output folder. Within one output folder the sources of the list take
// their names in list order: the first the source's base name, a later one
// that would clash with it (the file system's names compared without case,
// as the window does) the next free "_1", "_2", ...
struct RecOutputPlan
{
    // Keyed by the source path as PathAt gives it; the shard's files only.
    QHash<QString, RecPlannedOutput> Outputs;
    // Shard files outside the tree root, with the reason.
    QHash<QString, QString> Refused;
};

// Plans the outputs of the shard's entries of a finished list. Only
// entries of the supported types take part in the naming. An empty tree
// root puts every output into the output folder.
RecOutputPlan PlanOutputs(const TInputList &list, const RecShard &shard, const QString &outputFolder,
                          const QString &treeRoot);

// The output folder of a source under the tree root, or an empty text when
// the source does not lie below the root.
QString KeptTreeFolder(const QString &outputFolder, const QString &treeRoot, const QString &source);
