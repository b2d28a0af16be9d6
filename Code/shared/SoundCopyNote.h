#pragma once

// With "Original Sound" the encoder copies the source's own sound into the
// output when the output type holds it, and encodes it otherwise. It says
// which, and why, on a line of its output of this form, once the file is
// done: "Original Sound: copied" or "Original Sound: encoded: the sound is
// Opus". The program reads that line to tell the user.
inline constexpr const char *SoundCopyNotePrefix = "Original Sound: ";
// The encoder's codec option that asks for it: "-acodec copy".
inline constexpr const char *SoundCopyCodec = "copy";
