// The digital halves of the crash, the ride and the hi-hat.
//
// Each is a clock stepping a 16-bit address counter through a 32 KB sample ROM, with a
// 6-bit latch that holds the ROM byte's top six bits for the D/A converter. The models
// work edge by edge, at the exact times of the clock's edges, and hand the analog half of
// the voice its logic lines as voltages (0 or 5 V) once per sample. Every transition of a
// line is placed at its exact time inside the sample and drawn as a band-limited step (a
// Kaiser-windowed sinc step at 0.9 times the Nyquist frequency, 16 samples long), so that
// the lines carry no aliasing from the sample grid; every line is therefore 8 samples late.
//
// The cymbal clock's edge times come from a simulation of its netlist (clock_timing.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace do909 {

// The band-limited line mechanism shared by the cymbals and the hi-hat: N logic lines
// whose steps are placed at their exact times and smoothed by a 16-sample windowed-sinc
// step, centred 8 samples after the event.
template <int32_t N>
class BandLimitedLines
{
public:
    static constexpr int32_t kLineCount = N;
    static constexpr int32_t kRing = 32;         // ring length, samples
    static constexpr int32_t kTableSteps = 4096; // the step table has kTableSteps + 1 entries

    // Per line: the target level (0 or 5 V) and the part of the output whose steps have
    // fully passed.
    std::array<double, N> level {};
    std::array<double, N> settledPart {};
    // Per ring slot and line: the step responses still in progress, and the step sizes
    // that join settledPart once their responses have passed.
    std::array<std::array<double, N>, kRing> residual {};
    std::array<std::array<double, N>, kRing> delayed {};
    int32_t slot = 0;                // ring position of the coming sample
    int32_t kernel = 16;             // length of a step's response, samples
    std::array<double, kTableSteps + 1> table {};  // the step response, 256 points per sample
    bool settled = true;             // every step has passed: the outputs equal the levels
    int32_t quiet = 1048576;         // samples since the last step
    std::array<double, N> out {};    // the line voltages of the last sample

    // The band-limited step table (the windowed sinc integrated, rising from 0 to 1). It
    // is measured in samples, so it holds at every rate: the constructors build it once.
    void buildTable();

    // Every line at its given level, nothing in progress, settled.
    void resetLines (const double* levels);

    // A step of `size` volts on `line` at `t` seconds into the current sample of length
    // `period` seconds (0 <= t < period).
    void stepLine (int32_t line, double size, double t, double period);

    // Lines first .. first + count - 1 follow bits 0 .. count - 1 of a value going from
    // `before` to `after` at `t`: a 5 V step up or down on each line whose bit changed.
    void stepBits (int32_t first, int32_t count, uint32_t before, uint32_t after, double t, double period);

    // As resetLines, with lines 0..5 at 5 V where the bit of `data` is 1 and every other
    // line at 0 V.
    void resetToData (uint32_t data);

    // The outputs of the current sample; moves the ring on by one sample.
    const double* produce();

    // The step response `u` samples after the step (0 <= u < kernel), interpolated.
    double stepResponse (double u) const;
};

// The crash or ride generator: the two-gate CMOS clock, the address counter with its two
// timing flip-flops, the data latch and the envelope counter bits. Lines 0..5 are d0..d5
// (the latched ROM bits 2..7), 6..11 are e0..e5 (counter bits 9..14), 12 is run (5 V while
// the counter runs).
class Cymbal : public BandLimitedLines<13>
{
public:
    static constexpr int32_t kRomSize = 32768;
    static constexpr int32_t kLines = 13;
    static constexpr int32_t kMaxPending = 8;

    // The clock's edge times, in seconds after the trigger (the moment the clock
    // netlist's "trig" and "run" inputs rise to 5 V).
    struct Timing
    {
        double resetTime = 0;  // the end of the counters' reset pulse
        double first = 0;      // the first four clock edges
        double second = 0;
        double third = 0;
        double fourth = 0;
        bool firstIsA = true;  // the first edge is an osca edge (else an oscb edge)
        double afterA = 0;     // steady interval from an osca edge to the next edge
        double afterB = 0;     // steady interval from an oscb edge to the next edge
    };

    enum class Smoothing : int32_t { bandLimited = 0 };

    std::array<uint8_t, kRomSize> rom {};
    std::vector<Timing> timings;  // at the 41 tune positions k / 40; empty until timed
    // The timing in use. A new generator holds a symmetric 73.36 kHz clock.
    Timing timing { 6.9e-6, 1e-5, 1.6815703380588878e-5, 2.3631406761177754e-5,
                    3.044711014176663e-5, true, 6.815703380588877e-6, 6.815703380588877e-6 };
    bool timed = false;           // `timing` has been derived from `timings` for `tune`
    double tune = 0.5;
    double rate = 192000.0;
    double period = 1.0 / 192000.0;
    Smoothing smoothing = Smoothing::bandLimited;
    uint32_t counter = 0x8000;    // the address counter; bit 15 set: stopped
    uint32_t address = 0x7fff;    // the ROM address captured for the next latch
    bool running = false;         // the counter runs (between a start and bit 15)
    bool clockOn = false;         // the clock produces edges
    bool nextIsA = true;          // the coming edge is an osca edge (else an oscb edge)
    int32_t edgeIndex = 4;        // 0..3 while the first four edges of a run come
    // Seconds, relative to the start of the current sample.
    double startTime = 0;         // the current run's start
    double nextEdge = 0;          // the next clock edge
    double now = 0;               // the event being handled
    double resetEnd = -1;         // the end of the counters' reset pulse (-1: none)
    bool flipA = false;
    bool flipB = false;
    uint32_t data = 0x20;         // the latched ROM bits 2..7
    std::array<double, kMaxPending> pending {};  // queued start times, ascending
    int32_t pendingCount = 0;

    Cymbal();

    // The sample ROM: `length` bytes at `bytes`. Only a whole image (exactly kRomSize
    // bytes) is taken; null, or any other length, leaves 0x80 everywhere (the D/A at
    // mid-scale: silence) and returns false. Takes effect at the next reset and latch.
    bool setRom (const uint8_t* bytes, size_t length);

    // The sample rate in Hz (positive and finite, else std::invalid_argument).
    void setRate (double hz);
    void setSmoothing (Smoothing mode);

    // Simulates the clock netlist `text` (with `parameters` as .param overrides) at the
    // tune position `tunePosition` and `simulationRate` Hz, from the trigger until eight
    // clock edges have passed, and fills `result`. False when the netlist does not parse,
    // lacks one of the inputs "trig", "run", the outputs "osca", "oscb", "rst" or the
    // control "tune", has no DC operating point, or shows fewer than eight alternating
    // edges or no reset pulse within 2 ms. Never throws. Defined in clock_timing.cpp.
    static bool timeClock (const std::string& text, const std::map<std::string, double>& parameters,
                           double tunePosition, double simulationRate, Timing& result);

    // Gives the generator the timings of the clock netlist `text` with `parameters` at the
    // 41 tune positions, from the process-wide cache or by timing them on up to four
    // threads, and derives the timing in use for the present tune. False when any position
    // fails: the generator then keeps what it had. Defined in clock_timing.cpp.
    bool setClock (const std::string& text, const std::map<std::string, double>& parameters);

    // The tune position (clamped to 0..1): the timing in use is interpolated between the
    // timed positions. While the clock runs, the wait for its next edge is rescaled to the
    // new period. Defined in clock_timing.cpp.
    void setTune (double position);

    // Stopped, the data latch holding the byte at 0x7fff, the lines at their levels.
    void reset();

    // Queues a start at max(time, 0) seconds after the start of the coming sample (at
    // most 8 queued; a further start is dropped).
    void start (double time);

    // Advances one sample; returns the 13 line voltages, valid until the next call.
    const double* step();

private:
    void handleStart();
    void handleEdge();
    void latch();
    void clockCounter();
    void envelopeSteps (uint32_t before, uint32_t after);
};

// The hi-hat generator: an oscillator, the 16-bit counter with its two timing flip-flops
// and run/stop rule, and the data latch. The open hat plays ROM addresses 0x0000..0x5fff,
// the closed hat 0x6041..0x7fff and then 0x6000..0x6040. Lines 0..5 are d0..d5, 6 is run.
class HiHat : public BandLimitedLines<7>
{
public:
    static constexpr int32_t kRomSize = 32768;
    static constexpr int32_t kLines = 7;
    static constexpr int32_t kMaxPending = 8;
    // The counters' reset pulse: 10 microseconds times ln 2.
    static constexpr double kResetPulse = 6.931471805599453e-6;

    enum class Smoothing : int32_t { bandLimited = 0 };

    // A queued command: a start (with its hat select) or a change of the hat select.
    struct Pending
    {
        double time = 0;   // seconds from the start of the coming sample
        bool start = false;
        bool closed = false;
    };

    std::array<uint8_t, kRomSize> rom {};
    double rate = 192000.0;
    double period = 1.0 / 192000.0;
    double quarter = 7.91856e-6;  // time between two clock edges (a counter clock of ~31571 Hz)
    Smoothing smoothing = Smoothing::bandLimited;
    double delay = 8;             // lag of the lines behind their events, samples
    uint32_t counter = 0x2000;
    uint32_t address = 0x7fff;
    bool closed = true;           // the hat select last applied (true: closed hat)
    bool running = false;         // the run line
    bool clockOn = false;         // the oscillator produces edges
    bool phaseA = true;           // the coming edge clocks flip-flop A (else B)
    // Seconds, relative to the start of the current sample.
    double nextEdge = 0;
    double now = 0;
    double resetEnd = -1;         // -1: none
    bool flipA = false;
    bool flipB = false;
    uint32_t data = 0x20;
    std::array<Pending, kMaxPending> pending {};
    int32_t pendingCount = 0;

    HiHat();

    // As Cymbal::setRom.
    bool setRom (const uint8_t* bytes, size_t length);
    // The sample rate in Hz (positive and finite, else std::invalid_argument).
    void setRate (double hz);
    // Builds the step table and sets `delay` to 8 samples.
    void setSmoothing (Smoothing mode);
    // The counter clock in Hz: `quarter` = 0.25 / clock. Ignored unless positive and finite.
    void setClock (double hz);

    void reset();

    // Queue a start, or a change of the hat select, at max(time, 0) seconds after the
    // start of the coming sample (at most 8 queued; a further command is dropped).
    void start (bool closedHat, double time);
    void setClosed (bool closedHat, double time);

    // Advances one sample; returns the 7 line voltages, valid until the next call.
    const double* step();

private:
    void queue (const Pending& command);
    void handleCommand (const Pending& command);
    void handleEdge();
    void latch();
    void runRule();
};

} // namespace do909
