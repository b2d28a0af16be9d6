#include "FuncObjects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

#include "AppErrors.h"
#include "FileNameText.h"
#include "IniFiles32.h"
#include "OutputTypes.h"
#include "PartialOutput.h"
#include "PlatformLayer.h"
#include "ProcessTable.h"

TAppFunc *AppFunc = nullptr;
TSysFunc *SysFunc = nullptr;
TStrFunc *StrFunc = nullptr;
TFileFunc *FileFunc = nullptr;

namespace {

// The size past which log.txt is renamed to log.txt.1.
constexpr qint64 LongestLog = 1024 * 1024;

QString &AppPathOverride()
{
    static QString folder;
    return folder;
}

QString &InstalledProgramFolder()
{
#ifdef SONABRIX_INSTALLED_PROGRAM_DIR
    static QString folder = QStringLiteral(SONABRIX_INSTALLED_PROGRAM_DIR);
#else
    static QString folder;
#endif
    return folder;
}

QString WithTrailingSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// The installed program folder belongs to the package manager: even a user
// who may write there (root) keeps the log and settings in the data folder,
// so that removing or upgrading the package never touches them.
bool ProgramFolderHoldsData(const QString &programFolder)
{
    const QString installed = InstalledProgramFolder();
    if (!installed.isEmpty()
        && QFileInfo(WithTrailingSlash(installed)).canonicalFilePath() == QFileInfo(programFolder).canonicalFilePath())
        return false;
    return ::access(QFile::encodeName(programFolder).constData(), W_OK) == 0;
}

// Copies the settings files that ship in the program folder into a new
// Config/ of the data folder; files already there are kept as they are.
void SeedConfigFolder(const QString &programFolder, const QString &dataFolder)
{
    const QDir shipped(programFolder + QStringLiteral("Config"));
    const QString target = dataFolder + QStringLiteral("Config/");
    for (const QFileInfo &entry : shipped.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!QFileInfo::exists(target + entry.fileName()))
            QFile::copy(entry.filePath(), target + entry.fileName());
    }
}

// The service objects are never freed before the process ends; a fresh set
// replaces the old one, which stays owned here so nothing dangles or leaks.
template <typename T>
void Replace(T *&global)
{
    static std::unique_ptr<T> owner;
    owner = std::make_unique<T>();
    global = owner.get();
}

QString FileNamePart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The locale's long time format without the time zone, which a log line
// has no use for.
QString TimeWithSeconds(const QTime &time)
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(time, format.trimmed());
}

// A log that has passed its size becomes the one old copy, and a new log
// begins: the log never grows without bound.
void RotateLog(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || info.st_size <= LongestLog)
        return;
    ::rename(name.constData(), (name + ".1").constData());
}

} // namespace

void CreateFuncObjects()
{
    Replace(AppFunc);
    Replace(SysFunc);
    Replace(StrFunc);
    Replace(FileFunc);
    TIniFile32::SetLog([](const QString &message) { AppFunc->WriteLog(message); });
}

QString FileExtension(const QString &path)
{
    const QString name = FileNamePart(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

void TAppFunc::SetAppPathOverride(const QString &folder)
{
    AppPathOverride() = folder;
}

void TAppFunc::SetInstalledProgramFolder(const QString &folder)
{
    InstalledProgramFolder() = folder;
}

QString TAppFunc::DataPathFor(const QString &programFolder)
{
    const QString program = WithTrailingSlash(programFolder);
    if (ProgramFolderHoldsData(program))
        return program;
    const QString data = WithTrailingSlash(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/sonabrix"));
    if (!QFileInfo::exists(data + QStringLiteral("Config"))) {
        if (!QDir().mkpath(data + QStringLiteral("Config")))
            throw EFileError(QStringLiteral("Cannot create the settings folder \"%1Config\".").arg(data));
        SeedConfigFolder(program, data);
    }
    return data;
}

QString TAppFunc::GetDataPath() const
{
    return DataPathFor(GetAppPath());
}

QString TAppFunc::GetAppPath() const
{
    QString folder = AppPathOverride().isEmpty() ? QCoreApplication::applicationDirPath() : AppPathOverride();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void TAppFunc::WriteLog(const QString &message) const
{
    const QString path = GetDataPath() + QStringLiteral("log.txt");
    RotateLog(path);
    const QDateTime now = QDateTime::currentDateTime();
    // A name's control characters would break the line or, shown in a
    // terminal, act on it: they are written escaped.
    const QString line = QStringLiteral("Vexlo Soft ") + QLocale::system().toString(now.date(), QLocale::ShortFormat)
        + QLatin1Char(' ') + TimeWithSeconds(now.time()) + QLatin1Char('|') + EscapeControlCharacters(message)
        + QStringLiteral("\r\n");
    const QByteArray bytes = line.toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush())
        throw EFileError(QStringLiteral("Cannot write the log \"%1\". %2").arg(path, file.errorString()));
}

namespace {

std::atomic<bool> &LogFailureReported()
{
    static std::atomic<bool> reported{false};
    return reported;
}

} // namespace

bool TAppFunc::WriteLogOrReport(const QString &message) const
{
    try {
        WriteLog(message);
        return true;
    } catch (const EAppError &failure) {
        // Told once, never asked: the conversion it reports on goes on.
        if (!LogFailureReported().exchange(true))
            Platform().ShowNotice(QCoreApplication::applicationName(),
                                  failure.Message() + QStringLiteral("\nThe conversion goes on without the log."),
                                  TPlatformLayer::MessageKind::Warning);
        return false;
    }
}

void TAppFunc::ResetLogReport()
{
    LogFailureReported() = false;
}

QString TStrFunc::GetLastPart(const QString &text, const QString &delimiter) const
{
    if (delimiter.isEmpty())
        return text;
    QString rest = text;
    for (int found = rest.indexOf(delimiter); found >= 0; found = rest.indexOf(delimiter))
        rest.remove(0, found + 1);
    return rest;
}

QString TStrFunc::GetLastLine(const QString &text) const
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->trimmed();
    return {};
}

QString TFileFunc::GetFilePath(const QString &path) const
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TFileFunc::GetFileNameNoExt(const QString &path) const
{
    const QString name = FileNamePart(path);
    const QString extension = TStrFunc().GetLastPart(name, QStringLiteral("."));
    const int count = name.size() - extension.size() - 1;
    return count <= 0 ? QString() : name.left(count);
}

QStringList TFileFunc::GetFileList(const QString &folder, const QString &extensionFilter) const
{
    QStringList paths;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (!extensionFilter.isEmpty() && FileExtension(name) != extensionFilter)
            continue;
        paths << folder + name;
    }
    return paths;
}

QString TFileFunc::GetUniqueFileName(const QString &path)
{
    OriginalName = GetFileNameNoExt(path);
    return MakeUniqueFileName(path);
}

namespace {

enum class Reservation { Made, Taken, Impossible };

// The reservations this process holds, by path, with the identity of the
// file it created: only that very file is ever removed again. The file stays
// open, locked, for as long as the name is held: a program ended by force
// loses its locks with its life, and its reservations can be told from live
// ones by that.
struct HeldReservation
{
    dev_t Device = 0;
    ino_t Inode = 0;
    int Fd = -1;
};

std::mutex &ReservationLock()
{
    static std::mutex lock;
    return lock;
}

QHash<QString, HeldReservation> &HeldReservations()
{
    static QHash<QString, HeldReservation> held;
    return held;
}

QString ReservationFileOf(const QString &path)
{
    return QFile::decodeName(QByteArray::fromStdString(ReservationPath(QFile::encodeName(path).toStdString())));
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the reservation file in place where the file system keeps no
// hard links: exclusively, then locked. Another program that found the file
// before it was locked takes it for a forsaken one and removes it: the name
// is then not ours either.
Reservation ReserveInPlace(const QByteArray &name, int *fdOut, struct stat *created)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Reservation::Taken : Reservation::Impossible;
    const bool lockRefused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    struct stat named {};
    ::fstat(fd, created);
    if (lockRefused || ::lstat(name.constData(), &named) != 0 || !SameFile(*created, named)) {
        ::close(fd);
        return Reservation::Taken;
    }
    *fdOut = fd;
    return Reservation::Made;
}

// Makes the reservation file under a name of this process's own, locks it,
// and only then links it under the reservation's name: another program's
// search never finds it unlocked, so never takes it for a forsaken one. A
// file system without locks leaves it unlocked, as a plain exclusive file.
Reservation ReserveLocked(const QByteArray &name, int *fdOut, struct stat *created)
{
    static std::atomic<unsigned> made{0};
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? name.left(slash + 1) : QByteArray();
    int fd = -1;
    QByteArray staging;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // A short name, whatever the length of the reserved one.
        staging = folder + ".reserving." + QByteArray::number(::getpid()) + '.' + QByteArray::number(made++);
        fd = ::open(staging.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return Reservation::Impossible;
    }
    if (fd < 0)
        return Reservation::Impossible;
    ::flock(fd, LOCK_EX | LOCK_NB);
    const int linked = ::link(staging.constData(), name.constData()) == 0 ? 0 : errno;
    ::unlink(staging.constData());
    if (linked == EPERM || linked == EOPNOTSUPP || linked == ENOSYS || linked == EMLINK) {
        ::close(fd);
        return ReserveInPlace(name, fdOut, created);
    }
    if (linked != 0) {
        ::close(fd);
        return linked == EEXIST ? Reservation::Taken : Reservation::Impossible;
    }
    ::fstat(fd, created);
    *fdOut = fd;
    return Reservation::Made;
}

// Creates the hidden reservation file beside the name, only if none exists
// and no file stands under the name itself, so that two jobs (or two
// programs) choosing a name at the same moment never share one. The final
// name itself is never created: a program ended by force leaves nothing
// there.
Reservation ReserveFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(ReservationFileOf(path));
    int fd = -1;
    struct stat created {};
    const Reservation made = ReserveLocked(name, &fd, &created);
    if (made != Reservation::Made)
        return made;
    // A file that appeared under the name after the folder was listed.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        ::unlink(name.constData());
        ::close(fd);
        return Reservation::Taken;
    }
    const std::lock_guard<std::mutex> lock(ReservationLock());
    HeldReservations().insert(path, {created.st_dev, created.st_ino, fd});
    return Reservation::Made;
}

// Removes a file that nobody holds locked: a partial output whose encoder
// is gone. Only a regular file, the very one that was opened, is removed.
void RemoveUnlockedFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    // A shared lock is refused while the encoder holds its own; unlike an
    // exclusive one, it needs no file opened for writing over NFS.
    struct stat opened {}, named {};
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
        && ::lstat(name.constData(), &named) == 0 && SameFile(opened, named))
        ::unlink(name.constData());
    ::close(fd);
}

// The partial outputs (".NAME.PID.part") that encoders started for a
// forsaken reservation's name (".NAME.reserved") left behind when they were
// ended with their program. Called while the reservation still stands,
// locked by this process: no program can start a new encoder on the name
// meanwhile, so each such file is a dead encoder's, or a live one's that
// holds it locked and keeps it.
void RemoveForsakenPartials(const QString &reservationFile, const QStringList &entries)
{
    const QString reservation = FileNamePart(reservationFile);
    const QString stem = reservation.left(reservation.size() - int(qstrlen(ReservationSuffix))) + QLatin1Char('.');
    const QString suffix = QLatin1String(PartialSuffix);
    for (const QString &entry : entries) {
        const QString name = FileNamePart(entry);
        if (name.size() <= stem.size() + suffix.size() || !name.startsWith(stem) || !name.endsWith(suffix))
            continue;
        const QStringView processId = QStringView(name).mid(stem.size(), name.size() - stem.size() - suffix.size());
        if (std::all_of(processId.begin(), processId.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            RemoveUnlockedFile(entry);
    }
}

// Removes a reservation file that no running program holds (its owner was
// ended by force), and the partial outputs left with it; true when it is
// gone. A held one stays, and so does one that cannot be opened or locked.
bool RemoveForsakenReservation(const QString &reservationFile, const QStringList &entries)
{
    const QByteArray name = QFile::encodeName(reservationFile);
    // This process's own reservations are not even opened: where locks are
    // kept per process (NFS) a second lock of ours would be granted, and
    // closing it would drop the one that holds the name.
    struct stat entry {};
    if (::lstat(name.constData(), &entry) != 0)
        return false;
    {
        const std::lock_guard<std::mutex> lock(ReservationLock());
        for (const HeldReservation &held : std::as_const(HeldReservations()))
            if (held.Device == entry.st_dev && held.Inode == entry.st_ino)
                return false;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat opened {}, named {};
    bool forsaken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
                    && ::lstat(name.constData(), &named) == 0 && SameFile(opened, named);
    if (forsaken) {
        RemoveForsakenPartials(reservationFile, entries);
        forsaken = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return forsaken;
}

// The hidden stem (".NAME") of an encoder's partial output for one of our
// outputs (".NAME.PID.part"), or empty for any other entry: NAME ends with
// an output type's extension, or with the digest a long name is cut to.
QString PartialOutputStem(const QString &name)
{
    const QString suffix = QLatin1String(PartialSuffix);
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(suffix))
        return {};
    const QStringView body = QStringView(name).left(name.size() - suffix.size());
    const qsizetype dot = body.lastIndexOf(QLatin1Char('.'));
    if (dot <= 1 || dot + 1 == body.size())
        return {};
    const QStringView processId = body.mid(dot + 1);
    if (!std::all_of(processId.begin(), processId.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return {};
    const QStringView stem = body.left(dot);
    static const QRegularExpression digestEnd(QStringLiteral("~[0-9a-f]{16}$"));
    bool ours = digestEnd.match(stem.toString()).hasMatch();
    for (const RecOutputType &type : OutputTypeTable)
        ours = ours || stem.endsWith(QLatin1String(type.Extension));
    return ours ? stem.toString() : QString();
}

// Removes a partial output that no reservation covers and no encoder holds;
// true when it is gone. Such a file is left when an encoder outlived its
// program, whose forsaken reservation another run removed while the encoder
// still held the file. Beside a reservation the file stays: its program may
// be publishing a finished file the encoder kept, or its encoder be creating
// the file; that reservation's own fate decides.
bool RemoveUncoveredPartial(const QString &entry)
{
    const QString stem = PartialOutputStem(FileNamePart(entry));
    if (stem.isEmpty())
        return false;
    const QString reservation =
        entry.left(entry.size() - FileNamePart(entry).size()) + stem + QLatin1String(ReservationSuffix);
    struct stat info {};
    if (::lstat(QFile::encodeName(reservation).constData(), &info) == 0 || errno != ENOENT)
        return false;
    RemoveUnlockedFile(entry);
    return !QFileInfo::exists(entry);
}

// Removes an entry of a folder that a program or encoder ended by force left
// behind (a forsaken reservation with its partial outputs, or a partial
// output that nothing covers); true when it is gone.
bool RemoveIfForsaken(const QString &entry, const QStringList &listed)
{
    const QString name = FileNamePart(entry);
    const QString suffix = QLatin1String(ReservationSuffix);
    if (name.size() > 1 + suffix.size() && name.startsWith(QLatin1Char('.')) && name.endsWith(suffix))
        return RemoveForsakenReservation(entry, listed);
    return RemoveUncoveredPartial(entry);
}

// The name an entry of a folder holds: a reservation file holds the name it
// reserves.
QString HeldName(const QString &entry)
{
    const QString name = FileNamePart(entry);
    const QString suffix = QLatin1String(ReservationSuffix);
    if (name.size() > 1 + suffix.size() && name.startsWith(QLatin1Char('.')) && name.endsWith(suffix))
        return name.mid(1, name.size() - 1 - suffix.size());
    return name;
}

} // namespace

void ReleaseOutputName(const QString &path)
{
    HeldReservation held;
    {
        const std::lock_guard<std::mutex> lock(ReservationLock());
        const auto found = HeldReservations().constFind(path);
        if (found == HeldReservations().constEnd())
            return;
        held = *found;
        HeldReservations().erase(found);
    }
    const QByteArray name = QFile::encodeName(ReservationFileOf(path));
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && info.st_dev == held.Device && info.st_ino == held.Inode)
        ::unlink(name.constData());
    // Unlocked only once the file is gone: nobody takes it for forsaken.
    ::close(held.Fd);
}

void RemoveForsakenOutputs(const QString &folder)
{
    const QString listedFolder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QStringList listed = TFileFunc().GetFileList(listedFolder, QString());
    for (const QString &entry : listed)
        RemoveIfForsaken(entry, listed);
}

bool HoldsOutputName(const QString &path)
{
    const std::lock_guard<std::mutex> lock(ReservationLock());
    return HeldReservations().contains(path);
}

int PublishFile(const QString &from, const QString &to)
{
    return PublishWithoutReplacing(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

QString TFileFunc::MakeUniqueFileName(const QString &path) const
{
    const QString folder = GetFilePath(path);
    const QString extension = FileExtension(path);
    const QStringList listed = GetFileList(folder, QString());
    QStringList entries;
    for (const QString &entry : listed) {
        if (RemoveIfForsaken(entry, listed))
            continue;
        entries << HeldName(entry);
    }
    for (qint64 number = 0;; ++number) {
        // A name too long for the file system is shortened, never its number
        // or extension.
        const QString numbered = NumberedName(OriginalName, number);
        const QString suffix = numbered.mid(OriginalName.size());
        const QString fitted = FitBaseName(OriginalName, suffix + extension) + suffix;
        bool clash = false;
        for (const QString &entry : std::as_const(entries)) {
            if (GetFileNameNoExt(entry).compare(fitted, Qt::CaseInsensitive) == 0) {
                clash = true;
                break;
            }
        }
        if (!clash) {
            const QString candidate = folder + fitted + extension;
            const Reservation reservation = ReserveFile(candidate);
            // A folder that cannot take the file (missing, read-only) gets the
            // wished name all the same; writing it will fail and say why.
            if (reservation != Reservation::Taken)
                return candidate;
            // Someone else took the name since the folder was listed.
            entries << FileNamePart(candidate);
        }
    }
}

qint64 TSysFunc::FindProcessID(const QString &name) const
{
    qint64 found = 0;
    for (const TProcessEntry &entry : SnapshotOwnChildren())
        if (IsProcessNamed(entry, name))
            found = entry.Pid;
    return found;
}
