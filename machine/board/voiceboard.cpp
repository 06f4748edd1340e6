// The voicing board's lifecycle: construction, the sample ROMs and calibration, the
// twenty steps of `prepare`, `reset`, `powerOn`, the register map and accent DAC ladder,
// the knobs, the jacks and the sleep test; and the unit calibration with its knob laws.
//
// `prepare` runs on the message thread and allocates; `write`, `setControls`,
// `setPlugged` and `powerOn` run on the audio thread and allocate nothing.
#include "board/voiceboard_impl.h"

#include "board/parallel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace do909 {

namespace {

// The mixer control that tells whether each voice's own jack is plugged, in `Voice` order, so a
// voice number indexes it directly. Both `prepare` and `setPlugged` rely on that order.
constexpr const char* kPlug[kVoiceCount] = { "plug_bd", "plug_sd", "plug_lt", "plug_mt", "plug_ht",
                                             "plug_rs", "plug_hc", "plug_hh", "plug_cr", "plug_rd" };

// The accent DAC's ladder: the conductance each of bits 1..6 switches in, siemens.
constexpr double kDacWeights[6] = { 1.0 / 160455, 1.0 / 80455, 1.0 / 40455,
                                    1.0 / 20455,  1.0 / 10455, 1.0 / 5455 };

// One knob of the panel: the Controls field, the unit it moves, the unit's control name
// and the knob law's key; unit -1 for the fields handled by hand.
struct KnobRoute
{
    // A pointer to member, so one loop over the table can both copy a value between two `Controls`
    // and read it back without naming the field.
    double Controls::*field;
    int32_t unit;
    const char* control;
    // Null for `tm` and `volume`, which skip the knob law. `crTune` and `rdTune` are the reverse:
    // they have a law but no control name, because they tune a cymbal generator and not a netlist.
    const char* key;
};

constexpr KnobRoute kKnobs[] = {
    { &Controls::bdTune, 0, "tune", "bdTune" },      { &Controls::bdLevel, 0, "level", "bdLevel" },
    { &Controls::bdAttack, 0, "attack", "bdAttack" }, { &Controls::bdDecay, 0, "decay", "bdDecay" },
    { &Controls::sdTune, 1, "tune", "sdTune" },      { &Controls::sdLevel, 1, "level", "sdLevel" },
    { &Controls::sdTone, 1, "tone", "sdTone" },      { &Controls::sdSnappy, 1, "snappy", "sdSnappy" },
    { &Controls::ltTune, 2, "tune", "ltTune" },      { &Controls::ltLevel, 2, "level", "ltLevel" },
    { &Controls::ltDecay, 2, "decay", "ltDecay" },   { &Controls::mtTune, 3, "tune", "mtTune" },
    { &Controls::mtLevel, 3, "level", "mtLevel" },   { &Controls::mtDecay, 3, "decay", "mtDecay" },
    { &Controls::htTune, 4, "tune", "htTune" },      { &Controls::htLevel, 4, "level", "htLevel" },
    { &Controls::htDecay, 4, "decay", "htDecay" },   { &Controls::rsLevel, 5, "level", "rsLevel" },
    { &Controls::hcLevel, 6, "level", "hcLevel" },   { &Controls::tm, -1, "tm", nullptr },
    { &Controls::hhLevel, 7, "level", "hhLevel" },   { &Controls::chDecay, 7, "chdecay", "chDecay" },
    { &Controls::ohDecay, 7, "ohdecay", "ohDecay" }, { &Controls::crLevel, 8, "level", "crLevel" },
    { &Controls::rdLevel, 9, "level", "rdLevel" },   { &Controls::crTune, -1, nullptr, "crTune" },
    { &Controls::rdTune, -1, nullptr, "rdTune" },    { &Controls::volume, -1, "volume", nullptr },
};

// Every control name the knobs set, made once so that setting a knob builds no text.
const std::string& controlName (const char* name)
{
    // Built on the first call and kept. `prepare` reaches it through `setControls`, so the map
    // already exists when the audio thread turns a knob.
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> m;
        // Several units share names such as "level"; `emplace` keeps the first entry and ignores
        // the repeats.
        for (const KnobRoute& k : kKnobs)
            if (k.control != nullptr)
                m.emplace (k.control, k.control);
        for (const char* p : kPlug)
            m.emplace (p, p);
        return m;
    }();
    // The result of `find` is used unchecked, so a caller may pass only names that appear in
    // `kKnobs` or `kPlug`. A new control has to be added to one of those tables first.
    return names.find (name)->second;
}

void printMissing (const char* name)
{
    std::fprintf (stderr, "do909: netlist %s: no netlist text of that name\n", name);
}

} // namespace

// Bits 0 and 7 have no effect. The result is 5 V times the share of the total conductance that is
// switched in: bit 1 alone (0x02) gives about 0.084 V, bit 6 alone (0x40) about 2.47 V, and 0x7E
// the full 5 V.
double dacVolts (uint8_t value)
{
    double on = 0, all = 0;
    for (int b = 0; b < 6; ++b)
    {
        all += kDacWeights[b];
        if ((value >> (b + 1)) & 1)
            on += kDacWeights[b];
    }
    // The exact comparison works because with six bits set both sums add the same numbers in the
    // same order. It returns 5.0 itself, free of rounding.
    return on == all ? 5.0 : 5.0 * on / all;
}

const BoardSwitches& boardSwitches()
{
    // Read at the first call and then fixed for the life of the process. Only the variable's
    // presence counts, so setting it to "0" still turns the switch on.
    static const BoardSwitches s { std::getenv ("DO909_GROUP_BE") != nullptr };
    return s;
}

const char* unitName (int32_t u)
{
    // A number past the voices that is not the tom noise reads as "mix". A negative number would
    // index before the table, so callers must not pass one.
    return u < kVoiceCount ? kVoiceNames[u] : u == VoiceBoard::Impl::kTomNoise ? "tomnoise" : "mix";
}

//==============================================================================
double Calibration::knob (const char* name, double position) const
{
    // NaN is tested first because it fails both range comparisons and would otherwise pass through
    // the clamp. It becomes 0.
    const double x = std::isnan (position) ? 0.0 : position < 0 ? 0.0 : position > 1 ? 1.0 : position;
    const auto found = name != nullptr ? knobs.find (name) : knobs.end();
    if (found == knobs.end() || found->second.empty())
        return x;
    const auto& p = found->second;
    if (x <= p.front().first)
        return p.front().second;
    for (size_t i = 1; i < p.size(); ++i)
    {
        // Skips to the first point at or above x. Together with the test of the front point this
        // leaves the previous point strictly below x. For "bdTune" of the measured unit at 0.4,
        // the segment from (0.25, 0.293) to (0.5, 0.514) gives 0.293 + 0.15 * 0.221 / 0.25 =
        // 0.4256.
        if (p[i].first < x)
            continue;
        const double width = p[i].first - p[i - 1].first;
        if (width > 0)
            return p[i - 1].second + (x - p[i - 1].first) * (p[i].second - p[i - 1].second) / width;
        return p[i].second;
    }
    return p.back().second;
}

Calibration unitCalibration()
{
    Calibration c;
    // The text before the dot picks the unit and the rest is the parameter name its netlist sees;
    // `unitParameters` does the split. "hc.tm" is also read by `setControls` as the trim for a
    // negative `tm`.
    c.parts = {
        { "bd.c14", 3.42e-8 },     { "bd.r27", 1590000 },     { "bd.c8", 4e-7 },
        { "bd.r44", 36000 },       { "rs.r421", 0.001 },      { "rs.c121", 0.0001 },
        { "rs.c122", 0.0001 },     { "rs.c112", 1.027e-8 },   { "rs.c113", 1.027e-8 },
        { "rs.c115", 2.646e-8 },   { "rs.c116", 2.646e-8 },   { "rs.c117", 4.85e-9 },
        { "rs.c118", 4.85e-9 },    { "hc.tm", 0.3 },          { "hc.c65", 3.9e-7 },
        { "hc.c57", 3.8e-7 },      { "lt.vr10", 10600 },      { "mt.vr13", 9750 },
        { "lt.c18", 2.24e-8 },     { "mt.c33", 2.67e-8 },     { "ht.c97", 1.55e-8 },
        { "ht.c102", 2.29e-8 },    { "lt.vr11", 600000 },     { "mt.vr14", 600000 },
        { "ht.vr17", 600000 },     { "sd.c69", 1.035e-8 },    { "sd.vr7", 600000 },
        { "cr.w4011n", 0.000931 }, { "cr.w4011p", 0.0004836 }, { "cr.cgd", 2.15e-12 },
        { "rd.w4011n", 0.000931 }, { "rd.w4011p", 0.0004836 }, { "rd.cgd", 2.15e-12 },
        { "cr.vr25", 8355 },       { "rd.vr27", 9031 },       { "rd.c130", 4.506e-10 },
    };
    // Zero makes `prepare` fall back to its 320 kHz noise clock.
    c.noiseClock = 0;
    c.hatClock = 31577;
    // The knob has dead travel at both ends: up to 0.08 gives 0 and from 0.935 gives 1. The middle
    // position 0.5 becomes 0.42 / 0.855, about 0.491.
    const std::vector<std::pair<double, double>> tomTune { { 0.08, 0 }, { 0.935, 1 } };
    c.knobs = {
        { "ltTune", tomTune },
        { "mtTune", tomTune },
        { "htTune", tomTune },
        { "ohDecay", { { 0, 0 }, { 0.335, 0.5 }, { 0.76, 0.612 }, { 1, 1 } } },
        { "bdTune", { { 0, 0.02 }, { 0.25, 0.293 }, { 0.5, 0.514 }, { 0.75, 0.579 }, { 1, 1 } } },
        { "bdDecay", { { 0, 0 }, { 0.25, 0.442 }, { 0.5, 0.527 }, { 0.75, 0.605 }, { 1, 1 } } },
        { "crTune", { { 0.073, 0 }, { 0.956, 1 } } },
        { "rdTune", { { 0.0745, 0 }, { 0.9456, 1 } } },
    };
    return c;
}

//==============================================================================
std::map<std::string, double> VoiceBoard::Impl::unitParameters (const Calibration& c, const std::string& name)
{
    // A default that goes to every unit. It is entered first so that a calibration key such as
    // "bd.rdac" can replace it for one unit.
    std::map<std::string, double> p { { "rdac", 2691 } };
    const std::string prefix = name + ".";
    // The prefix includes the dot, so a unit never picks up keys of another whose name merely
    // starts the same way. "bd.c14" becomes "c14" for unit "bd"; a key that is only "bd." is
    // skipped.
    for (const auto& [key, value] : c.parts)
        if (key.size() > prefix.size() && key.compare (0, prefix.size(), prefix) == 0)
            p[key.substr (prefix.size())] = value;
    return p;
}

VoiceBoard::VoiceBoard() : impl (std::make_unique<Impl>()) {}

// Defined here because destroying the `unique_ptr` needs the complete `Impl`, which the public
// header only declares.
VoiceBoard::~VoiceBoard() = default;

int32_t VoiceBoard::setSampleRoms (const SampleRoms& roms)
{
    int32_t present = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        const SampleRoms::Image& image = roms.images[i];
        if (image.bytes != nullptr && image.length == SampleRoms::kSize)
        {
            // The bytes are copied, so the caller may free its image after the call. The
            // generators are handed the new data in steps 6 and 8 of `prepare`.
            impl->sampleRoms[i].assign (image.bytes, image.bytes + SampleRoms::kSize);
            ++present;
        }
        else
            impl->sampleRoms[i].clear();
    }
    return present;
}

void VoiceBoard::setCalibration (const Calibration& c)
{
    // A caller may edit the board's own `calibration` and pass it back; the copy is then skipped
    // and only the rebuild runs.
    if (&c != &calibration)
        calibration = c;
    prepare (rate);
}

// The order of the steps matters. The rates come first because later steps scale by them, the
// netlists load before their inputs are rebound, and the knobs and jacks are set before `reset`
// settles the circuits, so the resting point belongs to the current panel.
void VoiceBoard::prepare (double hostRate)
{
    // Tested before anything is changed, so a refused rate leaves the board usable as it was. NaN
    // and infinity fail the first test.
    if (! (std::isfinite (hostRate) && hostRate >= 1.0 && hostRate <= 1.0e6))
        throw std::invalid_argument ("the board's sample rate must lie between 1 Hz and 1 MHz");
    Impl& m = *impl;
    Signals& sig = m.signals;
    const BoardSwitches& sw = boardSwitches();

    // 1, 2: rates.
    rate = hostRate;
    // The base-2 logarithm of the oversampling. A 48 kHz host gets one halving and an inner rate
    // of 96 kHz; a 96 kHz host gets none and runs at its own rate.
    int32_t halvings = hostRate < 80000 ? 1 : 0;
    if (const char* f = std::getenv ("DO909_FACTOR"))
    {
        const int factor = std::atoi (f);
        // Rounds the requested factor down to a power of two, at most 8: a request for 5 gives two
        // halvings, factor 4. Text that is not a number reads as 0 and gives factor 1.
        halvings = factor > 7 ? 3 : factor > 3 ? 2 : factor >= 2 ? 1 : 0;
    }
    oversampling = 1 << halvings;
    innerRate = hostRate * oversampling;

    // 3: output decimators.
    leftDecimator.setStages (halvings, 32);
    rightDecimator.setStages (halvings, 32);
    for (Decimator& d : voiceDecimators)
        d.setStages (halvings, 32);

    // 4: grouping.
    m.group = 1;
    if (const char* g = std::getenv ("DO909_GROUP"))
        m.group = std::atoi (g) >= 2 ? 2 : 1;
    for (Decimator& d : m.groupDecimators)
        d.setStages (m.group == 2 ? 1 : 0, 8);

    // A unit marked broken earlier gets a new chance, since its netlist is about to be loaded
    // again.
    m.broken.fill (false);
    // Must be set before the last step, because `reset` returns at once on a board that is not
    // prepared.
    m.prepared = true;

    // 5: voice units.
    for (int32_t v = 0; v < kVoiceCount; ++v)
    {
        const char* name = kVoiceNames[v];
        Unit& unit = m.units[size_t (v)];
        if (netlistText (name) == nullptr)
            printMissing (name);
        if (unit.load (name, name, sig, Impl::unitParameters (calibration, name)))
            unit.finish (sig, { std::string ("jack.") + name });
        // Voices 7, 8 and 9 are hh, cr and rd, the three that run at `group` times the inner rate.
        // At a 48 kHz host with group 2, a block of theirs with `over` 1 is stepped at 192 kHz.
        const bool grouped = v >= 7;
        for (Block& b : unit.blocks)
        {
            b.circuit.setRate (b.over * (grouped ? m.group : 1) * innerRate);
            b.circuit.setPoleTrap (grouped ? ! sw.groupBackwardEuler : false);
        }
    }

    // 6: hi-hat.
    const std::vector<uint8_t>& hatRom = m.sampleRoms[0];
    m.hiHat.setRom (hatRom.empty() ? nullptr : hatRom.data(), hatRom.size());
    m.hatRomPresent = ! hatRom.empty();
    m.hiHat.setRate (m.group * innerRate);
    m.hiHat.setSmoothing (HiHat::Smoothing::bandLimited);
    if (calibration.hatClock > 0)
        m.hiHat.setClock (calibration.hatClock);
    // The generator's delay, rounded to a whole number and held within 0..31.
    m.hatLatency = int32_t (std::lround (std::min (31.0, std::max (0.0, m.hiHat.delay))));

    // 7: the hi-hat's signals and its late lines.
    const char* hatNames[7] = { "hh.d0", "hh.d1", "hh.d2", "hh.d3", "hh.d4", "hh.d5", "hh.run" };
    for (size_t k = 0; k < 7; ++k)
        m.hatSignals[k] = sig.index (hatNames[k]);
    m.hatTrigSignal = sig.index ("trig.hh");
    m.hatTrigLate = sig.index ("hh.trig.late");
    m.ohselSignal = sig.index ("ohsel");
    m.ohselLate = sig.index ("hh.ohsel.late");
    m.acc7Signal = sig.index ("acc.7");
    m.accLate = sig.index ("hh.acc.late");
    // Points the hi-hat circuit's trigger, select and accent inputs at the late copies. The
    // original signals stay in place for the code that sets them, such as `write`. This has to
    // follow the loading in step 5, which creates the inputs being changed.
    for (Block& b : m.units[7].blocks)
        for (auto& [input, s] : b.inputs)
            s = s == m.hatTrigSignal ? m.hatTrigLate : s == m.ohselSignal ? m.ohselLate
                                                     : s == m.acc7Signal ? m.accLate : s;

    // 8: cymbals.
    for (int32_t c = 0; c < 2; ++c)
    {
        const std::string voice = kVoiceNames[8 + c];
        Cymbal& cym = m.cymbals[size_t (c)];
        const std::vector<uint8_t>& rom = m.sampleRoms[size_t (1 + c)];
        cym.setRom (rom.empty() ? nullptr : rom.data(), rom.size());
        const char* clock = netlistText ((voice + "clk").c_str());
        const char* models = netlistText ("models");
        // Without a ROM image there is nothing to play, so the clock circuit is not timed even if
        // its netlist exists.
        if (rom.empty() || clock == nullptr)
            m.clockTimed[size_t (c)] = false;
        else
            m.clockTimed[size_t (c)] = cym.setClock (std::string (models != nullptr ? models : "") + "\n" + clock,
                                                     Impl::unitParameters (calibration, voice));
        cym.setRate (m.group * innerRate);
        cym.setSmoothing (Cymbal::Smoothing::bandLimited);
        const char* lines[13] = { "d0", "d1", "d2", "d3", "d4", "d5", "e0", "e1", "e2", "e3", "e4", "e5", "run" };
        for (size_t k = 0; k < 13; ++k)
            m.cymbalSignals[size_t (c)][k] = sig.index (voice + "." + lines[k]);
    }

    // 9: tom noise.
    if (netlistText ("tomnoise") == nullptr)
        printMissing ("tomnoise");
    if (m.tomNoiseUnit.load ("tomnoise", "tomnoise", sig, Impl::unitParameters (calibration, "tomnoise")))
        m.tomNoiseUnit.finish (sig, { "tomnoise.tn" });
    for (Block& b : m.tomNoiseUnit.blocks)
        b.circuit.setRate (b.over * innerRate);

    // 10: the sleep tolerances of the voices that need their own.
    for (int32_t v = 0; v < kVoiceCount; ++v)
        setBoardSleepTolerances (m.units[size_t (v)], kVoiceNames[v]);

    // 11: mixer.
    if (netlistText ("mix") == nullptr)
        printMissing ("mix");
    if (m.mixUnit.load ("mix", "mix", sig, Impl::unitParameters (calibration, "mix")))
        m.mixUnit.finish (sig, { "out.l", "out.r" });
    for (Block& b : m.mixUnit.blocks)
        b.circuit.setRate (b.over * innerRate);

    // 12: the noise bus, one copy per voice.
    m.noiseSignal = sig.index ("noise");
    m.ponSignal = sig.index ("mix.pon");
    // The three toms share one copy, "noise.toms", and the other seven voices have their own.
    for (int32_t v = 0; v < kVoiceCount; ++v)
        m.noiseSignals[size_t (v)] = sig.index (v >= 2 && v <= 4 ? std::string ("noise.toms")
                                                                  : std::string ("noise.") + kVoiceNames[v]);
    // Replaces the common noise input by the given copy. It runs after the units are loaded,
    // because a later load would bring back the original binding.
    auto rebindNoise = [&m] (Unit& unit, int32_t copy) {
        for (Block& b : unit.blocks)
            for (auto& [input, s] : b.inputs)
                if (s == m.noiseSignal)
                    s = copy;
    };
    for (int32_t v = 0; v < kVoiceCount; ++v)
        rebindNoise (m.units[size_t (v)], m.noiseSignals[size_t (v)]);
    // The tom noise unit reads the same copy as the three toms.
    rebindNoise (m.tomNoiseUnit, sig.index ("noise.toms"));

    // 13: the board's own signals.
    for (int32_t a = 0; a < 8; ++a)
        m.accSignals[size_t (a)] = sig.index ("acc." + std::to_string (a + 1));
    for (int32_t v = 0; v < kVoiceCount; ++v)
    {
        const std::string name = kVoiceNames[v];
        m.trigSignals[size_t (v)] = sig.index ("trig." + name);
        m.jackSignals[size_t (v)] = sig.index ("jack." + name);
        m.mixOutSignals[size_t (v)] = sig.index ("mix.m" + name);
    }
    m.outSignals = { sig.index ("out.l"), sig.index ("out.r") };

    // 14, 15: noise generator and the quiet count.
    m.noise.setRate (innerRate);
    m.noise.setClock (calibration.noiseClock > 0 ? calibration.noiseClock : 320000.0);
    m.noise.level = 14.0;
    // A tenth of a second counted in inner samples: 9600 at an inner rate of 96 kHz.
    m.sleepAfter = int32_t (0.1 * innerRate);

    // 16: every buffer a render call uses, for calls of up to kChunk output samples.
    const size_t inner = size_t (oversampling) * kChunk;
    m.noiseBuffer.assign (inner, 0.0);
    m.noise4Buffer.assign (4 * inner, 0.0);
    for (auto& out : m.jobOutputs)
        out.assign (inner, 0.0);
    for (auto& buffer : m.probeBuffers)
        buffer.assign (inner, 0.0f);
    m.mixLeft.assign (inner, 0.0f);
    m.mixRight.assign (inner, 0.0f);
    // Ten voices' worth of inner samples in one block of memory.
    m.mixVoiceInner.assign (size_t (kVoiceCount) * inner, 0.0f);
    // Sized only now because the earlier steps are still looking up signals by name; no lookup by
    // name follows in this method before the size is taken.
    m.mixSignals.assign (sig.values.size(), 0.0);
    m.innerCount = 0;

    // The states powerOn puts back: a discharged copy of every hh, cr and rd block.
    for (size_t k = 0; k < 3; ++k)
    {
        // Making the copies here gives `powerOn` states of the right size to overwrite in place,
        // so it need not allocate. Only the capacitors are zeroed; `powerOn` refreshes port
        // voltages and sources from the running circuit.
        auto& states = m.dischargeStates[k];
        states.clear();
        for (const Block& b : m.units[size_t (Impl::kGroup[k])].blocks)
        {
            states.push_back (b.circuit.state());
            std::fill (states.back().capVoltages.begin(), states.back().capVoltages.end(), 0.0);
            std::fill (states.back().capCurrents.begin(), states.back().capCurrents.end(), 0.0);
        }
    }

    // 17, 18: knobs and jacks.
    setControls (controls);
    for (int32_t v = 0; v < kVoiceCount; ++v)
        m.mixUnit.set (controlName (kPlug[v]), plugged[size_t (v)] ? 1.0 : 0.0);

    // 19: the probes follow the rebuilt blocks.
    const std::array<std::string, 2> names = m.probeNames;
    setProbe (0, names[0]);
    setProbe (1, names[1]);

    // 20.
    reset();
}

void VoiceBoard::reset()
{
    Impl& m = *impl;
    if (! m.prepared)
        return;
    std::vector<double>& sig = m.signals.values;
    double* s = sig.data();

    // 1, 2.
    std::fill (sig.begin(), sig.end(), 0.0);
    registers.fill (0);
    m.latch.fill (false);
    m.lastLatch.fill (false);
    m.noise.reset();

    // 3.
    m.hiHat.reset();
    // One step yields the restarted generator's line levels, which must be in the signals before
    // the hi-hat circuit settles against them. The cymbals below are handled the same way.
    const double* hat = m.hiHat.step();
    for (size_t k = 0; k < 7; ++k)
        s[m.hatSignals[k]] = hat[k];

    // 4, 5.
    m.lastOhsel = true;
    s[m.ohselSignal] = 5.0;
    // Each ring is filled with the present value of its line, so the late copies start at rest and
    // no old value or false edge comes out of the delay after a reset.
    const double lateStart[3] = { s[m.hatTrigSignal], s[m.ohselSignal], s[m.acc7Signal] };
    for (size_t r = 0; r < 3; ++r)
        m.lateRings[r].fill (lateStart[r]);
    s[m.hatTrigLate] = lateStart[0];
    s[m.ohselLate] = lateStart[1];
    s[m.accLate] = lateStart[2];
    m.ringPosition = 0;

    // 6.
    for (size_t c = 0; c < 2; ++c)
    {
        m.cymbals[c].reset();
        const double* lines = m.cymbals[c].step();
        for (size_t k = 0; k < 13; ++k)
            s[m.cymbalSignals[c][k]] = lines[k];
    }

    // 7.
    s[m.ponSignal] = 15.0;
    for (int32_t a : m.accSignals)
        s[a] = 0.0;

    // 8: settle; a unit whose circuit throws here is left without blocks.
    auto settle = [&m, s] (int32_t u, int32_t extra) {
        Unit& unit = m.unitAt (u);
        try
        {
            unit.settle (s, extra);
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "do909: netlist %s: %s\n", unitName (u), e.what());
            unit.blocks.clear();
        }
    };
    // The voices settle before the mixer because settling writes their resting output voltages
    // into the shared signals. They are given one second of inner samples as the extra count, the
    // tom noise a tenth of that.
    for (int32_t v = 0; v < kVoiceCount; ++v)
        settle (v, int32_t (innerRate));
    settle (Impl::kTomNoise, int32_t (0.1 * innerRate));

    // The mixer's muted operating point (the power-on rail low), kept for powerOn, then
    // the point it rests at.
    m.mutedMix.clear();
    m.mutedMixSignals.clear();
    if (! m.mixUnit.blocks.empty())
    {
        // The rail is lowered just to find the muted point, then raised again before the final
        // settling. States and output voltages are saved block by block, and `powerOn` walks them
        // in the same order.
        s[m.ponSignal] = -15.0;
        settle (Impl::kMix, 0);
        for (const Block& b : m.mixUnit.blocks)
        {
            m.mutedMix.push_back (b.circuit.state());
            for (const auto& [output, signal] : b.outputs)
                m.mutedMixSignals.push_back (s[signal]);
        }
        s[m.ponSignal] = 15.0;
    }
    settle (Impl::kMix, 0);

    // 9, 10.
    leftDecimator.reset();
    rightDecimator.reset();
    for (Decimator& d : voiceDecimators)
        d.reset();
    for (size_t k = 0; k < 3; ++k)
    {
        Decimator& d = m.groupDecimators[k];
        d.reset();
        // The decimators of hh, cr and rd are filled with the resting jack voltage. Left at zero,
        // they would turn a nonzero resting voltage into a step at the start of the next render.
        const float rest = float (s[m.jackSignals[size_t (Impl::kGroup[k])]]);
        const float pair[2] = { rest, rest };
        for (int i = 0; i < 64; ++i)
            d.process (pair);
    }
}

void VoiceBoard::powerOn()
{
    Impl& m = *impl;
    if (! m.prepared)
        return;
    double* s = m.signals.values.data();

    // 1.
    for (int32_t r = 1; r <= 10; ++r)
        registers[size_t (r)] = 0;
    for (int32_t a : m.accSignals)
        s[a] = 0.0;
    m.latch.fill (false);
    s[m.ohselSignal] = 0.0;

    // 2.
    m.noise.powerOn();

    // 3: the cymbal and hi-hat circuits start discharged, in place.
    for (size_t k = 0; k < 3; ++k)
    {
        Unit& unit = m.units[size_t (Impl::kGroup[k])];
        auto& states = m.dischargeStates[k];
        // Bounded by both lists, because a unit that failed to settle has lost its blocks while
        // its saved states remain.
        for (size_t b = 0; b < unit.blocks.size() && b < states.size(); ++b)
        {
            circuit::Circuit& c = unit.blocks[b].circuit;
            circuit::Circuit::State& st = states[b];
            // Carries the running circuit's port voltages and sources into the saved state, so
            // that what changes is the charge on the capacitors. The size test keeps the copy
            // within the saved vector if the two circuits differ in shape.
            if (st.portVoltages.size() == c.portVoltages.size())
                std::copy (c.portVoltages.begin(), c.portVoltages.end(), st.portVoltages.begin());
            if (st.sources.size() == c.sources.size())
                std::copy (c.sources.begin(), c.sources.end(), st.sources.begin());
            c.setState (st);
        }
        // A sleeping unit has to be woken, since its state was just changed from outside.
        unit.wake();
    }

    // 4: the mixer from its muted operating point, the rail stepping up carefully.
    if (m.live (Impl::kMix))
    {
        // Runs through the saved output voltages across all the blocks, in the order `reset`
        // stored them. It advances once per output even when nothing is copied, which keeps values
        // and outputs paired.
        size_t k = 0;
        for (size_t b = 0; b < m.mixUnit.blocks.size() && b < m.mutedMix.size(); ++b)
        {
            Block& block = m.mixUnit.blocks[b];
            block.circuit.setState (m.mutedMix[b]);
            for (const auto& [output, signal] : block.outputs)
            {
                if (k < m.mutedMixSignals.size())
                {
                    s[signal] = m.mutedMixSignals[k];
                    // The shared signal and the circuit's own output are set to the same value so
                    // that neither holds a level from before the power-on.
                    block.circuit.outputs[size_t (output)] = m.mutedMixSignals[k];
                }
                ++k;
            }
            // Blocks that run several steps per sample also remember their last inputs. These are
            // brought up to the present signals so the first step does not start from stale ones.
            for (size_t i = 0; i < block.inputs.size() && block.over > 1; ++i)
                block.previousInputs[i] = s[block.inputs[i].second];
        }
        s[m.ponSignal] = 15.0;
        m.mixUnit.wake();
        m.edgeUnit (m.mixUnit, 1);
    }
}

void VoiceBoard::write (int32_t reg, uint8_t value)
{
    Impl& m = *impl;
    // The mask keeps the index within the 16 stored bytes for any number. The branches below test
    // the unmasked number, so only 1 to 10 reach a signal or a latch.
    registers[size_t (reg & 15)] = value;
    if (! m.prepared)
        return;  // the signals exist once prepared, and preparing clears the registers
    double* s = m.signals.values.data();
    if (reg >= 1 && reg <= 8)
        s[m.accSignals[size_t (reg - 1)]] = dacVolts (value);
    else if (reg == 9)
    {
        // Bits 1 to 5 are bd, sd, lt, mt and ht; 0x06 raises bd and sd and lowers the other three.
        // A latch holds its level until the next write to this register.
        for (int32_t v = 0; v < 5; ++v)
            m.latch[size_t (v)] = (value >> (v + 1)) & 1;
    }
    else if (reg == 10)
    {
        // The bits do not follow voice order here, and bit 3 is the hat select line, not a latch.
        // 0x14 raises hh and cr with the select line at 0 V; 0x0C raises hh with it at 5 V.
        m.latch[5] = (value >> 1) & 1;  // rs
        m.latch[7] = (value >> 2) & 1;  // hh
        s[m.ohselSignal] = ((value >> 3) & 1) ? 5.0 : 0.0;
        m.latch[8] = (value >> 4) & 1;  // cr
        m.latch[9] = (value >> 5) & 1;  // rd
        m.latch[6] = (value >> 6) & 1;  // hc
    }
}

void VoiceBoard::setControls (const Controls& c)
{
    Impl& m = *impl;
    // A value that is not finite keeps the one stored.
    for (const KnobRoute& k : kKnobs)
        if (std::isfinite (c.*(k.field)))
            controls.*(k.field) = c.*(k.field);

    // Applies all the stored values, changed or not. Working from the stored copy lets `prepare`
    // use this same path to restore the panel.
    for (const KnobRoute& k : kKnobs)
    {
        const double x = controls.*(k.field);
        if (k.field == &Controls::tm)
        {
            const auto found = calibration.parts.find ("hc.tm");
            // Zero is a real trimmer position, so only a negative value selects the calibrated
            // trim: 0.3 for the measured unit, 0.255 when the calibration has no "hc.tm".
            const double trim = x >= 0 ? x : found != calibration.parts.end() ? found->second : 0.255;
            m.units[6].set (controlName ("tm"), trim);
        }
        else if (k.field == &Controls::crTune)
            m.cymbals[0].setTune (calibration.knob (k.key, x));
        else if (k.field == &Controls::rdTune)
            m.cymbals[1].setTune (calibration.knob (k.key, x));
        else if (k.field == &Controls::volume)
            m.mixUnit.set (controlName ("volume"), x);
        else
            m.units[size_t (k.unit)].set (controlName (k.control), calibration.knob (k.key, x));
    }
}

void VoiceBoard::setPlugged (Voice v, bool isPlugged)
{
    const auto i = int32_t (v);
    if (i < 0 || i >= kVoiceCount)
        return;
    // Stored as well as applied, because `prepare` rebuilds the mixer and then restores the jacks
    // from these flags.
    plugged[size_t (i)] = isPlugged;
    impl->mixUnit.set (controlName (kPlug[i]), isPlugged ? 1.0 : 0.0);
}

void VoiceBoard::setParallel (Parallel* p) { impl->pool = p; }

double VoiceBoard::voiceOut (Voice v) const
{
    const auto i = int32_t (v);
    // Before the first `prepare` the jack's signal index has not been looked up, so the answer is
    // 0 V.
    if (i < 0 || i >= kVoiceCount || ! impl->prepared)
        return 0.0;
    return impl->signals.values[size_t (impl->jackSignals[size_t (i)])];
}

bool VoiceBoard::asleep() const
{
    const Impl& m = *impl;
    if (m.liveAwake (Impl::kMix))
        return false;
    for (int32_t v = 0; v < kVoiceCount; ++v)
        if (m.latch[size_t (v)] || m.liveAwake (v))
            return false;
    return true;
}

std::array<int64_t, 7> VoiceBoard::jobTimes() const { return impl->jobTimes; }

} // namespace do909
