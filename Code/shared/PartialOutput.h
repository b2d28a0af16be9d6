#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

// A hidden name beside a final one: "." + the final file name + the suffix.
// A long name is cut so that the suffix fits a file name's 255 bytes (never
// inside a UTF-8 sequence) and gets a digest of the whole name in place of
// the rest: two long names that differ only after the cut, "…_1.mp3" and
// "…_2.mp3", must not share one hidden name.
inline std::string HiddenSiblingPath(const std::string &finalPath, const std::string &suffix)
{
    const std::string::size_type slash = finalPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    constexpr std::string::size_type Longest = 200;
    if (name.size() > Longest) {
        std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
        for (const char c : name)
            digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        std::string::size_type cut = Longest - 17;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
        char hex[18];
        std::snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(digest));
        name += hex;
    }
    return folder + "." + name + suffix;
}

// The encoder writes its output under a hidden name beside the final one and
// publishes it only once the file is complete, so a file under the final name
// is never a short one. The name carries the encoder's process id: the
// program, which knows that id, removes what an encoder ended by force (a
// kill cannot be caught) left behind, and two encoders never share a name.
// The encoder holds the file locked (flock) while it writes it.
inline constexpr const char *PartialSuffix = ".part";
inline std::string PartialOutputPath(const std::string &finalPath, long long processId)
{
    return HiddenSiblingPath(finalPath, "." + std::to_string(processId) + PartialSuffix);
}

// The hidden file that holds an output name for the program that chose it,
// until the encoder publishes the finished file under that name. Nothing
// ever stands under the final name before the whole file does.
inline std::string ReservationPath(const std::string &finalPath)
{
    return HiddenSiblingPath(finalPath, ".reserved");
}
inline constexpr const char *ReservationSuffix = ".reserved";

// The encoder's exit status when a finished file could not be published
// because another file took its name meanwhile: the finished file is kept
// under its hidden partial name, for the program to publish under a free one.
inline constexpr int OutputNameTakenStatus = 3;

// Puts a finished file under its final name in one step, never over a file
// that stands there: 0, or the error (EEXIST when the name is taken).
inline int PublishWithoutReplacing(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}
