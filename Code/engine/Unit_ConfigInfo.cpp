/*
 * Builds the fixed catalogue as string lists. Each choice list holds its items and then, as its
 * last entry, the index of the default item among those items. The per-type lists (codecs,
 * extensions) are read from OutputTypeTable in its order, so index 0 to 6 names the same type in
 * every list, and GetProfileListOfType maps those same indices to the profile tables. Each profile
 * string holds six fields joined by '|'. IsSupportedSourceType checks a path against
 * SupportedExtensions, which is built once.
 */
#include "Unit_ConfigInfo.h"

#include "FuncObjects.h"
#include "OutputTypes.h"

namespace {

// Turns the literals into a QStringList in the order given, reading each one as UTF-8.
QStringList ListOf(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Quality levels 0 to 4 of every type but AMR, which stays mono at 22050 Hz.
QStringList CommonProfiles()
{
    // Three "none" fields come first in every level, then three numbers that rise with the level:
    // level 0 ends "2|0|0" and level 4 ends "8|1|3".
    return ListOf({"none|none|none|2|0|0", "none|none|none|4|1|1", "none|none|none|5|1|2",
                   "none|none|none|7|1|2", "none|none|none|8|1|3"});
}

} // namespace

QStringList GetOutputTypeList()
{
    // Seven types in OutputTypeTable order, then the default index "0", which makes AMR the
    // default type.
    return ListOf({"AMR Audio Files (*.amr)", "AAC Advanced Audio Coding (*.aac)", "MP3 Files (*.mp3)",
                   "AC3 Dolby Surround Audio Coding-3 (*.ac3)", "M4A MPEG Audio Files (*.m4a)",
                   "OGG Audio Files (*.ogg)", "WAV Audio Files", "0"});
}

QStringList GetQualityList()
{
    // Five labels, one for each of a type's five profile strings; the default index 2 selects
    // "Normal Quality".
    return ListOf({"Low Quality", "Acceptable Quality", "Normal Quality", "Excellent Quality", "Superb Quality", "2"});
}

QStringList GetAspectRatioList() { return ListOf({"4:3", "16:9", "0"}); }
// The default index counts over the items only, so "2" selects "48".
QStringList GetAudioBitrateList() { return ListOf({"16", "32", "48", "64", "80", "128", "160", "192", "224", "2"}); }
QStringList GetAudioChannelList() { return ListOf({"1 channel, Mono", "2 channels, Stereo", "1"}); }
QStringList GetFrameRateList() { return ListOf({"11", "15", "1"}); }
QStringList GetAudioSampleList() { return ListOf({"22050", "32000", "44100", "48000", "2"}); }
QStringList GetVideoBitrateList() { return ListOf({"40", "80", "128", "256", "512", "2"}); }
QStringList GetVideoSizeList() { return ListOf({"352x288", "176x144", "128x96", "320x240", "160x120", "1"}); }

QStringList GetVolumeList()
{
    QStringList list;
    // Steps of 25 from 0 to 500 give 21 items, at indices 0 to 20.
    for (int percent = 0; percent <= 500; percent += 25)
        list << QString::number(percent);
    // The default index 8 selects the ninth item: 0, 25, 50, 75, 100, 125, 150, 175, 200, so 200.
    list << QStringLiteral("8");
    return list;
}

QStringList GetCodecList()
{
    QStringList list;
    // One entry for each table row and no default index appended, unlike the choice lists.
    for (const RecOutputType &type : OutputTypeTable)
        list << QString::fromLatin1(type.CodecArgs);
    return list;
}

QStringList GetExtensionList()
{
    QStringList list;
    for (const RecOutputType &type : OutputTypeTable)
        list << QString::fromLatin1(type.Extension);
    return list;
}

QStringList GetFormatList()
{
    return ListOf({"none", "none", "none", "none", "none", "none", "none"});
}

QStringList GetAMRProfileList()
{
    // The last two fields stay 0 at every level, where CommonProfiles raises them.
    return ListOf({"none|none|none|2|0|0", "none|none|none|4|0|0", "none|none|none|5|0|0", "none|none|none|7|0|0",
                   "none|none|none|8|0|0"});
}

QStringList GetAACProfileList() { return CommonProfiles(); }
QStringList GetMP3ProfileList() { return CommonProfiles(); }
QStringList GetAC3ProfileList() { return CommonProfiles(); }
QStringList GetM4AProfileList() { return CommonProfiles(); }
QStringList GetOGGProfileList() { return CommonProfiles(); }
QStringList GetWAVProfileList() { return CommonProfiles(); }

QStringList GetProfileListOfType(int outputType)
{
    // The cases follow OutputTypeTable's order. Any other index, negative ones included, gives an
    // empty list, so a caller must check the size before indexing it by quality level.
    switch (outputType) {
    case 0: return GetAMRProfileList();
    case 1: return GetAACProfileList();
    case 2: return GetMP3ProfileList();
    case 3: return GetAC3ProfileList();
    case 4: return GetM4AProfileList();
    case 5: return GetOGGProfileList();
    case 6: return GetWAVProfileList();
    default: return {};
    }
}

QString SourceFileDialogFilter()
{
    // The first label's pattern list names every accepted extension; each later pair of label and
    // patterns narrows the choice to one family of files.
    return QStringLiteral(
        "Supported Files|*.3gp;*.mp4;*.m4v;*.mpeg;*.3g2;*.mpg;*.avi;*.asf;*.mov;*.wmv;*.flv;*.swf;*.rm;*.rmvb;*.vob;"
        "*.mkv;*.webm;*.ts;*.m2ts;*.mts;*.ogv;*.mp3;*.wav;*.flac;*.ogg;*.opus;*.m4a;*.aac;*.wma;*.ac3;*.amr;"
        "*.oga;*.mka;*.m4b;*.aif;*.aiff;"
        "|3GP, 3G2 Files (*.3gp,*.3g2)|*.3gp|AVI Files (*.avi)|*.avi|ASF Files (*.asf)|*.asf|MOV Files (*.mov)|*.mov"
        "|FLV ,SWF Flash Video (*.flv,swf)|*.flv;*.swf|MP4 File (*.mp4,*.m4v)|*.mp4;*.m4v"
        "|MPEG Files (*.mpeg,*.mpg)|*.mpeg;*.mpg|RM, RMVB (*.rm,*.rmvb)|*.rm;*.rmvb"
        "|VOB Video Files (*.vob)|*.vob|WMV Video Files (*.wmv)|*.wmv"
        "|MKV, WebM Video Files (*.mkv,*.webm)|*.mkv;*.webm"
        "|MPEG-TS Video Files (*.ts,*.m2ts,*.mts)|*.ts;*.m2ts;*.mts"
        "|OGV Video Files (*.ogv)|*.ogv"
        "|Audio Files (*.mp3,*.wav,*.flac,*.ogg,*.opus,*.m4a,*.aac,*.wma,*.ac3,*.amr,*.oga,*.mka,*.m4b,*.aif,*.aiff)"
        "|*.mp3;*.wav;*.flac;*.ogg;*.opus;*.m4a;*.aac;*.wma;*.ac3;*.amr;*.oga;*.mka;*.m4b;*.aif;*.aiff");
}

QStringList SupportedExtensions()
{
    // Holds the same set of extensions as the dialog filter's first group, so what the dialog
    // offers and what the list accepts agree.
    return ListOf({".3gp", ".3g2", ".avi", ".m4v", ".mp4", ".mpeg", ".mpg", ".asf", ".mov", ".wmv", ".vob", ".rm",
                   ".rmvb", ".flv", ".swf",
                   // Containers and sound files that users bring as often as the ones above.
                   ".mkv", ".webm", ".ts", ".m2ts", ".mts", ".ogv", ".mp3", ".wav", ".flac", ".ogg", ".opus",
                   ".m4a", ".aac", ".wma", ".ac3", ".amr", ".oga", ".mka", ".m4b", ".aif", ".aiff"});
}

bool IsSupportedSourceType(const QString &path)
{
    // Built on the first call and reused afterwards. The entries are lower case, so the path's
    // extension is lowered before the lookup.
    static const QStringList supported = SupportedExtensions();
    return supported.contains(FileExtension(path).toLower());
}
