#include "OutputPlan.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "FileNameText.h"
#include "FuncObjects.h"
#include "InputList.h"
#include "Unit_ConfigInfo.h"

namespace {

QString WithoutTrailingSlash(const QString &folder)
{
    QString clean = folder;
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

// A folder's identity on its file system: the same folder under any spelling
// (a link, a bind mount) has the same one.
struct FolderId
{
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const FolderId &other) const { return Device == other.Device && Inode == other.Inode; }
};

size_t qHash(const FolderId &id, size_t seed = 0)
{
    return ::qHash(static_cast<quint64>(id.Device) * 1000003u ^ static_cast<quint64>(id.Inode), seed);
}

bool IdOfFolder(const QString &folder, FolderId *id)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    *id = {info.st_dev, info.st_ino};
    return true;
}

} // namespace

QString KeptTreeFolder(const QString &outputFolder, const QString &treeRoot, const QString &source)
{
    const QString root = WithoutTrailingSlash(treeRoot);
    const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
    if (!source.startsWith(prefix) || source.size() == prefix.size())
        return QString();
    const QString folder = QFileInfo(source).path();
    const QString output = WithoutTrailingSlash(outputFolder);
    if (folder.size() < prefix.size())
        return output;
    return output + QLatin1Char('/') + folder.mid(prefix.size());
}

RecOutputPlan PlanOutputs(const TInputList &list, const RecShard &shard, const QString &outputFolder,
                          const QString &treeRoot)
{
    const QString flatFolder = WithoutTrailingSlash(outputFolder);
    RecOutputPlan plan;
    auto folderOf = [&](const QString &source) {
        return treeRoot.isEmpty() ? flatFolder : KeptTreeFolder(outputFolder, treeRoot, source);
    };

    // Only the output folders of the shard's own files need their names
    // worked out, but in each of them every file of the list counts.
    QSet<QString> wanted;
    for (std::size_t i = static_cast<std::size_t>(shard.Index); i < list.Size(); i += static_cast<std::size_t>(shard.Count)) {
        const QString source = list.PathAt(i);
        const QString folder = folderOf(source);
        if (folder.isEmpty())
            plan.Refused.insert(source, QStringLiteral("not below the --keep-tree folder %1").arg(treeRoot));
        else
            wanted.insert(folder);
    }

    QHash<QString, QSet<QString>> taken;
    // A source that lies in an output folder holds its own name there: the
    // converter never writes over it, nor beside it under its base name. So
    // that a re-run finds the output where this run put it, the plan gives
    // such a source's output the next free name from the start, and never
    // takes the source for its own output.
    QHash<FolderId, QString> outputFolders;
    for (const QString &folder : std::as_const(wanted)) {
        FolderId id;
        if (IdOfFolder(folder, &id))
            outputFolders.insert(id, folder);
    }
    if (!outputFolders.isEmpty()) {
        QHash<QString, QString> outputFolderOf;  // by the source's folder; "" for none
        for (std::size_t i = 0; i < list.Size(); ++i) {
            const QString source = list.PathAt(i);
            if (!IsSupportedSourceType(source))
                continue;
            const QString sourceFolder = QFileInfo(source).path();
            auto known = outputFolderOf.constFind(sourceFolder);
            if (known == outputFolderOf.constEnd()) {
                FolderId id;
                known = outputFolderOf.insert(sourceFolder, IdOfFolder(sourceFolder, &id) ? outputFolders.value(id)
                                                                                         : QString());
            }
            if (!known->isEmpty())
                taken[*known].insert(FileFunc->GetFileNameNoExt(source).toLower());
        }
    }
    // The number each base name's next clash starts from: every lower one
    // is taken already, and a folder of a million files of one name must
    // not count up from 1 each time.
    QHash<QString, int> nextNumber;
    for (std::size_t i = 0; i < list.Size(); ++i) {
        const QString source = list.PathAt(i);
        if (!IsSupportedSourceType(source))
            continue;
        const QString folder = folderOf(source);
        if (folder.isEmpty() || !wanted.contains(folder))
            continue;
        QSet<QString> &names = taken[folder];
        const QString base = FileFunc->GetFileNameNoExt(source);
        QString name = base;
        if (names.contains(name.toLower())) {
            int &number = nextNumber[folder + QLatin1Char('/') + base.toLower()];
            do
                name = NumberedName(base, ++number);
            while (names.contains(name.toLower()));
        }
        names.insert(name.toLower());
        if (InShard(i, shard))
            plan.Outputs.insert(source, {folder, name});
    }
    return plan;
}
