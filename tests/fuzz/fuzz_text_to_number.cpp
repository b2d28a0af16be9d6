// Feeds arbitrary text to the number and time readers.
#include <cstddef>
#include <cstdint>

#include "AppErrors.h"
#include "TextHelpers.h"

// Turns the bytes into UTF-8 text and hands it to three readers, then to the colon splitter. Each
// reader has its own try, so a text one reader rejects with EConvertError still reaches the next,
// while any other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    try {
        TextHelpers::TextToNumber(text);
    } catch (const EConvertError &) {
    }
    try {
        TextHelpers::LenientTimeTextToSeconds(text);
    } catch (const EConvertError &) {
    }
    try {
        TextHelpers::TimeTextToSeconds(text);
    } catch (const EConvertError &) {
    }
    TextHelpers::SplitByDelimiter(text, QLatin1Char(':'));
    return 0;
}
