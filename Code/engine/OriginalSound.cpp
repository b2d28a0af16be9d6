/*
 * Forms the "Original Sound" choice's pieces: its caption and batch word, the fallback choices
 * used when the encoder cannot copy, the codec fragment that asks for a copy, and the reading of
 * the encoder's note on what it did. The codec fragment is derived from the output type's designed
 * fragment, and the outcome is found by the note prefix the encoder writes.
 */
#include "OriginalSound.h"

#include <QStringList>

#include "ConversionJob.h"
#include "OutputTypes.h"
#include "ProfileStore.h"
#include "SoundCopyNote.h"
#include "Unit_ConfigInfo.h"

namespace {

// "Superb Quality" among the quality levels.
constexpr int FallbackQuality = 4;

} // namespace

QString OriginalSoundText()
{
    return QStringLiteral("Original Sound");
}

QString OriginalSoundBatchName()
{
    return QStringLiteral("original");
}

void ApplyOriginalSoundFallback(RecConversionChoices &choices)
{
    choices.Quality = FallbackQuality;
    choices.CustomProfileName.clear();
    choices.CustomProfile.clear();
    // Quality 4 is set and the custom profile is cleared first, so the profile applied is the
    // type's own "Superb Quality" one and the choices no longer name a stored profile.
    ApplyQualityProfile(choices);
    // Set after the profile, which has no volume field and so never changes it.
    choices.Volume = QStringLiteral("100");
}

QString OriginalSoundCodecFragment(int outputType)
{
    // The designed codec fragment with its codec named "copy": AMR's has
    // no "-vn", the others keep theirs.
    const QString designed = CodecArgsFragment(outputType);
    // Only a designed fragment that ends in " -vn" keeps it; a " -vn" elsewhere in the fragment is
    // not carried over.
    const bool noVideo = designed.endsWith(QLatin1String(" -vn"));
    return QStringLiteral(" -acodec ") + QLatin1String(SoundCopyCodec) + (noVideo ? QStringLiteral(" -vn") : QString());
}

QString OriginalSoundOutcome(const QString &encoderOutput)
{
    const QString prefix = QLatin1String(SoundCopyNotePrefix);
    const QStringList lines = encoderOutput.split(QLatin1Char('\n'));
    // Lines are read from the last one back, so when the output holds several notes the last one
    // is returned.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = line->trimmed();
        if (text.startsWith(prefix))
            return text.mid(prefix.size()).trimmed();
    }
    return {};
}
