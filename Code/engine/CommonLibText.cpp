// The text, number and time helpers. They need nothing but QtCore, so the
// fuzz targets build them on their own.
#include "TextHelpers.h"

#include <cmath>
#include <algorithm>
#include <limits>

#include <QLocale>

#include "AppErrors.h"

namespace {

// Code points 0 to 32 count here: the C0 controls and the blank. DEL and other Unicode blanks are
// kept.
bool IsBlankOrControl(QChar c) { return c.unicode() <= 32; }

// Cuts only at both ends. An empty or all-blank text leaves first past last and gives an empty
// string.
QString TrimBlanksAndControls(const QString &text)
{
    int first = 0;
    int last = text.size() - 1;
    while (first <= last && IsBlankOrControl(text[first]))
        ++first;
    while (last >= first && IsBlankOrControl(text[last]))
        --last;
    return text.mid(first, last - first + 1);
}

// Parses an optional sign followed by decimal digits; nothing else.
bool ParseDecimalInteger(const QString &text, qint64 &value)
{
    // Accepts at most one leading sign followed by at least one digit, so "", "+" and "1.5" give
    // false. The value is written only on success.
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return false;
    qint64 result = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Gives up before result * 10 + digit could pass the qint64 maximum, so an overlong digit
        // run fails instead of wrapping.
        if (result > (std::numeric_limits<qint64>::max() - 9) / 10)
            return false;
        result = result * 10 + (c.unicode() - '0');
    }
    value = negative ? -result : result;
    return true;
}

int ToIntChecked(qint64 value, const QString &text)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return static_cast<int>(value);
}

// Cuts toward zero and keeps the result inside what a time count can hold.
qint64 TruncateClamped(double value)
{
    constexpr double limit = 1e15;
    // NaN gives 0, and infinities clamp to ±1e15 like any larger value. Truncation then cuts
    // toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(value))
        return 0;
    return static_cast<qint64>(std::trunc(std::clamp(value, -limit, limit)));
}

} // namespace

QStringList TextHelpers::SplitByDelimiter(const QString &text, QChar delimiter)
{
    // Empty text gives an empty list, and a trailing delimiter adds no empty piece: "a:b:" gives
    // a, b, while "a::b" gives a, empty, b.
    QStringList pieces;
    if (text.isEmpty())
        return pieces;
    int start = 0;
    for (int found = text.indexOf(delimiter); found >= 0; found = text.indexOf(delimiter, start)) {
        pieces << text.mid(start, found - start);
        start = found + 1;
    }
    if (start < text.size())
        pieces << text.mid(start);
    return pieces;
}

double TextHelpers::TextToNumber(const QString &text)
{
    const QString trimmed = TrimBlanksAndControls(text);
    // Digits always pass. Only the first '.', the first '+' and the first '-' are kept, and every
    // later one is dropped. Any other character is dropped, so "12a3" reads as 123.
    bool pointAllowed = true, plusAllowed = true, minusAllowed = true;
    QString kept;
    for (const QChar c : trimmed) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digit || (c == QLatin1Char('.') && pointAllowed) || (c == QLatin1Char('+') && plusAllowed)
            || (c == QLatin1Char('-') && minusAllowed))
            kept += c;
        if (c == QLatin1Char('.'))
            pointAllowed = false;
        else if (c == QLatin1Char('+'))
            plusAllowed = false;
        else if (c == QLatin1Char('-'))
            minusAllowed = false;
    }

    QString number;
    if (kept.size() < 2) {
        if (kept.isEmpty() || kept == QLatin1String("+") || kept == QLatin1String("-"))
            return 0;
        number = kept;
    } else {
        // A sign survives only in first place, so "1-2" becomes "12" and "+-" becomes "+".
        number = kept.left(1);
        for (int i = 1; i < kept.size(); ++i)
            if (kept[i] != QLatin1Char('+') && kept[i] != QLatin1Char('-'))
                number += kept[i];
    }

    // What is left is an optional sign, then digits with at most one point.
    QString unsignedPart = number;
    bool negative = false;
    if (number.startsWith(QLatin1Char('+')) || number.startsWith(QLatin1Char('-'))) {
        negative = number.startsWith(QLatin1Char('-'));
        unsignedPart = number.mid(1);
    }
    // Reached when only a sign survives after at least two kept characters, as with "+-", and
    // throws. A lone "+" or "-" already returned 0 above.
    if (unsignedPart.isEmpty())
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    if (unsignedPart == QLatin1String("."))
        return 0;
    bool ok = false;
    // QString::toDouble with the C locale reads "." whatever the user's locale.
    const double magnitude = QLocale::c().toDouble(unsignedPart, &ok);
    // A digit run too large for a double throws instead of returning infinity.
    if (!ok || !std::isfinite(magnitude))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return negative ? -magnitude : magnitude;
}

QString TextHelpers::ZeroPadQuotient(qint64 value, qint64 divisor, int width)
{
    // A zero divisor yields "0". Shorter results are left-padded with zeros to the width, and
    // longer ones are kept whole: (125, 60, 2) gives "02".
    const QString digits = QString::number(divisor == 0 ? 0 : value / divisor);
    return digits.size() >= width ? digits : QString(width - digits.size(), QLatin1Char('0')) + digits;
}

QString TextHelpers::SecondsToTimeText(qint64 seconds)
{
    // Counted in seconds rather than milliseconds so that no count overflows.
    QString text;
    qint64 rest = seconds;
    // 3725 gives "01:", then the rest 125 gives "02:" and the rest 5 gives "01:02:05". Hours may
    // pass two digits, and negative counts fall through every branch to "00:00:00".
    if (rest < 3600) {
        text = QStringLiteral("00:");
    } else {
        text = ZeroPadQuotient(rest, 3600, 2) + QLatin1Char(':');
        rest %= 3600;
    }
    if (rest < 60) {
        text += QLatin1String("00:");
    } else {
        text += ZeroPadQuotient(rest, 60, 2) + QLatin1Char(':');
        rest %= 60;
    }
    text += rest < 1 ? QStringLiteral("00") : ZeroPadQuotient(rest, 1, 2);
    return text;
}

QString TextHelpers::FileSizeToText(qint64 bytes)
{
    static const char *const units[] = {" B", " KB", " MB", " GB"};
    // Negative sizes show as "0 B". Below 1073741824 bytes the value is divided by 1024 while it
    // is at least 1024; from there on it is shown in GB.
    const qint64 count = bytes < 0 ? 0 : bytes;
    double value = 0;
    int unit = 0;
    if (count < 1073741824) {
        value = static_cast<double>(count);
        for (int step = 0; step < 3; ++step) {
            if (value >= 1024) {
                value /= 1024;
                ++unit;
            }
        }
    } else {
        value = static_cast<double>(count) / 1024 / 1024 / 1024;
        unit = 3;
    }
    // Cuts rather than rounds to two decimals, and the 'g' form drops trailing zeros: 1234567
    // bytes give 1.177… MB, shown as "1.17 MB", and 2048 gives "2 KB".
    value = std::trunc(value * 100) / 100;
    return QString::number(value, 'g', 15) + QLatin1String(units[unit]);
}

int TextHelpers::TimeTextToSeconds(const QString &text)
{
    const QStringList pieces = SplitByDelimiter(text, QLatin1Char(':'));
    // Needs exactly three pieces, else 0. Since a trailing empty piece is dropped, "1:2:" gives 0,
    // while "1::5" throws on its empty middle piece. "01:02:05" gives 3725.
    if (pieces.size() != 3)
        return 0;
    qint64 parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The 1e9 bound per piece keeps the qint64 sum from overflowing before ToIntChecked
        // narrows it.
        if (!ParseDecimalInteger(pieces[i], parts[i]) || std::abs(parts[i]) > 1000000000LL)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(pieces[i]));
    }
    return ToIntChecked(parts[0] * 3600 + parts[1] * 60 + parts[2], text);
}

int TextHelpers::LenientTimeTextToSeconds(const QString &text)
{
    const QStringList pieces = SplitByDelimiter(text, QLatin1Char(':'));
    // Takes at least three pieces and ignores any beyond the third. Each piece goes through
    // TextToNumber and is truncated, so "1.9:30:15s" gives 1, 30 and 15, and thus 5415.
    if (pieces.size() < 3)
        return 0;
    const qint64 hours = TruncateClamped(TextToNumber(pieces[0]));
    const qint64 minutes = TruncateClamped(TextToNumber(pieces[1]));
    const qint64 seconds = TruncateClamped(TextToNumber(pieces[2]));
    // Summed in long double so that clamped parts cannot overflow before the int range check.
    const long double total = static_cast<long double>(hours) * 3600 + static_cast<long double>(minutes) * 60 + seconds;
    if (total < std::numeric_limits<int>::min() || total > std::numeric_limits<int>::max())
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return static_cast<int>(total);
}
