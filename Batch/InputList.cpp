/*
 * Collects a worker's input paths as absolute, cleaned byte strings packed end to end in one
 * string, with each entry holding an offset and a length into it. Paths arrive one at a time, from
 * a folder walk, or from a stream of separated names read in blocks, and each passes through
 * CleanAbsolutePath against the base folder. Finish must run before At or PathAt are read in
 * sorted order, because until then entries stand in the order they were added and may repeat.
 */
#include "InputList.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>

#include "FileNameText.h"
#include "FuncObjects.h"
#include "Unit_ConfigInfo.h"

std::string CleanAbsolutePath(std::string_view path, std::string_view baseFolder)
{
    std::string whole;
    // An empty or relative path is joined to the base, so an empty path alone yields the cleaned
    // base folder.
    if (path.empty() || path.front() != '/') {
        whole.assign(baseFolder);
        whole += '/';
    }
    whole += path;

    std::vector<std::string_view> parts;
    const std::string_view text(whole);
    std::size_t start = 0;
    // The test is <= so that the text after the last slash is still taken; a trailing slash gives
    // an empty part, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view part = text.substr(start, end - start);
        // A ".." above the root is dropped, so "/../x" becomes "/x"; e.g. "../c/./d" against
        // "/a/b" gives the parts a, b, then b is removed, then c, d, for "/a/c/d".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string_view part : parts) {
        clean += '/';
        clean += part;
    }
    // When every part is removed, the root "/" is returned rather than an empty text.
    return clean.empty() ? std::string("/") : clean;
}

TInputList::TInputList(const QString &baseFolder)
    : m_base(QFile::encodeName(baseFolder.isEmpty() ? QDir::currentPath() : baseFolder).toStdString())
{
}

void TInputList::Add(std::string_view path)
{
    if (path.empty())
        return;
    const std::string clean = CleanAbsolutePath(path, m_base);
    // An offset is stored rather than a pointer, because m_bytes may reallocate as it grows.
    m_entries.push_back({m_bytes.size(), static_cast<std::uint32_t>(clean.size())});
    m_bytes += clean;
}

void TInputList::Add(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    Add(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void TInputList::AddFolder(const QString &folder, bool recursive)
{
    ForEachMediaFile(QFile::encodeName(folder), recursive, SupportedExtensions(), [this](const QByteArray &path) {
        Add(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    });
}

bool TInputList::AddFromDescriptor(int fd, char separator, QString *error)
{
    // A path longer than the system's limit is no file name; it is kept
    // whole all the same and reported missing like any other.
    std::string pending;
    // The 64 KiB block lives on the stack; a name that spans two blocks is joined in pending.
    char block[1 << 16];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof block);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (count == 0)
            break;
        std::string_view chunk(block, static_cast<std::size_t>(count));
        for (;;) {
            const std::size_t end = chunk.find(separator);
            if (end == std::string_view::npos) {
                pending += chunk;
                break;
            }
            // When nothing is pending, the name is added straight from the block without a copy.
            if (pending.empty()) {
                Add(chunk.substr(0, end));
            } else {
                pending += chunk.substr(0, end);
                Add(pending);
                pending.clear();
            }
            chunk.remove_prefix(end + 1);
        }
    }
    // This adds the last name when the stream ends without a separator; if pending is empty, Add
    // ignores it, just as it ignores doubled separators.
    Add(pending);
    return true;
}

bool TInputList::AddFromFile(const QString &fileName, char separator, QString *error)
{
    if (fileName == QLatin1String("-")) {
        // Standard input is read but never closed.
        if (AddFromDescriptor(STDIN_FILENO, separator, error))
            return true;
        *error = QStringLiteral("cannot read the list of files from standard input: ") + *error;
        return false;
    }
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    bool read = fd >= 0;
    if (!read)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    else
        read = AddFromDescriptor(fd, separator, error);
    // The descriptor is closed whether reading succeeded or not, and only if open succeeded.
    if (fd >= 0)
        ::close(fd);
    if (!read)
        *error = QStringLiteral("cannot read the list of files %1: %2").arg(fileName, *error);
    return read;
}

void TInputList::Finish()
{
    const auto text = [this](const Entry &entry) {
        return std::string_view(m_bytes.data() + entry.Offset, entry.Length);
    };
    std::sort(m_entries.begin(), m_entries.end(),
              [&text](const Entry &a, const Entry &b) { return text(a) < text(b); });
    // Only the first of each run of equal paths is kept; the bytes of dropped entries stay in
    // m_bytes.
    m_entries.erase(std::unique(m_entries.begin(), m_entries.end(),
                                [&text](const Entry &a, const Entry &b) { return text(a) == text(b); }),
                    m_entries.end());
}

std::string_view TInputList::At(std::size_t position) const
{
    // The position is not checked and must be below Size().
    const Entry &entry = m_entries[position];
    return std::string_view(m_bytes.data() + entry.Offset, entry.Length);
}

QString TInputList::PathAt(std::size_t position) const
{
    const std::string_view path = At(position);
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}
