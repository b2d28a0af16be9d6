#pragma once

#include <QString>

struct RecConversionChoices;

// "Original Sound": the quality choice that keeps the source's own sound,
// packet for packet, when its codec is the output type's own, and encodes
// it at the type's "Superb Quality" at volume 100 when it is not. The
// window lists it last among the quality choices, the batch takes it as
// "--quality original"; both form its command line here.

// The caption the window shows and remembers.
QString OriginalSoundText();
// The word the batch's --quality takes for it.
QString OriginalSoundBatchName();

// The choices of a file converted with Original Sound that are used when
// the encoder cannot copy: the type's "Superb Quality" at volume 100.
void ApplyOriginalSoundFallback(RecConversionChoices &choices);
// The codec fragment of its command line: " -acodec copy", with " -vn" for
// every type whose designed line has it.
QString OriginalSoundCodecFragment(int outputType);

// What happened to an Original Sound file, as its encoder's output says in
// its last such line: "copied", "copied, whole frames inside the segment",
// "encoded: the sound is Opus". Empty when the output says nothing of it.
QString OriginalSoundOutcome(const QString &encoderOutput);
