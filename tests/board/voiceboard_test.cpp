// The voicing board: register map and accent DAC, oversampling, knob laws and controls,
// triggers through the register writes, plugged outputs, power-on, absent sample ROMs,
// probes, determinism across workers, block sizes and probes, faults that must not throw
// out of render, allocation-free audio-thread calls and sleep after the last hit.
#include "board/parallel.h"
#include "board/voiceboard_impl.h"

// The allocation counter of the circuit tests, compiled into this program alone.
#include "../circuit/support/allocation_counter.cpp"

// The counter's operator delete frees with free(): the no-throw form of new (which
// std::stable_sort uses) must then allocate with malloc too, and counts as well.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (test_alloc::counting.load (std::memory_order_relaxed))
        test_alloc::allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size != 0 ? size : 1);
}
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BOARD_SLOW_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BOARD_SLOW_BUILD 1
#endif
#endif
#ifndef BOARD_SLOW_BUILD
#define BOARD_SLOW_BUILD 0
#endif

namespace {

using do909::Calibration;
using do909::Controls;
using do909::SampleRoms;
using do909::Voice;
using do909::VoiceBoard;

// A synthetic sample ROM: decaying tones, different per image.
const std::vector<uint8_t>& syntheticRom (int which)
{
    static const std::vector<std::vector<uint8_t>> images = [] {
        std::vector<std::vector<uint8_t>> r (3);
        for (int k = 0; k < 3; ++k)
        {
            r[size_t (k)].resize (SampleRoms::kSize);
            for (size_t i = 0; i < SampleRoms::kSize; ++i)
                r[size_t (k)][i] = uint8_t (128 + 110 * std::sin (double (i) * (0.07 + 0.05 * k))
                                                      * std::exp (-double (i % 8192) / 2500.0));
        }
        return r;
    }();
    return images[size_t (which)];
}

SampleRoms allRoms()
{
    SampleRoms r;
    for (int k = 0; k < 3; ++k)
        r.images[size_t (k)] = { syntheticRom (k).data(), SampleRoms::kSize };
    return r;
}

// A board with the synthetic ROMs and the measured unit's calibration, at `rate`.
std::unique_ptr<VoiceBoard> makeBoard (double rate = 48000, bool roms = true)
{
    auto b = std::make_unique<VoiceBoard>();
    if (roms)
        b->setSampleRoms (allRoms());
    b->calibration = do909::unitCalibration();
    b->prepare (rate);
    return b;
}

// The register and bit that trigger each voice, and its accent DAC register.
struct Trigger
{
    int32_t reg;
    uint8_t bit;
    int32_t dac;
};
constexpr Trigger kTriggers[10] = { { 9, 0x02, 1 },  { 9, 0x04, 2 },  { 9, 0x08, 3 },  { 9, 0x10, 4 },  { 9, 0x20, 5 },
                                    { 10, 0x02, 6 }, { 10, 0x40, 6 }, { 10, 0x04, 7 }, { 10, 0x10, 8 }, { 10, 0x20, 8 } };

struct Write
{
    int32_t sample;
    int32_t reg;
    uint8_t value;
};

// Hits of voices at given samples: accent, trigger up, trigger down 96 samples later.
std::vector<Write> hits (const std::vector<std::pair<int32_t, int32_t>>& voiceAt, uint8_t accent = 0x7e)
{
    std::vector<Write> w;
    for (const auto& [voice, at] : voiceAt)
    {
        const Trigger& t = kTriggers[voice];
        w.push_back ({ at, t.dac, accent });
        w.push_back ({ at, t.reg, t.bit });
        w.push_back ({ at + 96, t.reg, 0 });
    }
    std::stable_sort (w.begin(), w.end(), [] (const Write& a, const Write& b) { return a.sample < b.sample; });
    return w;
}

// Renders `total` samples in host blocks of `block`, the writes applied at their samples;
// `afterEach` runs after every render call. Returns left, right and the ten voices, each
// `total` long, one after the other.
std::vector<float> renderScript (VoiceBoard& b, const std::vector<Write>& writes, int32_t total, int32_t block,
                                 bool voices = true, const std::function<void()>& afterEach = {})
{
    std::vector<float> out (size_t (total) * 12, 0.0f);
    float* ptr[10];
    size_t next = 0;
    for (int32_t at = 0; at < total;)
    {
        while (next < writes.size() && writes[next].sample <= at)
        {
            b.write (writes[next].reg, writes[next].value);
            ++next;
        }
        int32_t end = std::min (total, at + block);
        if (next < writes.size())
            end = std::min (end, std::max (writes[next].sample, at + 1));
        for (int v = 0; v < 10; ++v)
            ptr[v] = out.data() + size_t (2 + v) * size_t (total) + size_t (at);
        b.render (out.data() + at, out.data() + total + at, end - at, voices ? ptr : nullptr);
        if (afterEach)
            afterEach();
        at = end;
    }
    return out;
}

double peak (const float* x, size_t n)
{
    double p = 0;
    for (size_t i = 0; i < n; ++i)
        p = std::max (p, double (std::abs (x[i])));
    return p;
}

double controlOf (const do909::Unit& unit, const std::string& name)
{
    for (const do909::Block& b : unit.blocks)
    {
        const auto found = b.controls.find (name);
        if (found != b.controls.end())
            return b.circuit.controls[size_t (found->second)];
    }
    return std::nan ("");
}

//==============================================================================
TEST (VoiceBoardRegisters, AccentDacAndLatchesFollowTheRegisterMap)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    const double* s = m.signals.values.data();
    const double g[6] = { 1.0 / 160455, 1.0 / 80455, 1.0 / 40455, 1.0 / 20455, 1.0 / 10455, 1.0 / 5455 };
    const double all = g[0] + g[1] + g[2] + g[3] + g[4] + g[5];
    struct Case
    {
        const char* what;
        int32_t reg;
        uint8_t value;
        double volts;
    };
    const Case cases[] = {
        { "full code", 1, 0x7e, 5.0 },          { "lowest bit", 1, 0x02, 5.0 * g[0] / all },
        { "bits 0 and 7 ignored", 1, 0x81, 0 }, { "highest bit on DAC 8", 8, 0x40, 5.0 * g[5] / all },
        { "two bits on DAC 4", 4, 0x06, 5.0 * (g[0] + g[1]) / all },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        b->write (c.reg, c.value);
        EXPECT_EQ (b->registers[size_t (c.reg)], c.value);
        EXPECT_NEAR (s[m.accSignals[size_t (c.reg - 1)]], c.volts, 1e-12);
    }
    EXPECT_EQ (s[m.accSignals[0]], 0.0);  // 0x81 above: exactly 0 V
    EXPECT_NEAR (5.0 * g[0] / all, 0.0839, 1e-4);
    EXPECT_EQ (s[m.accSignals[7]], 5.0 * g[5] / all);

    b->write (9, 0x3e);
    for (int v = 0; v < 5; ++v)
        EXPECT_TRUE (m.latch[size_t (v)]) << v;
    b->write (10, 0x7e);
    for (int v = 5; v < 10; ++v)
        EXPECT_TRUE (m.latch[size_t (v)]) << v;
    EXPECT_EQ (s[m.ohselSignal], 5.0);
    b->write (10, 0x08);
    for (int v = 5; v < 10; ++v)
        EXPECT_FALSE (m.latch[size_t (v)]) << v;
    EXPECT_EQ (s[m.ohselSignal], 5.0);
    b->write (10, 0x00);
    EXPECT_EQ (s[m.ohselSignal], 0.0);

    // Registers outside 1..10 are only stored, at reg & 15.
    const auto before = m.signals.values;
    b->write (11, 0xff);
    b->write (0, 0x7e);
    b->write (17, 0x7e);  // stored at 1, no DAC effect
    EXPECT_EQ (b->registers[11], 0xff);
    EXPECT_EQ (b->registers[1], 0x7e);
    EXPECT_EQ (m.signals.values, before);
}

TEST (VoiceBoardLifecycle, AFreshBoardAndItsRates)
{
    VoiceBoard fresh;
    EXPECT_EQ (fresh.oversampling, 2);
    EXPECT_EQ (fresh.innerRate, 96000);
    EXPECT_EQ (fresh.rate, 48000);
    for (uint8_t r : fresh.registers)
        EXPECT_EQ (r, 0);
    // Before prepare it renders silence and reads 0 V.
    std::vector<float> l (64, 1.0f), r (64, 1.0f);
    fresh.render (l.data(), r.data(), 64, nullptr);
    EXPECT_EQ (peak (l.data(), 64) + peak (r.data(), 64), 0.0);
    EXPECT_EQ (fresh.voiceOut (Voice::bd), 0.0);

    struct Case
    {
        double rate;
        int32_t oversampling;
    };
    for (const Case& c : { Case { 44100, 2 }, Case { 48000, 2 }, Case { 88200, 1 }, Case { 96000, 1 } })
    {
        SCOPED_TRACE (c.rate);
        fresh.prepare (c.rate);
        EXPECT_EQ (fresh.oversampling, c.oversampling);
        EXPECT_EQ (fresh.innerRate, c.rate * c.oversampling);
        EXPECT_FALSE (fresh.asleep());  // settling wakes every loaded unit
    }
    // A rate that is no rate is refused and changes nothing.
    for (double bad : { 0.0, -48000.0, std::nan (""), double (INFINITY), 2e6 })
        EXPECT_THROW (fresh.prepare (bad), std::invalid_argument);
    EXPECT_EQ (fresh.rate, 96000);
}

// DO909_FACTOR and DO909_GROUP are read at every preparation.
struct ScopedEnv
{
    const char* name;
    ScopedEnv (const char* n, const char* value) : name (n) { setenv (n, value, 1); }
    ~ScopedEnv() { unsetenv (name); }
};

TEST (VoiceBoardLifecycle, TheFactorSwitchSetsTheOversampling)
{
    VoiceBoard b;
    struct Case
    {
        const char* factor;
        double rate;
        int32_t oversampling;
    };
    for (const Case& c : { Case { "5", 48000, 4 }, Case { "5", 96000, 4 }, Case { "100", 44100, 8 },
                           Case { "1", 48000, 1 }, Case { "0", 48000, 1 }, Case { "2", 96000, 2 } })
    {
        SCOPED_TRACE (std::string ("DO909_FACTOR=") + c.factor);
        ScopedEnv env ("DO909_FACTOR", c.factor);
        b.prepare (c.rate);
        EXPECT_EQ (b.oversampling, c.oversampling);
        EXPECT_EQ (b.innerRate, c.rate * c.oversampling);
        EXPECT_EQ (b.leftDecimator.stages, int32_t (std::log2 (c.oversampling)));
    }
}

TEST (VoiceBoardRender, GroupedVoicesStepTwiceThroughTheirDecimators)
{
    ScopedEnv env ("DO909_GROUP", "2");
    auto b = makeBoard();
    EXPECT_EQ (b->impl->group, 2);
    EXPECT_EQ (b->impl->units[8].blocks[0].circuit.rate, 2 * b->innerRate * b->impl->units[8].blocks[0].over);
    EXPECT_EQ (b->impl->groupDecimators[0].stages, 1);
    renderScript (*b, {}, 2400, 512);
    b->setPlugged (Voice::cr, true);
    auto out = renderScript (*b, hits ({ { 8, 0 } }), 2400, 256);
    EXPECT_GT (peak (out.data() + 10 * 2400, 2400), 0.01);
}

TEST (VoiceBoardCalibration, KnobLawsGiveTheirWorkedValues)
{
    const Calibration c = do909::unitCalibration();
    EXPECT_EQ (c.parts.size(), 36u);
    EXPECT_EQ (c.knobs.size(), 8u);
    EXPECT_EQ (c.hatClock, 31577);
    EXPECT_EQ (c.noiseClock, 0);
    struct Case
    {
        const char* knob;
        double x, value;
    };
    const Case cases[] = {
        { "ltTune", 0.05, 0 },   { "ltTune", 0.97, 1 },    { "ltTune", 0.5, (0.5 - 0.08) / (0.935 - 0.08) },
        { "bdTune", 0, 0.02 },   { "bdTune", 0.25, 0.293 }, { "bdTune", 0.6, 0.54 },
        { "sdTone", 1.7, 1 },    { "sdTone", -0.2, 0 },    { "sdTone", 0.3, 0.3 },
        { "ohDecay", 0.76, 0.612 }, { "rdTune", 1, 1 },    { "nothing", 0.4, 0.4 },
    };
    for (const Case& k : cases)
        EXPECT_NEAR (c.knob (k.knob, k.x), k.value, 1e-12) << k.knob << " at " << k.x;

    Calibration odd;
    odd.knobs["one"] = { { 0.4, 0.7 } };
    odd.knobs["step"] = { { 0.2, 0.1 }, { 0.2, 0.9 }, { 0.8, 1.0 } };
    odd.knobs["empty"] = {};
    EXPECT_EQ (odd.knob ("one", 0.0), 0.7);
    EXPECT_EQ (odd.knob ("one", 0.9), 0.7);
    EXPECT_EQ (odd.knob ("step", 0.2), 0.1);
    EXPECT_NEAR (odd.knob ("step", 0.5), 0.95, 1e-12);
    EXPECT_EQ (odd.knob ("empty", 0.3), 0.3);
    EXPECT_EQ (odd.knob ("empty", std::nan ("")), 0.0);
    odd = odd;
    EXPECT_EQ (odd.knobs.size(), 3u);
}

TEST (VoiceBoardCalibration, EveryPartOverrideNamesAParameterOfItsUnit)
{
    for (const auto& [key, value] : do909::unitCalibration().parts)
    {
        const std::string unit = key.substr (0, key.find ('.'));
        const std::string param = key.substr (key.find ('.') + 1);
        const char* text = do909::netlistText (unit.c_str());
        ASSERT_NE (text, nullptr) << key;
        std::string lowerText = text;
        for (char& ch : lowerText)
            ch = char (std::tolower (static_cast<unsigned char> (ch)));
        // A .param line defines it, or (for the cymbals' transistor sizes) the clock netlist.
        const bool here = lowerText.find (".param " + param + "=") != std::string::npos
                          || lowerText.find (".param " + param + " ") != std::string::npos
                          || lowerText.find (" " + param + "=") != std::string::npos;
        // The cymbals' clock netlists are read with the models text before them.
        const char* clock = do909::netlistText ((unit + "clk").c_str());
        std::string clockText = clock != nullptr ? std::string (do909::netlistText ("models")) + "\n" + clock : "";
        for (char& ch : clockText)
            ch = char (std::tolower (static_cast<unsigned char> (ch)));
        const bool inClock = clockText.find ("{" + param + "}") != std::string::npos
                             || clockText.find (" " + param + "=") != std::string::npos;
        EXPECT_TRUE (here || inClock) << key << " names no parameter of " << unit;
    }
}

TEST (VoiceBoardControls, ReachTheUnitsThroughTheirLaws)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    Controls c;
    b->setControls (c);
    EXPECT_EQ (controlOf (m.units[6], "tm"), 0.3);
    EXPECT_NEAR (controlOf (m.units[0], "tune"), 0.514, 1e-12);
    EXPECT_NEAR (controlOf (m.units[2], "tune"), (0.5 - 0.08) / (0.935 - 0.08), 1e-12);
    EXPECT_EQ (controlOf (m.mixUnit, "volume"), 0.7);
    c.tm = 0;
    c.volume = 1.2;
    c.sdTone = 1.7;
    b->setControls (c);
    EXPECT_EQ (controlOf (m.units[6], "tm"), 0.0);
    EXPECT_EQ (controlOf (m.mixUnit, "volume"), 1.2);
    EXPECT_EQ (controlOf (m.units[1], "tone"), 1.0);

    // Unchanged values change nothing: the units stay asleep.
    for (auto& u : m.units)
        u.awake = false;
    m.mixUnit.awake = false;
    b->setControls (c);
    for (auto& u : m.units)
        EXPECT_FALSE (u.awake);
    EXPECT_FALSE (m.mixUnit.awake);

    // A value that is not a number keeps the previous one and wakes nothing.
    Controls bad = c;
    bad.bdTune = std::nan ("");
    bad.volume = INFINITY;
    b->setControls (bad);
    EXPECT_EQ (b->controls.bdTune, 0.5);
    EXPECT_EQ (b->controls.volume, 1.2);
    EXPECT_FALSE (m.units[0].awake);
    EXPECT_FALSE (m.mixUnit.awake);

    // Without "hc.tm" the calibrated trim is 0.255; preparation applies the stored copy.
    Calibration plain;
    c.tm = -1;
    b->setControls (c);
    b->setCalibration (plain);
    EXPECT_EQ (controlOf (m.units[6], "tm"), 0.255);
    EXPECT_EQ (controlOf (m.mixUnit, "volume"), 1.2);
}

TEST (VoiceBoardJacks, PlugOnceWakesTheMixerOnceAndBadVoicesAreIgnored)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    m.mixUnit.awake = false;
    b->setPlugged (Voice::bd, true);
    EXPECT_TRUE (m.mixUnit.awake);
    EXPECT_EQ (controlOf (m.mixUnit, "plug_bd"), 1.0);
    m.mixUnit.awake = false;
    b->setPlugged (Voice::bd, true);
    EXPECT_FALSE (m.mixUnit.awake);

    const auto before = b->plugged;
    b->setPlugged (Voice (10), true);
    b->setPlugged (Voice (-1), true);
    EXPECT_EQ (b->plugged, before);
    EXPECT_FALSE (m.mixUnit.awake);
    EXPECT_EQ (b->voiceOut (Voice (10)), 0.0);
    EXPECT_EQ (b->voiceOut (Voice (-3)), 0.0);
}

TEST (VoiceBoardSampleRoms, OnlyWholeImagesCount)
{
    VoiceBoard b;
    std::vector<uint8_t> shortImage (SampleRoms::kSize - 1, 0x55);
    SampleRoms r = allRoms();
    r.images[0] = { shortImage.data(), shortImage.size() };
    r.images[2] = { nullptr, SampleRoms::kSize };
    EXPECT_EQ (b.setSampleRoms (r), 1);
    EXPECT_TRUE (b.impl->sampleRoms[0].empty());
    EXPECT_EQ (b.impl->sampleRoms[1].size(), SampleRoms::kSize);
    EXPECT_TRUE (b.impl->sampleRoms[2].empty());
}

//==============================================================================
// Each voice, hit through the registers, sounds in the mix when unplugged and on its own
// output when plugged (and then leaves the mix).
TEST (VoiceBoardRender, EachVoiceSoundsWhereItsJackSendsIt)
{
    auto b = makeBoard();
    const int32_t n = BOARD_SLOW_BUILD ? 1200 : 2400;
    const int32_t gap = BOARD_SLOW_BUILD ? 4800 : 9600;  // for the voice to die away
    renderScript (*b, {}, 4800, 512);  // past the settling
    for (int v = 0; v < 10; ++v)
    {
        SCOPED_TRACE (do909::kVoiceNames[v]);
        auto loose = renderScript (*b, hits ({ { v, 0 } }), n, 256);
        const double mixLoose = peak (loose.data(), size_t (n));
        const double ownLoose = peak (loose.data() + size_t (2 + v) * size_t (n), size_t (n));
        EXPECT_GT (mixLoose, 0.01);
        renderScript (*b, {}, gap, 2048);
        b->setPlugged (Voice (v), true);
        renderScript (*b, {}, gap / 2, 2048);
        auto plugged = renderScript (*b, hits ({ { v, 0 } }), n, 256);
        const double own = peak (plugged.data() + size_t (2 + v) * size_t (n), size_t (n));
        EXPECT_GT (own, 0.01);
        EXPECT_LT (peak (plugged.data(), size_t (n)), 0.5 * mixLoose + 0.002);
        (void) ownLoose;
        b->setPlugged (Voice (v), false);
        renderScript (*b, {}, gap, 2048);
    }
}

TEST (VoiceBoardRender, AbsentSampleRomsSilenceTheHatAndCymbals)
{
    auto b = makeBoard (48000, false);
    renderScript (*b, {}, 4800, 512);
    const int32_t n = 2400;
    for (int v : { 7, 8, 9 })
    {
        SCOPED_TRACE (do909::kVoiceNames[v]);
        b->setPlugged (Voice (v), true);
        auto out = renderScript (*b, hits ({ { v, 0 } }), n, 256);
        EXPECT_LT (peak (out.data() + size_t (2 + v) * size_t (n), size_t (n)), 0.002);
        EXPECT_FALSE (b->impl->clockTimed[0] || b->impl->clockTimed[1]);
    }
}

TEST (VoiceBoardRender, PowerOnMutesTheOutputsUntilTheMuteOpens)
{
    auto b = makeBoard();
    renderScript (*b, {}, 4800, 512);
    b->write (9, 0x3e);
    b->write (10, 0x7e);
    b->render (nullptr, nullptr, 0, nullptr);  // n = 0: the edges are taken, nothing written
    for (int v = 0; v < 10; ++v)
        EXPECT_TRUE (b->impl->lastLatch[size_t (v)]);
    b->powerOn();
    EXPECT_EQ (b->registers[9], 0);
    EXPECT_EQ (b->registers[10], 0);
    // The next render sees every latch fall.
    std::vector<float> l (8), r (8);
    b->render (l.data(), r.data(), 8, nullptr);
    for (int v = 0; v < 10; ++v)
        EXPECT_FALSE (b->impl->lastLatch[size_t (v)]);

    // Hit the bass drum at once: muted at first; heard once the mute circuit has charged
    // (about two seconds), the mixer staying awake meanwhile.
    auto early = renderScript (*b, hits ({ { 0, 0 } }), 4800, 512);
    const double mutedPeak = peak (early.data(), 4800);
    renderScript (*b, {}, 3 * 48000, 4096);
    auto late = renderScript (*b, hits ({ { 0, 0 } }), 4800, 512);
    const double openPeak = peak (late.data(), 4800);
    EXPECT_GT (openPeak, 0.3);
    EXPECT_LT (mutedPeak, 0.01 * openPeak);
}

//==============================================================================
// One script, many ways of rendering it: the same samples every time.
class VoiceBoardDeterminism : public ::testing::Test
{
protected:
    static std::vector<Write> script()
    {
        std::vector<std::pair<int32_t, int32_t>> h;
        for (int v = 0; v < 10; ++v)
            h.push_back ({ v, 100 + 37 * v });
        h.push_back ({ 7, 900 });
        return hits (h);
    }
    static constexpr int32_t kTotal = BOARD_SLOW_BUILD ? 1200 : 3000;
};

TEST_F (VoiceBoardDeterminism, WorkersBlocksAndProbesChangeNoSample)
{
    auto reference = makeBoard();
    const auto expected = renderScript (*reference, script(), kTotal, 64);
    EXPECT_GT (peak (expected.data(), size_t (kTotal)), 0.01);

    for (int workers : { 0, 1, 2, 3, 6 })
    {
        SCOPED_TRACE (workers);
        do909::Parallel pool (workers);
        auto b = makeBoard();
        b->setParallel (&pool);
        EXPECT_EQ (renderScript (*b, script(), kTotal, 64), expected);
        auto order = b->impl->jobOrder;
        std::sort (order.begin(), order.end());
        EXPECT_EQ (order, (std::array<int32_t, 7> { 0, 1, 2, 3, 4, 5, 6 }));
        if (std::getenv ("DO909_JOBORDER_FIXED") != nullptr)
            EXPECT_EQ (b->impl->jobOrder, (std::array<int32_t, 7> { 0, 1, 2, 3, 4, 5, 6 }));
        else
            for (size_t k = 1; k < 7; ++k)
                EXPECT_GE (b->impl->jobTimes[size_t (b->impl->jobOrder[k - 1])],
                           b->impl->jobTimes[size_t (b->impl->jobOrder[k])]);
    }
    for (int32_t block : { 1, 7, 4096 })
    {
        SCOPED_TRACE (block);
        auto b = makeBoard();
        EXPECT_EQ (renderScript (*b, script(), kTotal, block), expected);
    }
    {
        // Probes toggled ten times at rest and left on: the rebuilt circuits are the
        // circuits they were (a rebuild from the completed netlist would add every
        // junction's series resistor again and change the sound).
        SCOPED_TRACE ("probes toggled at rest");
        auto b = makeBoard();
        for (int k = 0; k < 10; ++k)
        {
            EXPECT_TRUE (b->setProbe (0, k % 2 ? "" : "bd.c9"));
            EXPECT_TRUE (b->setProbe (1, k % 2 ? "sd.out" : "hc.0"));
        }
        EXPECT_TRUE (b->setProbe (0, "bd.c9"));
        EXPECT_EQ (renderScript (*b, script(), kTotal, 64), expected);
    }
    // Probes turned on, off, and toggled ten times while every voice rings, in the
    // blocks of every drum and the mixer: the rebuilt circuits carry on with the whole
    // stepping history, so every output is the never-probed board's, bit for bit.
    const std::vector<Write> all = script();
    const int32_t split = kTotal / 2;
    std::vector<Write> head, rest;
    for (const Write& w : all)
        (w.sample < split ? head : rest).push_back (w);
    for (Write& w : rest)
        w.sample -= split;
    static const char* const nodes[] = { "bd.c9", "sd.out", "lt.c16", "mt.c30", "ht.c95", "rs.env", "hc.c59", "mix.mbd" };
    for (int toggles : { 1, 2, 10 })
    {
        SCOPED_TRACE (std::string ("probes toggled while ringing, times ") + std::to_string (toggles));
        auto b = makeBoard();
        const auto first = renderScript (*b, head, split, 64);
        // Probe 0 goes on and off; probe 1 goes on, moves from node to node (from a
        // block of its own to probe 0's and on) and, after two, off again.
        for (int k = 0; k < toggles; ++k)
        {
            EXPECT_TRUE (b->setProbe (0, k % 2 == 0 ? nodes[k % 8] : ""));
            EXPECT_TRUE (b->setProbe (1, toggles == 2 && k == 1 ? "" : nodes[(k + 3) % 8]));
        }
        const auto tail = renderScript (*b, rest, kTotal - split, 64);
        for (int c = 0; c < 12; ++c)
        {
            SCOPED_TRACE (c);
            std::vector<float> got (first.begin() + c * split, first.begin() + (c + 1) * split);
            got.insert (got.end(), tail.begin() + c * (kTotal - split), tail.begin() + (c + 1) * (kTotal - split));
            EXPECT_EQ (got, std::vector<float> (expected.begin() + c * kTotal, expected.begin() + (c + 1) * kTotal));
        }
        if (toggles == 1)
        {
            // The probe's own rows, taken up while ringing, record what a board probed
            // from the start records.
            auto probed = makeBoard();
            EXPECT_TRUE (probed->setProbe (0, nodes[0]));
            EXPECT_TRUE (probed->setProbe (1, nodes[3]));
            renderScript (*probed, head, split, 64);
            renderScript (*probed, rest, kTotal - split, 64);
            for (int32_t p = 0; p < 2; ++p)
            {
                ASSERT_NE (b->probeSamples (p), nullptr);
                ASSERT_EQ (b->probeCount(), probed->probeCount());
                double worst = 0, scale = 0;
                for (int32_t j = 0; j < b->probeCount(); ++j)
                {
                    worst = std::max (worst, double (std::abs (b->probeSamples (p)[j] - probed->probeSamples (p)[j])));
                    scale = std::max (scale, double (std::abs (probed->probeSamples (p)[j])));
                }
                EXPECT_GT (scale, 0.0);
                EXPECT_LT (worst, 1e-6 * (1 + scale));
            }
        }
        else
            EXPECT_EQ (b->probeSamples (0), nullptr);
    }
}

//==============================================================================
TEST (VoiceBoardProbes, NodesSignalsAndWhatTheyRefuse)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    EXPECT_EQ (b->probeSamples (0), nullptr);
    EXPECT_EQ (b->probeSamples (1), nullptr);
    EXPECT_EQ (b->probeSamples (2), nullptr);
    EXPECT_EQ (b->probeSamples (-1), nullptr);

    EXPECT_FALSE (b->setProbe (2, "bd.c9"));
    EXPECT_FALSE (b->setProbe (-1, "bd.c9"));
    EXPECT_TRUE (m.probeNames[0].empty());

    EXPECT_TRUE (b->setProbe (0, "bd.gnd"));
    EXPECT_FALSE (m.probesActive);
    EXPECT_EQ (b->probeSamples (0), nullptr);
    EXPECT_FALSE (b->setProbe (0, "xx.c9"));
    EXPECT_EQ (b->probeSamples (0), nullptr);

    // Both probes on one block: one rebuilt block with two probe outputs, in probe order.
    EXPECT_TRUE (b->setProbe (1, "sd.out"));
    EXPECT_TRUE (b->setProbe (0, "sd.out"));
    const auto p0 = m.probes[0];
    const auto p1 = m.probes[1];
    ASSERT_EQ (p0.unit, 1);
    EXPECT_EQ (p0.block, p1.block);
    EXPECT_EQ (p1.output, p0.output + 1);
    const auto& block = m.units[1].blocks[size_t (p0.block)];
    EXPECT_EQ (block.probeNodes.size(), 2u);
    EXPECT_EQ (block.circuit.netlist.outputs[size_t (p0.output)].name, "#probe0");
    EXPECT_EQ (block.circuit.netlist.outputs[size_t (p1.output)].name, "#probe1");

    // A signal probe records the signal; the node probe its node, which at sd.out is the
    // voice's jack.
    EXPECT_TRUE (b->setProbe (1, "jack.sd"));
    auto out = renderScript (*b, hits ({ { 1, 0 } }), 600, 600);
    ASSERT_NE (b->probeSamples (0), nullptr);
    ASSERT_NE (b->probeSamples (1), nullptr);
    EXPECT_EQ (b->probeCount(), 2 * 504);
    const float* node = b->probeSamples (0);
    const float* jack = b->probeSamples (1);
    double biggest = 0;
    for (int32_t j = 0; j < b->probeCount(); ++j)
    {
        EXPECT_NEAR (node[j], jack[j], 1e-4) << j;
        biggest = std::max (biggest, double (std::abs (jack[j])));
    }
    EXPECT_GT (biggest, 0.1);

    // Turned off: null again; the blocks go back to no probe outputs.
    EXPECT_TRUE (b->setProbe (0, ""));
    EXPECT_TRUE (b->setProbe (1, ""));
    EXPECT_EQ (b->probeSamples (0), nullptr);
    EXPECT_FALSE (m.probesActive);
    EXPECT_TRUE (m.units[1].blocks[size_t (p0.block)].probeNodes.empty());

    // The probes follow a new preparation.
    EXPECT_TRUE (b->setProbe (0, "bd.c9"));
    b->prepare (44100);
    EXPECT_EQ (m.probes[0].unit, 0);
    EXPECT_NE (b->probeSamples (0), nullptr);
}

TEST (VoiceBoardProbes, AFailedRebuildKeepsTheOldCircuit)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    ASSERT_TRUE (b->setProbe (0, "bd.c9"));
    const int32_t block = m.probes[0].block;
    do909::Block& blk = m.units[0].blocks[size_t (block)];
    const size_t outputs = blk.circuit.netlist.outputs.size();
    // A parsed netlist that no longer loads (an element on a node that does not exist).
    ASSERT_FALSE (blk.parsed.elements.empty());
    blk.parsed.elements[0].nodes[0] = 1 << 20;
    bool result = true;
    EXPECT_NO_THROW (result = b->setProbe (0, ""));
    EXPECT_FALSE (result);
    EXPECT_EQ (blk.circuit.netlist.outputs.size(), outputs);  // the old circuit, probe and all
    std::vector<float> l (256), r (256);
    EXPECT_NO_THROW (b->render (l.data(), r.data(), 256, nullptr));
}

//==============================================================================
TEST (VoiceBoardFaults, AUnitThatThrowsIsSilencedAndTheRestPlays)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    renderScript (*b, {}, 2400, 512);
    // The snare's first block is replaced by a circuit whose matrix is singular: its first
    // step throws.
    do909::circuit::Circuit broken (do909::circuit::Netlist::parse ("V1 a 0 1\nV2 a 0 2\n.output x a\n"));
    do909::Block& first = m.units[1].blocks[0];
    first.circuit = std::move (broken);
    first.inputs.clear();
    first.outputs.clear();
    first.canSleep = false;
    testing::internal::CaptureStderr();
    std::vector<float> out;
    EXPECT_NO_THROW (out = renderScript (*b, hits ({ { 1, 0 }, { 0, 10 } }), 2400, 256));
    EXPECT_NO_THROW (renderScript (*b, hits ({ { 1, 0 } }), 600, 256));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE (err.find ("do909: netlist sd: "), std::string::npos) << err;
    EXPECT_EQ (err.find ("do909: netlist sd: "), err.rfind ("do909: netlist sd: ")) << "printed once";
    EXPECT_TRUE (m.broken[1]);
    EXPECT_GT (peak (out.data(), 2400), 0.05);  // the bass drum still plays
    EXPECT_EQ (b->voiceOut (Voice::sd), 0.0);
}

TEST (VoiceBoardFaults, WithoutAMixerTheBoardSumsTheJacks)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    m.mixUnit.blocks.clear();
    auto out = renderScript (*b, hits ({ { 0, 0 } }), 1200, 256);
    EXPECT_TRUE (std::equal (out.begin(), out.begin() + 1200, out.begin() + 1200));
    EXPECT_GT (peak (out.data(), 1200), 0.05);
}

//==============================================================================
TEST (VoiceBoardRealTime, AudioThreadCallsAllocateNothing)
{
    auto b = makeBoard();
    do909::Parallel pool (2);
    b->setParallel (&pool);
    ASSERT_TRUE (b->setProbe (0, "bd.c9"));
    ASSERT_TRUE (b->setProbe (1, "out.l"));
    const int32_t n = BOARD_SLOW_BUILD ? 2048 : VoiceBoard::kChunk + 1000;
    std::vector<float> l (static_cast<size_t> (n)), r (static_cast<size_t> (n));
    std::vector<std::vector<float>> v (10, std::vector<float> (size_t (n)));
    float* vp[10];
    for (int k = 0; k < 10; ++k)
        vp[k] = v[size_t (k)].data();
    b->render (l.data(), r.data(), 64, vp);  // the first pooled call reads its switch
    Controls c;
    c.bdTune = 0.9;
    c.volume = 0.5;
    test_alloc::allocations = 0;
    test_alloc::counting = true;
    b->write (1, 0x7e);
    b->write (9, 0x3e);
    b->write (10, 0x7e);
    b->setControls (c);
    b->setPlugged (Voice::sd, true);
    b->render (l.data(), r.data(), n, vp);
    b->write (9, 0);
    b->write (10, 0);
    b->render (l.data(), r.data(), 300, vp);
    b->powerOn();
    b->render (l.data(), r.data(), 300, vp);
    test_alloc::counting = false;
    EXPECT_EQ (test_alloc::allocations.load(), 0);
    EXPECT_EQ (b->probeCount(), 300 * b->oversampling);
}

// The hand clap's trigger edges and the careful samples after them go through its joined
// circuit: handing every block's state over and back allocates nothing either.
TEST (VoiceBoardRealTime, TheJoinedEdgeCircuitAllocatesNothing)
{
    auto b = makeBoard();
    auto& m = *b->impl;
    do909::Unit& clap = m.units[6];
    ASSERT_NE (clap.join, nullptr);
    double* s = m.signals.values.data();
    const int32_t trig = m.signals.index ("trig.hc");
    s[m.signals.index ("acc.6")] = 5.0;
    test_alloc::allocations = 0;
    test_alloc::counting = true;
    for (int i = 0; i < 960; ++i)
    {
        const double line = i >= 96 && i < 288 ? 5.0 : 0.0;
        if (line != s[trig])
        {
            clap.wake();
            do909::edgeUnit (clap, 1);
        }
        s[trig] = line;
        clap.step (s, 1 << 30, nullptr);
    }
    test_alloc::counting = false;
    EXPECT_EQ (test_alloc::allocations.load(), 0);
}

//==============================================================================
// A voice must fall asleep once its sound has died away, at the default controls and at
// the controls' extremes, or it keeps the board awake for ever.
TEST (VoiceBoardSleep, EveryVoiceSleepsWithinThreeSecondsOfItsLastHit)
{
    if (BOARD_SLOW_BUILD)
        GTEST_SKIP() << "seconds of every voice: the plain build runs this";
    Controls low, high;
    for (double Controls::*f : { &Controls::bdTune, &Controls::bdLevel, &Controls::bdAttack, &Controls::bdDecay,
                                 &Controls::sdTune, &Controls::sdLevel, &Controls::sdTone, &Controls::sdSnappy,
                                 &Controls::ltTune, &Controls::ltLevel, &Controls::ltDecay, &Controls::mtTune,
                                 &Controls::mtLevel, &Controls::mtDecay, &Controls::htTune, &Controls::htLevel,
                                 &Controls::htDecay, &Controls::rsLevel, &Controls::hcLevel, &Controls::hhLevel,
                                 &Controls::chDecay, &Controls::ohDecay, &Controls::crLevel, &Controls::crTune,
                                 &Controls::rdLevel, &Controls::rdTune, &Controls::volume })
    {
        low.*f = 0;
        high.*f = 1;
    }
    // TM, the hand clap's service trim, stays at the calibrated unit's trim: near its top
    // end the bias pair passes the noise for good and the clap never falls silent.
    low.tm = high.tm = -1;
    for (const Controls& c : { Controls(), low, high })
    {
        auto b = makeBoard();
        b->setControls (c);
        renderScript (*b, {}, 9600, 2048);
        std::vector<std::pair<int32_t, int32_t>> h;
        for (int v = 0; v < 10; ++v)
            h.push_back ({ v, 10 * v });
        renderScript (*b, hits (h), 3 * 48000 + 200, 1024);
        std::string awake;
        for (int32_t u = 0; u < VoiceBoard::Impl::kUnitCount; ++u)
            if (b->impl->liveAwake (u))
                awake += std::string (" ") + do909::unitName (u);
        EXPECT_TRUE (b->asleep()) << "still awake:" << awake;
    }
}

//==============================================================================
// Two boards prepared at once on two threads share the netlist texts and the clock cache.
TEST (VoiceBoardThreads, TwoBoardsPrepareAtOnce)
{
    VoiceBoard a, c;
    a.setSampleRoms (allRoms());
    c.setSampleRoms (allRoms());
    std::thread t ([&a] { a.setCalibration (do909::unitCalibration()); });
    c.setCalibration (do909::unitCalibration());
    t.join();
    std::vector<float> l1 (256), r1 (256), l2 (256), r2 (256);
    a.render (l1.data(), r1.data(), 256, nullptr);
    c.render (l2.data(), r2.data(), 256, nullptr);
    EXPECT_EQ (l1, l2);
    EXPECT_TRUE (a.impl->clockTimed[0] && a.impl->clockTimed[1]);
}

TEST (VoiceBoardThreads, PooledRenderMatchesTheCallingThread)
{
    auto plain = makeBoard();
    auto pooled = makeBoard();
    do909::Parallel pool (2);
    pooled->setParallel (&pool);
    const auto w = hits ({ { 0, 0 }, { 1, 5 }, { 7, 9 }, { 8, 20 }, { 5, 30 } });
    EXPECT_EQ (renderScript (*plain, w, 400, 32), renderScript (*pooled, w, 400, 32));
}

// With the toms the only voices sounding, the threads free of the other jobs take mt and
// ht over from the tom job at once: the toms stepped on three threads in step give the
// calling thread's samples, with and without the mixer stepping in the gaps of its tom.
TEST (VoiceBoardThreads, TomsSharedBetweenThreadsChangeNoSample)
{
    const auto w = hits ({ { 2, 0 }, { 3, 40 }, { 4, 80 }, { 3, 1500 } });
    const int32_t total = 2400, block = 128;
    auto plain = makeBoard();
    const auto expected = renderScript (*plain, w, total, block);
    for (bool probe : { false, true })
    {
        SCOPED_TRACE (probe ? "a probe on a board signal: the mixer after the batch" : "the mixer in the batch");
        do909::Parallel pool (3);
        auto b = makeBoard();
        b->setParallel (&pool);
        if (probe)
            ASSERT_TRUE (b->setProbe (0, "jack.ht"));
        int32_t handed = 0;
        const auto out = renderScript (*b, w, total, block, true, [&] {
            for (const auto& lane : b->impl->tomLanes)
                if (lane.from.load() < b->impl->innerCount)
                    ++handed;
        });
        EXPECT_GT (handed, 0);
        EXPECT_EQ (out, expected);
    }
}

// Workers that come late to every item, by a different delay each time, and workers
// that never come: the jobs on whichever threads are there, the mixer following the
// jobs sample by sample, give the calling thread's samples. The tom noise
// and the toms sound, the other voices keep the mixer inside the batch.
TEST (VoiceBoardThreads, LateAndAbsentHelpersChangeNoSample)
{
    const auto w = hits ({ { 2, 0 }, { 3, 3 }, { 4, 6 }, { 0, 8 }, { 1, 200 }, { 2, 260 }, { 4, 300 } });
    auto plain = makeBoard();
    const auto expected = renderScript (*plain, w, 480, 48);
    for (int stalled : { 0, 1, 2 })
    {
        SCOPED_TRACE (stalled);
        std::atomic<uint32_t> seed { 12345 };
        std::atomic<bool> release { false };
        do909::Parallel* self = nullptr;
        // The hook runs before a worker's next item whenever the epoch moved; bumping it
        // there makes it run before every item.
        do909::Parallel pool (3, {}, [&] (int32_t worker) {
            if (worker < stalled)
            {
                // Stalled for the whole test: these workers never take an item.
                while (! release.load())
                    std::this_thread::yield();
                return;
            }
            const uint32_t r = seed.fetch_add (2654435761u) >> 20;
            std::this_thread::sleep_for (std::chrono::microseconds (r % 300));
            self->epoch.fetch_add (1);
        });
        self = &pool;
        auto b = makeBoard();
        b->setParallel (&pool);
        EXPECT_EQ (renderScript (*b, w, 480, 48), expected);
        release.store (true);
    }
}

} // namespace
