#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

// The inputs of a worker as absolute paths, kept as the bytes the file
// system knows them by, in one block: a list of a million paths costs
// little more than the paths themselves. Once finished it is sorted byte by
// byte, which needs no locale and is the same on every machine, and each
// path is held once.
class TInputList final
{
public:
    // Relative paths are taken against this folder (the current one by default).
    explicit TInputList(const QString &baseFolder = QString());

    // One path as given; "." and ".." and doubled slashes are resolved by
    // the text alone, so the same file named two ways is held once.
    void Add(std::string_view path);
    void Add(const QString &path);
    // Every file of a supported type in the folder (in its sub-folders too
    // when recursive).
    void AddFolder(const QString &folder, bool recursive);
    // Reads paths separated by the separator ('\n' or '\0') from a file, or
    // from standard input for "-", a block at a time; empty entries are
    // ignored. False with *error naming the file and the cause.
    bool AddFromFile(const QString &fileName, char separator, QString *error);
    bool AddFromDescriptor(int fd, char separator, QString *error);

    // Sorts the paths and drops repeats.
    void Finish();

    std::size_t Size() const { return m_entries.size(); }
    std::string_view At(std::size_t position) const;
    // The path as the program's other parts name files.
    QString PathAt(std::size_t position) const;

private:
    struct Entry
    {
        std::uint64_t Offset;
        std::uint32_t Length;
    };
    std::string m_base;
    std::string m_bytes;
    std::vector<Entry> m_entries;
};

// The absolute path of a path taken against a base folder, with "." and
// ".." resolved by the text alone and no trailing slash.
std::string CleanAbsolutePath(std::string_view path, std::string_view baseFolder);
