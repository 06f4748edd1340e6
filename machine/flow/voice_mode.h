// The MIDI tables of the TR-909 processor: which voice a note plays in voice mode, the
// accent code a velocity gives, the voicing-board registers and bits of each voice, the
// note the editor sends for a voice, and the controllers that move parameters.
//
// Plain constant tables and pure functions, usable from any thread; nothing allocates.
// Voices are numbered in the board's order: bd, sd, lt, mt, ht, rs, hc, hh, cr, rd (0 to 9).
#pragma once

#include <cstdint>

namespace do909::flow {

inline constexpr int kVoices = 10;
inline constexpr int kHiHat = 7;

// The accent DAC register of each voice (rs and hc share 6, cr and rd share 8).
inline constexpr uint8_t kDac[kVoices] = { 1, 2, 3, 4, 5, 6, 6, 7, 8, 8 };
// The trigger register and the bit in it of each voice.
inline constexpr uint8_t kTriggerRegister[kVoices] = { 9, 9, 9, 9, 9, 10, 10, 10, 10, 10 };
inline constexpr uint8_t kTriggerBit[kVoices] = { 1, 2, 3, 4, 5, 1, 6, 2, 4, 5 };
// Register 10's bit that selects the open (clear) or closed (set) hi-hat.
inline constexpr uint8_t kHatSelectBit = 3;

// The note of each voice that the editor sends to sound it.
inline constexpr uint8_t kNoteFor[kVoices] = { 36, 38, 43, 47, 50, 37, 39, 42, 49, 51 };

// The voice a voice-mode note plays, or -1 for notes outside 35 to 51.
int noteVoice (int note);

// The accent code, 0 to 63, of a velocity (0 to 127) on a voice: interpolated between the
// codes the analog or the sampled voices give at velocities 0, 8, ..., 120 and 127.
int accentCode (int voice, int velocity);

// One voice-mode note as register writes.
struct VoiceNote
{
    int voice = -1;             // -1: the note plays nothing
    uint8_t accentRegister = 0;
    uint8_t accentByte = 0;     // the accent code in bits 1 to 6
    uint8_t triggerRegister = 0;
    uint8_t triggerMask = 0;    // the voice's trigger bit as a mask
    int hatSelect = -1;         // hi-hat only: 1 closed (notes 42, 44), 0 open (46); else -1
};
VoiceNote voiceNote (int note, int velocity);

// The controller map: every parameter a controller number moves, in the map's order (a
// number may move more than one). Returns how many ids were written to `ids` (at most 2).
int mappedParameters (int controller, const char* ids[2]);

} // namespace do909::flow
