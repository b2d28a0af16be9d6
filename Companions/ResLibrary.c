/* "Res.dll": the splash picture and the product strings. */
#include <string.h>

#include "CompanionApi.h"
#include "ResStrings.h"

/* SonabrixFindResource hands out pointers to these bytes and never copies them. */
extern const unsigned char SonabrixImgFlash[];
extern const size_t SonabrixImgFlashSize;
/* The splash drawn at twice the size, for scaled displays. */
extern const unsigned char SonabrixImgFlash2x[];
extern const size_t SonabrixImgFlash2xSize;

/* The index is the string id: 0 is RES_MAKER_NAME, up to 5 for RES_SUPPORT_EMAIL. */
static const char *const Strings[] = {
    RES_MAKER_NAME, RES_PRODUCT_NAME, RES_COPYRIGHT, RES_TITLE_SUFFIX, RES_HOME_PAGE, RES_SUPPORT_EMAIL,
};

/* Only type "jpeg" with name "ImgFlash" or "ImgFlash@2x" is found; any other or null argument
   gives NULL and leaves *size untouched, and a null size pointer is allowed. */
SONABRIX_COMPANION_EXPORT const unsigned char *SonabrixFindResource(const char *type, const char *name, size_t *size)
{
    if (!type || !name || strcmp(type, "jpeg") != 0)
        return NULL;
    if (strcmp(name, "ImgFlash@2x") == 0) {
        if (size)
            *size = SonabrixImgFlash2xSize;
        return SonabrixImgFlash2x;
    }
    if (strcmp(name, "ImgFlash") != 0)
        return NULL;
    if (size)
        *size = SonabrixImgFlashSize;
    return SonabrixImgFlash;
}

SONABRIX_COMPANION_EXPORT int SonabrixLoadString(int id, char *buffer, int bufferSize)
{
    if (!buffer || bufferSize <= 0)
        return 0;
    buffer[0] = '\0';
    if (id < 0 || id >= (int)(sizeof Strings / sizeof Strings[0]))
        return 0;
    const char *text = Strings[id];
    size_t length = strlen(text);
    /* With bufferSize 4 and a text of "ab" followed by the two bytes of é, length becomes 3;
       text[3] is a continuation byte, so length backs off to 2 and only "ab" is copied. */
    if (length > (size_t)bufferSize - 1) {
        length = (size_t)bufferSize - 1;
        /* A cut through a multi-byte character would leave invalid UTF-8. */
        while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80)
            --length;
    }
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    /* The count excludes the terminator; 0 means an empty string, a bad id or no usable buffer. */
    return (int)length;
}
