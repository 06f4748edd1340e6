// Voice-mode notes, accent codes and the controller map.
#include "voice_mode.h"

#include <algorithm>
#include <cmath>

namespace do909::flow {

namespace {

// Accent codes at velocities 0, 8, ..., 120 and 127.
constexpr int kAnalog[17] = { 2, 3, 4, 5, 6, 8, 10, 12, 14, 17, 21, 27, 33, 41, 49, 57, 63 };
constexpr int kSampled[17] = { 1, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 63 };

// Notes 35 to 51.
constexpr int kNoteVoice[17] = { 0, 0, 5, 1, 6, 1, 2, 7, 2, 7, 3, 7, 3, 4, 8, 4, 9 };

struct Mapping { int controller; const char* id; };
// Each controller number stands here once, so a lookup finds at most one id, while hh_level is
// reached from both 63 and 82.
constexpr Mapping kMap[] = {
    { 20, "bd_tune" }, { 21, "bd_attack" }, { 23, "bd_decay" }, { 24, "bd_level" },
    { 25, "sd_tune" }, { 26, "sd_snappy" }, { 28, "sd_tone" }, { 29, "sd_level" },
    { 46, "lt_tune" }, { 47, "lt_decay" }, { 48, "lt_level" },
    { 49, "mt_tune" }, { 50, "mt_decay" }, { 51, "mt_level" },
    { 52, "ht_tune" }, { 53, "ht_decay" }, { 54, "ht_level" },
    { 57, "rs_level" }, { 60, "hc_level" }, { 62, "ch_decay" }, { 63, "hh_level" },
    { 81, "oh_decay" }, { 82, "hh_level" }, { 83, "cr_tune" }, { 85, "cr_level" },
    { 86, "rd_tune" }, { 88, "rd_level" }, { 71, "accent" }, { 7, "volume" },
};

} // namespace

int noteVoice (int note)
{
    return note >= 35 && note <= 51 ? kNoteVoice[note - 35] : -1;
}

int accentCode (int voice, int velocity)
{
    // The voice is not range-checked: hh, cr and rd take the sampled curve, any lower number the
    // analog one.
    const int* table = voice >= kHiHat ? kSampled : kAnalog;
    velocity = std::clamp (velocity, 0, 127);
    const int i = std::min (velocity >> 3, 15);
    const int lo = 8 * i;
    // The last segment is only seven wide, 120 to 127, so that 127 lands exactly on the final
    // entry.
    const int hi = velocity < 120 ? 8 * i + 8 : 127;
    // The cast keeps the fraction until rounding: velocity 124 on bd gives 57 + 4 * 6 / 7 = 60.43,
    // so 60.
    const double code = table[i] + double (velocity - lo) * (table[i + 1] - table[i]) / (hi - lo);
    return std::clamp (int (std::lround (code)), 0, 63);
}

// Velocity 0 still yields a trigger, with code 2 or 1, so a caller must sort out note-offs
// beforehand.
VoiceNote voiceNote (int note, int velocity)
{
    VoiceNote v;
    v.voice = noteVoice (note);
    // Returning here keeps -1 from indexing the register tables below.
    if (v.voice < 0)
        return v;
    v.accentRegister = kDac[v.voice];
    v.accentByte = uint8_t (accentCode (v.voice, velocity) * 2);
    v.triggerRegister = kTriggerRegister[v.voice];
    v.triggerMask = uint8_t (1u << kTriggerBit[v.voice]);
    if (v.voice == kHiHat)
        v.hatSelect = note == 46 ? 0 : 1;
    return v;
}

// Entries of ids past the returned count are left unwritten; the others point to string literals,
// which the caller must not free.
int mappedParameters (int controller, const char* ids[2])
{
    int count = 0;
    for (const auto& m : kMap)
        if (m.controller == controller && count < 2)
            ids[count++] = m.id;
    return count;
}

} // namespace do909::flow
