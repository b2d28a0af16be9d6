/*
 * Checks, escapes, shortens and numbers file names, and finds media files by the raw bytes the
 * file system uses for them. UTF-8 validity is checked with a stateless Qt decoder.
 * BytesForDisplay walks a name one sequence at a time: valid sequences become text with control
 * characters escaped, and every other byte becomes \xNN. ForEachMediaFile walks folders with
 * opendir and lstat and hands over matching paths as bytes. FindMediaFiles splits those paths into
 * decodable ones and escaped ones, and sorts each list.
 */
#include "FileNameText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

bool IsControl(char32_t c)
{
    // Covers C0, DEL and the C1 range, so U+0085 (next line) is escaped as well as a newline.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

QString HexEscape(unsigned value)
{
    // Pads to two lower-case hex digits: 7 gives "\x07" and 0xFF gives "\xff".
    return QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// The length of the UTF-8 sequence that begins at bytes[at] when it is a
// valid one; 0 when the byte there starts none.
int ValidSequenceAt(const QByteArray &bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The lead byte's high bits give the length, so 0xC3 gives 2 and 0xE2 gives 3. A continuation
    // byte (10xxxxxx) or 0xF8 and above gives 0. The decoder then rejects overlong forms and bad
    // continuation bytes.
    const int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence that the end of the bytes cuts short counts as invalid.
    if (length == 0 || at + length > bytes.size())
        return 0;
    return IsValidUtf8(bytes.mid(at, length)) ? length : 0;
}

int Utf8Length(char32_t c)
{
    // An unpaired surrogate half from FitBaseName falls below 0x10000 and counts as 3 bytes.
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

struct DirCloser
{
    // Lets unique_ptr close the directory on every return, including the recursive ones.
    void operator()(DIR *dir) const { ::closedir(dir); }
};

QByteArray LowerAscii(QByteArray bytes)
{
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 sequences pass unchanged.
    for (char &c : bytes)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return bytes;
}

} // namespace

QString NotUtf8Reason()
{
    return QStringLiteral("file name is not valid UTF-8");
}

bool IsValidUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut at the end is an error, not held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool IsUndecodablePath(const QString &path)
{
    // A real name may itself contain U+FFFD, so a path that exists is not counted as undecodable.
    return path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path);
}

QString EscapeControlCharacters(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Walks UTF-16 units; all control characters lie in the BMP, so surrogate halves pass as they
    // are.
    for (const QChar c : text) {
        if (IsControl(c.unicode()))
            escaped += HexEscape(c.unicode());
        else
            escaped += c;
    }
    return escaped;
}

QString BytesForDisplay(const QByteArray &bytes)
{
    QString text;
    // Example: the bytes a, 0xFF, b give "a\xffb", because 0xFF starts no sequence.
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = ValidSequenceAt(bytes, at);
        if (length == 0) {
            text += HexEscape(static_cast<unsigned char>(bytes[at]));
            ++at;
        } else {
            // Valid text is escaped too, which catches a newline (0x0A) or the two bytes C2 85.
            text += EscapeControlCharacters(QString::fromUtf8(bytes.mid(at, length)));
            at += length;
        }
    }
    return text;
}

QString FitBaseName(const QString &base, const QString &rest, int mostBytes)
{
    // With 255 bytes and rest "_2.mp3" (6 bytes), the base may take 249 bytes; a rest above
    // mostBytes leaves an empty base.
    const qsizetype budget = mostBytes - rest.toUtf8().size();
    if (base.toUtf8().size() <= budget)
        return base;
    qsizetype used = 0;
    qsizetype keep = 0;
    while (keep < base.size()) {
        char32_t c = base[keep].unicode();
        qsizetype units = 1;
        // A surrogate pair counts as one 4-byte character and is kept or cut whole.
        if (base[keep].isHighSurrogate() && keep + 1 < base.size() && base[keep + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(base[keep], base[keep + 1]);
            units = 2;
        }
        // Stops at the first character that does not fit: with a budget of 5, "ééé" keeps "éé" (4
        // bytes).
        if (used + Utf8Length(c) > budget)
            break;
        used += Utf8Length(c);
        keep += units;
    }
    return base.left(keep);
}

void ForEachMediaFile(const QByteArray &folder, bool recursive, const QStringList &extensions,
                      const std::function<void(const QByteArray &)> &take)
{
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir)
        return;
    // Avoids a doubled slash when the folder already ends with one.
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = prefix + name;
        struct stat info {};
        // lstat shows a link as a link; an entry that vanished since readdir is skipped.
        if (::lstat(path.constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (recursive)
                ForEachMediaFile(path, recursive, extensions, take);
            continue;
        }
        // A link counts as the file it leads to; links to folders are not entered.
        if (S_ISLNK(info.st_mode) && (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)))
            continue;
        if (!S_ISREG(info.st_mode))
            continue;
        // The extension keeps its dot, and a name like ".hidden" is all extension; "x.MP3" gives
        // ".mp3", so the given list must hold lower-case, dotted extensions.
        const qsizetype dot = name.lastIndexOf('.');
        if (dot < 0)
            continue;
        const QByteArray extension = LowerAscii(name.mid(dot));
        // An extension that is not UTF-8 cannot match any listed text.
        if (!IsValidUtf8(extension) || !extensions.contains(QString::fromUtf8(extension)))
            continue;
        take(path);
    }
}

void FindMediaFiles(const QString &folder, bool recursive, const QStringList &extensions, QStringList *found,
                    QStringList *undecodable)
{
    QStringList files, others;
    ForEachMediaFile(QFile::encodeName(folder), recursive, extensions, [&files, &others](const QByteArray &path) {
        if (IsValidUtf8(path))
            files << QFile::decodeName(path);
        else
            others << BytesForDisplay(path);
    });
    // Sorting after collection makes the result independent of the order readdir gives.
    files.sort();
    others.sort();
    *found << files;
    *undecodable << others;
}

QString NumberedName(const QString &base, qint64 number)
{
    // Number 3 gives "base_3".
    return number == 0 ? base : base + QLatin1Char('_') + QString::number(number);
}
