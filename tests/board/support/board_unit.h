// A voice unit stepped as the board steps it: the netlist library's text loaded as the
// board's Unit (its partitions, their oversampling, the board's sleep tolerances and
// sleep), the board's noise generator on the noise bus with its four quarter-sample
// values, and at every change of the trigger line the unit woken and every block's
// circuit given the board's edge sub-steps. The same text loaded whole (its ".part"
// lines dropped: one block that never sleeps) is what a partitioned unit is measured
// against; for a unit with an oversampled partition, the whole text solved at that
// partition's rate (see Form::oversampled).
#pragma once

#include "board/noise.h"
#include "board/units.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace voicetest {

class BoardUnit
{
public:
    // parts: as the board steps it. whole: one block at the inner rate. oversampled: one
    // block at the rate of the unit's most oversampled partition (its largest over=, 1
    // when none), `over` circuit steps per inner sample: the noise interpolated across the
    // sample as that partition takes it (quarterNoise false), every other input held from
    // the sample's start, the edge sub-steps over the same time, the outputs read at the
    // inner samples.
    enum class Form { parts, whole, oversampled };

    // Loads the library's text `name` (DO909_NETLISTS honoured) under its own name, with
    // the board's accent DAC resistance and `params` as .param overrides, at the inner
    // rate `rate`; `extra` is appended to the text (".output" lines that probe inner
    // nodes: an output reaches the partition that holds its node, and is read by its
    // board name, the unit's name, a point and the output's); `text`, when given, is
    // loaded under that name in place of the library's. Throws std::runtime_error when
    // the unit does not load.
    BoardUnit (const std::string& name, Form form, double rate = 96000,
               const std::map<std::string, double>& params = {}, const std::string& extra = {},
               const char* text = nullptr);

    void control (const std::string& name, double value);          // throws when no block has it
    void signal (const std::string& name, double volts);           // any board signal
    double read (const std::string& name) const;                   // throws when unknown

    // The operating point with the inputs as they stand (the board's settle).
    void settle();
    // One inner sample: the trigger line at `trigger` volts (its board signal), a new noise
    // value when the unit reads the noise bus, the board's edge handling when the trigger
    // moved, then the unit's step.
    void step (double trigger);

    // The voice's jack signal (the netlist output "out").
    double out() const { return values()[size_t (jack)]; }
    // Whether an oversampled partition that reads the noise takes its quarter-sample
    // values (as on the board) or, when false, the noise signal interpolated across the
    // sample, as the whole circuit sees it: the cut then is the only difference.
    bool quarterNoise = true;
    bool awake() const { return unit.awake; }
    // Circuit steps per inner sample of the whole forms (1 but for Form::oversampled).
    int32_t substeps() const { return fine; }

    do909::Unit unit;

private:
    const std::vector<double>& values() const { return signals.values; }

    std::string label;
    double rate;
    Form form;
    do909::Signals signals;
    do909::NoiseGenerator noise;
    double noise4[4] = {};
    int32_t trig = -1, jack = -1, noiseSignal = -1;
    int32_t fine = 1;
    double lastNoise = 0;
    bool readsNoise = false;
};

// Partitioned against whole: the difference of two runs of the same output, as fractions
// of the whole run's full scale (its largest magnitude, but at least `floor` volts, so
// that a near-silent output is not measured against its own residue).
struct Agreement
{
    double scale = 0;  // volts
    double rms = 0;    // of the whole difference
    double worst = 0;  // largest single-sample difference
    size_t at = 0;     // the sample of the largest difference
};
Agreement agreement (const std::vector<double>& whole, const std::vector<double>& parts, double floor = 0);

} // namespace voicetest
