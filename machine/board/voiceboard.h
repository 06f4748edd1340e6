// The voicing board: the ten analog voices, the tom noise and the mixer with its jack
// board, each a netlist solved sample by sample at the inner (oversampled) rate, plus the
// digital halves of the hi-hat, crash and ride played from the sample ROM images.
//
// The machine processor owns one board by value. On the message thread, under its
// callback lock, it hands the board the sample ROMs, a unit calibration and a worker pool
// and prepares it (which loads, settles and times everything and allocates every buffer
// the board uses). On the audio thread it then writes the board's registers (accent DACs
// and trigger latches), sets the knobs, plugs the output jacks, sets the probes and calls
// `render`, which allocates nothing and never throws. One thread at a time: nothing here
// is safe against a concurrent `render`.
//
// Units: voltages inside are doubles in volts; every output sample is a float, volts / 10.
//
// Developer switches (environment): DO909_FACTOR and DO909_GROUP, read at every `prepare`
// (the oversampling factor and the grouping of hi-hat, crash and ride); DO909_EDGEBE,
// DO909_GROUP_BE, DO909_PROFILE and DO909_SLEEPDEBUG, read once at start-up;
// DO909_JOBORDER_FIXED, read at the first `render` with a pool (jobs handed out in fixed
// order, untimed). The voice units read their own (units.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/decimator.h"

namespace do909 {

class Parallel;

// The ten voices in board order; every per-voice table uses it.
enum class Voice : int32_t { bd = 0, sd, lt, mt, ht, rs, hc, hh, cr, rd };
inline constexpr int32_t kVoiceCount = 10;

// The 28 panel values the machine processor hands to the board, with the board's start
// values. Knobs are positions 0..1 (clockwise = 1); `volume` reaches the mixer as it is;
// `tm` is the clap's service trimmer 0..1, or any negative value for the unit's
// calibrated trim. The field names are the knob keys of `Calibration::knobs`.
struct Controls
{
    double bdTune = 0.5, bdLevel = 0.75, bdAttack = 0.5, bdDecay = 0.5;
    double sdTune = 0.5, sdLevel = 0.75, sdTone = 0.5, sdSnappy = 0.5;
    double ltTune = 0.5, ltLevel = 0.75, ltDecay = 0.5;
    double mtTune = 0.5, mtLevel = 0.75, mtDecay = 0.5;
    double htTune = 0.5, htLevel = 0.75, htDecay = 0.5;
    double rsLevel = 0.75;
    double hcLevel = 0.75;
    double hhLevel = 0.75, chDecay = 0.5, ohDecay = 0.5;
    double crLevel = 0.75, crTune = 0.5;
    double rdLevel = 0.75, rdTune = 0.5;
    double volume = 0.7;
    double tm = -1;
};

// One unit's calibration: part values that override the netlists' printed ones, the two
// digital clocks and the measured knob laws. A default-constructed one changes nothing:
// printed values, a 320 kHz noise clock, the hi-hat's own clock, linear knobs.
struct Calibration
{
    // Key "unit.param" ("bd.c14") -> value in the netlist's units (ohms, farads, metres,
    // a 0..1 wiper for "hc.tm").
    std::map<std::string, double> parts;
    double noiseClock = 0;  // Hz; 0 or less: 320 kHz
    double hatClock = 0;    // Hz; 0 or less: the hi-hat generator's default
    // Knob key ("bdTune") -> (position, value) points, positions ascending within 0..1.
    std::map<std::string, std::vector<std::pair<double, double>>> knobs;

    // The law of knob `name` at `position` (clamped to 0..1): piecewise linear, flat
    // outside its first and last points; a knob without a law maps to the clamped
    // position. Allocates nothing.
    double knob (const char* name, double position) const;
};

// The measured unit's calibration: 36 part values, the hi-hat clock, eight knob laws.
Calibration unitCalibration();

// The three sample ROM images, hi-hat, crash, ride, each a pointer and its length. Only an
// image of exactly 32768 bytes counts as present; a null pointer, or any other length,
// silences that voice.
struct SampleRoms
{
    static constexpr size_t kSize = 32768;

    struct Image
    {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
    };

    std::array<Image, 3> images {};  // hi-hat, crash, ride
};

class VoiceBoard
{
public:
    // One part of the board, for the service view and its probe.
    struct Part
    {
        std::string designator;  // "R432", "IC52b", "VR24", "TM"
        std::string unit;        // "bd" .. "rd", "tomnoise", "mix"
        std::string text;        // value or model ("270k"), or the kind ("op-amp")
        std::vector<std::pair<std::string, std::string>> pins;  // (label, net "cr.osca")
    };

    struct Impl;

    // A board at 48 kHz with nothing loaded: it renders silence until `prepare`.
    VoiceBoard();
    ~VoiceBoard();
    VoiceBoard (const VoiceBoard&) = delete;
    VoiceBoard& operator= (const VoiceBoard&) = delete;

    // Copies the present images (exactly 32768 bytes) and forgets the others; takes
    // effect at the next `prepare`. Returns how many of the three were present.
    int32_t setSampleRoms (const SampleRoms& roms);

    // Copies the calibration and prepares the board again at the last host rate.
    void setCalibration (const Calibration& c);

    // Rebuilds the whole board for the host rate `hostRate` Hz: loads every netlist with
    // the calibration, settles it, times the cymbal clocks and sizes every buffer. A
    // netlist that fails leaves its voice silent (the reason printed as "do909: netlist
    // NAME: REASON"). A rate that is not positive and finite throws std::invalid_argument
    // and leaves the board as it was. Message thread.
    void prepare (double hostRate);

    // Back to rest: signals, registers and latches cleared, generators restarted, every
    // unit settled at its operating point. The last step of `prepare`. Message thread.
    void reset();

    // Stores the panel values and applies them to the units. A non-finite value keeps the
    // control's previous value. Allocates nothing.
    void setControls (const Controls& c);

    // Plugs or unplugs a voice's own output jack. A voice outside 0..9 is ignored.
    void setPlugged (Voice v, bool isPlugged);

    // Probe `probe` (0 or 1) records `name`: "unit.node" (a node of a unit's netlist,
    // "bd.c9"; "unit.0" and "unit.gnd" record nothing) or a board signal ("jack.sd",
    // "out.l"). Returns whether the name was understood (the empty name is); a probe
    // number other than 0 and 1 returns false and changes nothing. A block whose probe
    // nodes change is rebuilt with its state carried; a rebuild that fails keeps the old
    // circuit and the call returns false. Never throws. Between `render` calls only.
    bool setProbe (int32_t probe, const std::string& name);

    // The samples probe `probe` recorded in the last `render`, `probeCount()` of them;
    // null unless that probe is on and has a target.
    const float* probeSamples (int32_t probe) const;

    // The number of samples the probes hold: `n` x `oversampling` after a `render` of n
    // samples. A longer call than `kChunk` output samples renders in chunks, and the
    // probes then hold the last chunk's samples.
    int32_t probeCount() const;
    static constexpr int32_t kChunk = 8192;

    // Power-on: clears the registers, latches and accents, restarts the noise, discharges
    // the cymbal and hi-hat circuits and mutes the mixer, whose outputs then open as its
    // mute circuit charges. Allocates nothing.
    void powerOn();

    // One byte written to board register `reg` (stored at reg & 15): 1..8 the accent DACs,
    // 9 and 10 the trigger latches and the hat select line; others are only stored.
    void write (int32_t reg, uint8_t value);

    // The worker pool that runs the voices' jobs with the calling thread (null: all on the
    // calling thread). Not owned; it must outlive every later `render`.
    void setParallel (Parallel* pool);

    // Renders `n` output samples: the stereo mix to `left` and `right` and, when `voices`
    // is given, each voice's own output to its non-null entry (voice order). Applies the
    // trigger latches written since the last call first. Audio thread; allocates nothing
    // and never throws: a voice whose netlist throws is silenced and the rest plays.
    void render (float* left, float* right, int32_t n, float* const* voices);

    // The voice's jack voltage, volts; 0 for a voice outside 0..9.
    double voiceOut (Voice v) const;

    // True when the board has nothing left to render until the next register write.
    bool asleep() const;

    // Every modelled part of the board, built once from the netlists; thread-safe.
    static const std::vector<Part>& parts();

    // The pooled jobs' times of the last pooled `render`, in nanoseconds, job order.
    std::array<int64_t, 7> jobTimes() const;

    Controls controls;
    Calibration calibration;
    std::array<uint8_t, 16> registers {};  // the last byte written to each register
    double rate = 48000;                   // host rate, Hz
    double innerRate = 96000;              // rate x oversampling
    int32_t oversampling = 2;              // 1, 2, 4 or 8 inner samples per output sample
    std::array<bool, kVoiceCount> plugged {};
    Decimator leftDecimator, rightDecimator;
    std::array<Decimator, kVoiceCount> voiceDecimators;
    std::unique_ptr<Impl> impl;
};

// The accent DAC's output for a byte written to an accent register (bits 1..6 weigh
// through the ladder; all six set is the full 5 V), volts.
double dacVolts (uint8_t value);

} // namespace do909
