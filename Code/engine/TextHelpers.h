#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// The text, number and time helpers: QtCore only, shared by the engine, the
// batch command, the windows (through TCommonLib's names) and the fuzz
// targets.
namespace TextHelpers {

QStringList SplitByDelimiter(const QString &text, QChar delimiter);
// Reads whatever number a text holds; throws EConvertError for a lone sign.
double TextToNumber(const QString &text);
QString SecondsToTimeText(qint64 seconds);
QString ZeroPadQuotient(qint64 value, qint64 divisor, int width);
QString FileSizeToText(qint64 bytes);
// HH:MM:SS, each piece a decimal integer; any other piece count gives 0.
// Throws EConvertError for a piece that is not an integer.
int TimeTextToSeconds(const QString &text);
// The first three pieces read with TextToNumber; fewer pieces give 0.
int LenientTimeTextToSeconds(const QString &text);

} // namespace TextHelpers
