/*
 * Runs one voice unit sample by sample, either cut into its partitions or as a single block, and
 * measures how far two such runs differ. The constructor prepares the text, sets each block's rate
 * and draws a first noise value; settle then solves the operating point and step advances one
 * inner sample at a time. Trigger, noise and other voltages pass through one shared signal array,
 * which each step updates before the unit reads it. The form chosen at construction decides both
 * the text that is loaded and the path step takes.
 */
#include "board_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace voicetest {

namespace {

// The text without its ".part" lines (and their continuations): one block.
std::string wholeText (const std::string& text)
{
    std::string out;
    bool inPart = false;
    size_t k = 0;
    while (k < text.size())
    {
        size_t end = text.find ('\n', k);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr (k, end - k);
        const size_t first = line.find_first_not_of (" \t");
        const bool continuation = first != std::string::npos && line[first] == '+';
        // A continuation keeps the verdict of the line it continues, so a "+" line after ".part"
        // is dropped with it and one after an element stays. Any other line, a blank one included,
        // decides afresh.
        if (! continuation)
            inPart = line.compare (0, 5, ".part") == 0;
        if (! inPart)
            out += line + "\n";
        k = end + 1;
    }
    return out;
}

// The largest over= of the text's ".part" lines, 1 when none.
int32_t largestOver (const std::string& text)
{
    int32_t over = 1;
    for (size_t k = 0; k < text.size();)
    {
        const size_t end = std::min (text.find ('\n', k), text.size());
        const size_t at = text.find (" over=", k);
        // The search for " over=" can run on into later lines, so a match counts only when it lies
        // before this line's end. The 6 skips " over=" itself, and atoi stops at the first
        // non-digit.
        if (text.compare (k, 5, ".part") == 0 && at < end)
            over = std::max (over, int32_t (std::atoi (text.c_str() + at + 6)));
        k = end + 1;
    }
    return over;
}

} // namespace

BoardUnit::BoardUnit (const std::string& name, Form f, double r, const std::map<std::string, double>& params,
                      const std::string& extra, const char* text)
    : label (name), rate (r), form (f)
{
    if (text == nullptr)
        text = do909::netlistText (name.c_str());
    if (text == nullptr)
        throw std::runtime_error ("no netlist " + name);
    std::map<std::string, double> p { { "rdac", 2691.0 } };
    // Copied after the default, so an rdac among the caller's parameters replaces 2691.
    for (const auto& [k, v] : params)
        p[k] = v;
    if (form == Form::oversampled)
        fine = largestOver (text);
    const std::string own = (form == Form::parts ? std::string (text) : wholeText (text)) + "\n" + extra;
    if (! unit.loadText (name.c_str(), own.c_str(), label, signals, p))
        throw std::runtime_error ("the unit " + name + " does not load");
    do909::setBoardSleepTolerances (unit, label);
    unit.finish (signals, { do909::signalName ("out", label) });
    for (auto& block : unit.blocks)
    {
        // With rate 96000 and a largest over= of 4, that partition runs at 384000 in the parts
        // form, where fine is 1; the oversampled form reaches the same rate through fine = 4.
        block.circuit.setRate (rate * block.over * fine);
        for (const auto& [input, sig] : block.inputs)
            readsNoise = readsNoise || block.circuit.netlist.inputs[size_t (input)] == "noise";
    }
    trig = signals.index (do909::signalName ("trig", label));
    jack = signals.index (do909::signalName ("out", label));
    noiseSignal = signals.index ("noise");
    noise.setRate (rate);
    noise.level = 14.0;
    noise.reset();
    // Drawn before any settle, so that the operating point is solved with this value on the bus
    // and the first interpolated sample has a starting point in lastNoise.
    if (readsNoise)
        signals.values[size_t (noiseSignal)] = noise.next (4, noise4);
    lastNoise = noiseSignal >= 0 ? signals.values[size_t (noiseSignal)] : 0.0;
}

void BoardUnit::control (const std::string& name, double value)
{
    bool known = false;
    for (const auto& block : unit.blocks)
        known = known || block.controls.count (name) != 0;
    if (! known)
        throw std::runtime_error (label + " has no control " + name);
    unit.set (name, value);
}

void BoardUnit::signal (const std::string& name, double volts)
{
    signals.values[size_t (signals.index (name))] = volts;
}

double BoardUnit::read (const std::string& name) const
{
    const auto it = signals.names.find (name);
    if (it == signals.names.end())
        throw std::runtime_error ("no signal " + name);
    return signals.values[size_t (it->second)];
}

void BoardUnit::settle()
{
    unit.settle (signals.values.data(), int32_t (rate) * fine);
}

void BoardUnit::step (double trigger)
{
    double& line = signals.values[size_t (trig)];
    // The new voltage is compared with the one still on the line, so this must come before the
    // line is overwritten. A jump from 0 to 5 V counts as an edge; a ramp moving 0.02 V or less
    // per sample does not, however far it goes in total.
    if (std::abs (trigger - line) > 0.02)
    {
        unit.wake();
        do909::edgeUnit (unit, fine);
    }
    line = trigger;
    if (readsNoise)
        signals.values[size_t (noiseSignal)] = noise.next (4, noise4);
    if (form == Form::parts)
    {
        unit.step (signals.values.data(), int32_t (0.1 * rate), readsNoise && quarterNoise ? noise4 : nullptr);
        return;
    }
    const double now = readsNoise ? signals.values[size_t (noiseSignal)] : 0.0;
    for (int32_t k = 1; k <= fine; ++k)
    {
        // With fine = 4, lastNoise = 0 and now = 8, the sub-steps see 2, 4, 6 and 8. With fine = 1
        // the single step takes the new value directly. The target is saved in now beforehand
        // because the loop overwrites the signal.
        if (readsNoise)
            signals.values[size_t (noiseSignal)] = lastNoise + (now - lastNoise) * k / fine;
        unit.step (signals.values.data(), 1 << 30, nullptr);
    }
    lastNoise = now;
}

Agreement agreement (const std::vector<double>& whole, const std::vector<double>& parts, double floor)
{
    Agreement a;
    a.scale = floor;
    double sum = 0;
    const size_t n = std::min (whole.size(), parts.size());
    for (size_t i = 0; i < n; ++i)
    {
        a.scale = std::max (a.scale, std::abs (whole[i]));
        const double d = std::abs (whole[i] - parts[i]);
        sum += d * d;
        // The strict comparison keeps the first sample when several share the largest difference.
        if (d > a.worst)
        {
            a.worst = d;
            a.at = i;
        }
    }
    // Both figures stay in volts until here, because the scale is known only after the last
    // sample. For whole {0, 2} and parts {0, 1} the scale is 2, worst is 0.5 at sample 1, and rms
    // is sqrt (1 / 2) / 2, about 0.35.
    if (n > 0 && a.scale > 0)
    {
        a.rms = std::sqrt (sum / double (n)) / a.scale;
        a.worst /= a.scale;
    }
    return a;
}

} // namespace voicetest
