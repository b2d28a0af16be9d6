#pragma once

#include <cstring>

// The output types in the order of the program's type list (0 AMR, 1 AAC,
// 2 MP3, 3 AC3, 4 M4A, 5 OGG, 6 WAV): the extension outputs are named with,
// the codec options the command line gives, and the codec and container the
// encoder writes them with. The program's catalogue and the encoder read
// this one table.
struct RecOutputType
{
    const char *Extension;
    // AMR's command line takes the narrow-band form, which has no "-vn".
    const char *CodecArgs;
    const char *Codec;
    const char *Muxer;
};

inline constexpr RecOutputType OutputTypeTable[] = {
    {".amr", "-acodec amr_nb", "amr_nb", "amr"},
    {".aac", "-acodec aac -vn", "aac", "adts"},
    {".mp3", "-acodec mp3 -vn", "mp3", "mp3"},
    {".ac3", "-acodec ac3 -vn", "ac3", "ac3"},
    {".m4a", "-acodec aac -vn", "aac", "ipod"},
    {".ogg", "-acodec vorbis -vn", "vorbis", "ogg"},
    {".wav", "-acodec pcm_s16le -vn", "pcm_s16le", "wav"},
};

// The type of an extension (lower case, dot included); null for none.
inline const RecOutputType *OutputTypeOfExtension(const char *extension)
{
    for (const RecOutputType &type : OutputTypeTable)
        if (std::strcmp(type.Extension, extension) == 0)
            return &type;
    return nullptr;
}
