// The TR-909 processor's construction, parameters and their texts, worker
// rule, buses, preparation, the gate that keeps blocks from waiting behind
// long work, and the factory that builds it.
#include "support/processor_fixture.h"

#include "machine/do909.h"
#include "../cpu/support/machine_programs.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

// Builds processors from null, synthetic or wrongly sized ROM images and checks them mostly by
// reading their members directly; one test sends a block through processBlock while another thread
// holds the machine. Most tests walk a table of cases, and SCOPED_TRACE or a streamed text names
// the row that failed. No processor is shared between tests, so their order does not matter. This
// helper finds a parameter by its ID and throws on an unknown one, so a misspelt ID fails its test
// instead of dereferencing null.
juce::RangedAudioParameter& parameter (DO909Processor& p, const char* id)
{
    auto* found = p.parameters.getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *found;
}

} // namespace

//==============================================================================
TEST (Parameters, LayoutHoldsTheThirtyOneInOrderWithTheirNamesAndDefaults)
{
    // One row for each parameter, in the order the host sees. The value is in the parameter's own
    // range, not normalised; for tempo it is a step of 255, so 84 / 255 is step 84.
    struct Row { const char* id; const char* name; float value; };
    const Row rows[] {
        { "bd_tune", "BD Tune", 0.5f }, { "bd_level", "BD Level", 0.75f }, { "bd_attack", "BD Attack", 0.5f },
        { "bd_decay", "BD Decay", 0.5f }, { "sd_tune", "SD Tune", 0.5f }, { "sd_level", "SD Level", 0.75f },
        { "sd_tone", "SD Tone", 0.5f }, { "sd_snappy", "SD Snappy", 0.5f }, { "lt_tune", "LT Tune", 0.5f },
        { "lt_level", "LT Level", 0.75f }, { "lt_decay", "LT Decay", 0.5f }, { "mt_tune", "MT Tune", 0.5f },
        { "mt_level", "MT Level", 0.75f }, { "mt_decay", "MT Decay", 0.5f }, { "ht_tune", "HT Tune", 0.5f },
        { "ht_level", "HT Level", 0.75f }, { "ht_decay", "HT Decay", 0.5f }, { "rs_level", "RS Level", 0.75f },
        { "hc_level", "HC Level", 0.75f }, { "hh_level", "HH Level", 0.75f }, { "ch_decay", "CH Decay", 0.5f },
        { "oh_decay", "OH Decay", 0.5f }, { "cr_level", "Crash Level", 0.75f }, { "cr_tune", "Crash Tune", 0.5f },
        { "rd_level", "Ride Level", 0.75f }, { "rd_tune", "Ride Tune", 0.5f }, { "accent", "Total Accent", 0.5f },
        { "volume", "Master Volume", 0.7f }, { "tempo", "Tempo", 84.0f / 255.0f }, { "sync", "Sync to Host", 0.0f },
        { "tm", "Clap Trim (TM)", 0.3f },
    };

    auto p = fixture::processor();
    const auto& params = p->getParameters();
    // Fatal on purpose: the loop below indexes both the parameters and the rows up to 30, and
    // params[29] is read after it.
    ASSERT_EQ (params.size(), 31);
    for (int i = 0; i < 31; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), rows[i].id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), rows[i].name);
        // JUCE gives the default normalised to 0..1, so it is converted back before it meets the
        // table's value.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), rows[i].value);
        EXPECT_EQ (ranged->getNormalisableRange().start, 0.0f);
        EXPECT_EQ (ranged->getNormalisableRange().end, 1.0f);
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[29]), nullptr) << "sync is a switch";

    // knobValues: the 28 knobs in order, then tempo, accent, sync, tm.
    const char* valueIds[32];
    // Rows 0 to 27 run from bd_tune to volume and already hold accent at 26, so accent stands in
    // knobValues twice, at 26 and again at 29.
    for (int i = 0; i < 28; ++i)
        valueIds[i] = rows[i].id;
    valueIds[28] = "tempo"; valueIds[29] = "accent"; valueIds[30] = "sync"; valueIds[31] = "tm";
    // This compares addresses, not numbers: each entry must be the parameter tree's own atomic, so
    // that a later change to the parameter is seen through it. A copy holding the same value would
    // fail.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (p->knobValues[(size_t) i], p->parameters.getRawParameterValue (valueIds[i])) << valueIds[i];
}

TEST (Parameters, TextsBothWays)
{
    auto p = fixture::processor();
    // One type serves both tables: in shown the value goes in and the text comes out, in typed the
    // text goes in and the value comes out.
    struct Case { const char* what; const char* id; float value; const char* text; };
    // Value to text.
    const Case shown[] {
        { "tempo at its default", "tempo", 84.0f / 255.0f, "120.6 BPM" },
        { "tempo at 0", "tempo", 0.0f, "36.4 BPM" },
        { "tempo at 1", "tempo", 1.0f, "290.0 BPM" },
        { "a knob at 0.75", "bd_level", 0.75f, "7.5" },
        { "a knob at 0", "sd_tone", 0.0f, "0.0" },
        { "the trim at its default", "tm", 0.3f, "30.0 %" },
        { "the switch on", "sync", 1.0f, "On" },
        { "the switch off", "sync", 0.0f, "Off" },
    };
    for (const auto& c : shown)
    {
        SCOPED_TRACE (c.what);
        auto& param = parameter (*p, c.id);
        // getText takes a normalised value, so the case's value is converted first. The 100 is the
        // longest text allowed, far above the lengths here, so nothing is cut.
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.value), 100), c.text);
    }
    // Text to value.
    const Case typed[] {
        { "120 BPM is the first step at or above it", "tempo", 84.0f / 255.0f, "120" },
        { "a tempo beyond the range", "tempo", 1.0f, "1000" },
        { "a tempo below the range", "tempo", 0.0f, "10 BPM" },
        { "a knob typed as shown", "bd_level", 0.75f, "7.5" },
        { "a knob beyond its range", "bd_level", 1.0f, "15" },
        { "a knob below its range", "bd_level", 0.0f, "-3" },
        { "only the number's characters count", "bd_level", 0.25f, "about 2.5!" },
        { "a percentage", "tm", 0.42f, "42 %" },
        { "a percentage beyond its range", "tm", 1.0f, "250" },
    };
    for (const auto& c : typed)
    {
        SCOPED_TRACE (c.what);
        auto& param = parameter (*p, c.id);
        // Typed text ends as a value within 0..1, or on a tempo step. "15" on a knob means 1.5 and
        // is held at 1; "about 2.5!" is read as 2.5 and gives 0.25; "120" lands on step 84, whose
        // tempo is about 120.55.
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (param.getValueForText (c.text)), c.value);
    }
}

TEST (Parameters, TempoRuleHasItsEndsAndItsDeadZone)
{
    EXPECT_NEAR (DO909Processor::tempoBpm (0.0), 36.39, 0.005);
    EXPECT_NEAR (DO909Processor::tempoBpm (1.0), 290.02, 0.005);
    EXPECT_NEAR (DO909Processor::tempoBpm (84.0 / 255.0), 120.55, 0.005);
    // Positions outside 0..1 play the tempo of the nearer end, so a stray value cannot leave the
    // range of about 36.4 to 290 BPM.
    EXPECT_EQ (DO909Processor::tempoBpm (-5.0), DO909Processor::tempoBpm (0.0));
    EXPECT_EQ (DO909Processor::tempoBpm (7.0), DO909Processor::tempoBpm (1.0));
    // Around the centre three steps play one tempo.
    EXPECT_EQ (DO909Processor::tempoBpm (127 / 255.0), DO909Processor::tempoBpm (129 / 255.0));
    // The dead zone is exactly steps 127 to 129: the tempo still rises from 126 to 127 and again
    // from 129 to 130.
    EXPECT_LT (DO909Processor::tempoBpm (126 / 255.0), DO909Processor::tempoBpm (127 / 255.0));
    EXPECT_LT (DO909Processor::tempoBpm (129 / 255.0), DO909Processor::tempoBpm (130 / 255.0));
    // At least as fast, not strictly faster, because the dead zone repeats a tempo. With 127 and
    // 129 equal above, this also pins step 128 to the same tempo.
    for (int k = 1; k <= 255; ++k)
        EXPECT_GE (DO909Processor::tempoBpm (k / 255.0), DO909Processor::tempoBpm ((k - 1) / 255.0)) << k;
}

TEST (Parameters, AnalogInputBytes)
{
    struct Case { float value; int byte; };
    // The byte is the value times 255, rounded and held to 0..255: 0.5 gives 127.5 and so 128,
    // while 0.001 gives 0.255 and so 0. NaN needs a case of its own because it compares false with
    // both limits, and converting it to an integer is undefined.
    const Case cases[] { { 0.0f, 0 }, { -1.0f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
                         { 1.0f, 255 }, { 3.0f, 255 }, { 0.5f, 128 }, { 84.0f / 255.0f, 84 }, { 0.001f, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (DO909Processor::analogByte (c.value), c.byte) << c.value;
}

//==============================================================================
TEST (Workers, CountFollowsTheHardwareThreadsUnlessTheVariableIsSet)
{
    struct Case { int threads; const char* variable; int workers; };
    // Unset, the count is the hardware threads less two, held to 0..2: 3 threads give 1 worker, 16
    // give 2, and 0, which the standard library reports when it does not know, gives none. Set,
    // the variable alone decides, held to 0..6: "12" gives 6, "4" gives 4 even on one thread, and
    // text that is no number gives 0.
    const Case cases[] {
        { 1, nullptr, 0 }, { 2, nullptr, 0 }, { 3, nullptr, 1 }, { 4, nullptr, 2 }, { 16, nullptr, 2 },
        { 0, nullptr, 0 }, { 8, "12", 6 }, { 8, "-3", 0 }, { 8, "abc", 0 }, { 1, "4", 4 }, { 8, "0", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DO909Processor::workerCount (c.threads, c.variable), c.workers)
            << c.threads << " threads, DO909_WORKERS=" << (c.variable != nullptr ? c.variable : "(unset)");
}

// Runs as its own process with DO909_WORKERS set (tests/CMakeLists.txt).
TEST (WorkersEnv, PoolHasTheWorkersTheVariableAsks)
{
    const char* envCase = std::getenv ("PULVEX_ENV_CASE");
    if (envCase == nullptr || std::string (envCase) != "workers")
        GTEST_SKIP() << "runs with DO909_WORKERS set";
    // This must stay below the skip: getenv returns null when DO909_WORKERS is unset, and atoi has
    // no defined result for null. The limits repeat the 0..6 of workerCount, so the two change
    // together.
    const int wanted = juce::jlimit (0, 6, std::atoi (std::getenv ("DO909_WORKERS")));
    auto p = fixture::processor();
    // The pool has to exist even when the variable asks for no workers; it then holds no threads
    // and there are no tokens.
    ASSERT_NE (p->pool, nullptr);
    EXPECT_EQ ((int) p->pool->threads.size(), wanted);
    EXPECT_EQ ((int) p->workerTokens.size(), wanted);
}

//==============================================================================
TEST (Construction, RomImagesCountOnlyAtTheirExactSizes)
{
    const auto program = fixture::image (8192), shortProgram = fixture::image (8191);
    const auto sample = fixture::image (32768, 0x80), shortSample = fixture::image (32767, 0x80);
    // Right in size for a program but not in content, so it shows that size alone does not make an
    // image the version-1 program.
    const auto notVersion1 = fixture::image (8192, 0x55);
    struct Case
    {
        const char* what;
        // Pointers in the order program, hi-hat, crash, ride, version-1 program; the ones left out
        // are null. They point at the blocks above, which therefore have to outlive the cases.
        fixture::Images roms;
        bool program, hiHat, crash, ride;
    };
    const Case cases[] {
        { "no ROMs: voice mode, silent cymbals", {}, false, false, false, false },
        { "a program ROM one byte short: voice mode", { &shortProgram }, false, false, false, false },
        { "a program ROM", { &program }, true, false, false, false },
        { "a hi-hat ROM one byte short", { nullptr, &shortSample, &sample, &sample }, false, false, true, true },
        { "all three sample ROMs", { nullptr, &sample, &sample, &sample }, false, true, true, true },
        { "only an image under the version-1 name", { nullptr, nullptr, nullptr, nullptr, &notVersion1 },
          false, false, false, false },
    };
    // A machine nothing has touched, as the baseline for the analog inputs of a processor without
    // a program.
    const do909::Machine unwritten;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = fixture::processor (c.roms);
        EXPECT_EQ (p->hasProgram, c.program);
        EXPECT_EQ (p->hasHiHat, c.hiHat);
        EXPECT_EQ (p->hasCrash, c.crash);
        EXPECT_EQ (p->hasRide, c.ride);
        EXPECT_EQ (p->factoryImage, nullptr) << "no image passes for the version-1 program";
        EXPECT_EQ (p->serial, 426700);
        EXPECT_FALSE (p->sequencerRunning.load());
        // The warm start runs the CPU for one second only with a program.
        EXPECT_EQ (p->machine.stateCount, c.program ? 4000000u : 0u);
        if (c.program)
        {
            // The defaults as analogByte turns them into bytes: tempo 84 / 255 gives 84, and
            // accent 0.5 gives 128.
            EXPECT_EQ (p->machine.analogInputs[0], 84) << "tempo";
            EXPECT_EQ (p->machine.analogInputs[3], 128) << "total accent";
        }
        else
        {
            EXPECT_EQ (p->machine.analogInputs, unwritten.analogInputs) << "nothing written";
        }
    }
}

// The version-1 program (a synthetic boot program with its CRC forced to the
// real one's) makes the factory image, which becomes the sequencer RAM.
TEST (Construction, TheVersion1ProgramMakesTheFactoryRam)
{
    auto boot = machinetest::factoryBootProgram();
    machinetest::forceCrc (boot, machinetest::kVersion1Crc);
    // The block takes a copy of the bytes, so the CRC must be forced before this line.
    const juce::MemoryBlock version1 (boot.data(), boot.size());
    auto p = fixture::processor ({ nullptr, nullptr, nullptr, nullptr, &version1 });
    ASSERT_NE (p->factoryImage, nullptr);
    std::array<uint8_t, 8192> expected {};
    // The expected image comes from the same do909::factoryRam, so this test proves that the
    // processor accepts the program and passes its image on, not that the image's bytes are right.
    ASSERT_TRUE (do909::factoryRam (boot.data(), (std::ptrdiff_t) boot.size(), expected));
    EXPECT_EQ (*p->factoryImage, expected);
    // The RAM can be compared whole because, without a program, the warm start does not run the
    // CPU, so nothing has written to it since.
    EXPECT_EQ (p->machine.ram, expected);
    EXPECT_FALSE (p->hasProgram) << "the version-1 program only makes the image";
}

TEST (Construction, StartsAtTheBoardsRateWithItsQueuesAndSnapshotReady)
{
    auto p = fixture::processor();
    EXPECT_EQ (p->sampleRate, p->board.rate) << "before the host prepares it, the board's rate, never 0";
    EXPECT_GT (p->sampleRate, 0.0);
    // The trigger lasts 2 ms, counted in samples and rounded to the nearest.
    EXPECT_EQ (p->triggerLength, (int) std::lround (p->sampleRate * 0.002));
    // Room is set aside at construction, so the queues can grow to these counts without allocating
    // memory.
    EXPECT_GE (p->keyQueue.capacity(), 64u);
    EXPECT_GE (p->editorMidi.capacity(), 256u);
    EXPECT_TRUE (p->powered.load());
    EXPECT_FALSE (p->powerRequest.load());
    EXPECT_EQ (p->model, 1);
    for (const auto& cable : p->cables)
        EXPECT_FALSE (cable.load());
    const auto s = p->snapshot;
    EXPECT_EQ (s.digits, (std::array<int, 3> { 15, 15, 15 }));
    EXPECT_TRUE (s.powered);
    EXPECT_EQ (s.tempoCode, -1);
    EXPECT_EQ (p->controls.volume, 0.7);
    EXPECT_EQ (p->controls.tm, -1.0);
    EXPECT_TRUE (p->lastStateLoaded());
}

TEST (Construction, TheFrameworkSeesOneInstrumentProgramAndItsOverrides)
{
    auto p = fixture::processor();
    EXPECT_EQ (p->getName(), "TR-909 Rhythm Composer");
    EXPECT_EQ (p->getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_TRUE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_TRUE (p->hasEditor());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "");
    // With a single program, choosing another one has to change nothing.
    p->setCurrentProgram (3);
    EXPECT_EQ (p->getCurrentProgram(), 0);
}

//==============================================================================
TEST (Buses, StereoOutputThenTenMonoVoiceOutputsOff)
{
    auto p = fixture::processor();
    EXPECT_EQ (p->getBusCount (true), 0);
    // The stereo output and one bus for each of the ten voices. Fatal, because getBus below is
    // dereferenced for every index up to 10.
    ASSERT_EQ (p->getBusCount (false), 11);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p->getBus (false, 0)->isEnabled());
    EXPECT_EQ (p->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    const char* names[] { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };
    for (int v = 0; v < 10; ++v)
    {
        auto* bus = p->getBus (false, v + 1);
        EXPECT_EQ (bus->getName(), names[v]);
        EXPECT_FALSE (bus->isEnabled());
        // The default layout is checked, not the current one, since a disabled bus has no channels
        // at present; mono is what the voice gets when the host turns it on.
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::mono());
    }
}

TEST (Buses, LayoutsWithMonoOrStereoOutputsOnly)
{
    auto p = fixture::processor();
    using Set = juce::AudioChannelSet;
    // Builds a layout with all eleven output buses, since JUCE refuses one with another number of
    // buses before asking the processor. Only voice 3 (MT) takes the given set and the other nine
    // stay disabled.
    const auto layout = [] (Set main, Set voice) {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (main);
        for (int v = 0; v < 10; ++v)
            l.outputBuses.add (v == 3 ? voice : Set::disabled());
        return l;
    };
    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool ok; };
    const Case cases[] {
        { "stereo main", layout (Set::stereo(), Set::disabled()), true },
        { "mono main", layout (Set::mono(), Set::disabled()), true },
        { "three-channel main", layout (Set::createLCR(), Set::disabled()), false },
        { "disabled main", layout (Set::disabled(), Set::disabled()), false },
        { "stereo voice output", layout (Set::stereo(), Set::stereo()), true },
        { "three-channel voice output", layout (Set::stereo(), Set::createLCR()), false },
        { "no output bus", juce::AudioProcessor::BusesLayout {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p->checkBusesLayoutSupported (c.layout), c.ok) << c.what;
}

//==============================================================================
TEST (Prepare, SetsTheRateAndControlsAndRefusesARateThatIsNoRate)
{
    auto p = fixture::processor();
    parameter (*p, "volume").setValueNotifyingHost (0.3f);
    parameter (*p, "accent").setValueNotifyingHost (0.9f);
    parameter (*p, "bd_decay").setValueNotifyingHost (0.1f);

    p->prepareToPlay (44100.0, 512);
    EXPECT_EQ (p->sampleRate, 44100.0);
    EXPECT_EQ (p->board.rate, 44100.0);
    // 44100 * 0.002 is 88.2, which rounds to 88 samples.
    EXPECT_EQ (p->triggerLength, 88);
    EXPECT_FLOAT_EQ ((float) p->controls.volume, 0.3f);
    EXPECT_FLOAT_EQ ((float) p->controls.bdDecay, 0.1f);
    EXPECT_EQ (p->controls.tm, -1.0) << "the trim at its factory value means the unit's own";
    EXPECT_EQ (p->board.controls.volume, p->controls.volume);
    EXPECT_EQ (p->getLatencySamples(), 0);

    // Each bad rate comes after a good preparation, so the checks can tell that the old rate,
    // board and trigger length stay as they were. Infinity is in the list because a test for a
    // rate above 0 alone would let it through.
    for (double bad : { 0.0, -48000.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        p->prepareToPlay (bad, 512);
        EXPECT_EQ (p->sampleRate, 44100.0) << bad;
        EXPECT_EQ (p->board.rate, 44100.0) << bad;
        EXPECT_EQ (p->triggerLength, 88) << bad;
    }

    // Away from its default of 0.3 the trim is passed on as it is, where the default became -1
    // above.
    parameter (*p, "tm").setValueNotifyingHost (0.5f);
    p->prepareToPlay (96000.0, 64);
    EXPECT_EQ (p->triggerLength, 192);
    EXPECT_FLOAT_EQ ((float) p->controls.tm, 0.5f);
}

// The host's thread preparing and the message thread changing the serial
// take turns: each preparation finishes whole, and the last of each wins.
TEST (Prepare, TheHostsPreparationAndASerialChangeTakeTurns)
{
    auto p = fixture::processor();
    // Each thread keeps its own order, so the last rate is 48000 and the last serial 426700
    // however the two interleave. Nothing is read until the join, as the members checked are not
    // guarded here.
    std::thread host ([&] {
        for (double rate : { 44100.0, 96000.0, 48000.0 })
            p->prepareToPlay (rate, 256);
    });
    for (int s : { 371500, 415300, 426700 })
        p->setSerial (s);
    host.join();
    EXPECT_EQ (p->sampleRate, 48000.0);
    EXPECT_EQ (p->board.rate, 48000.0);
    // The inner rate belongs to the last preparation too, so the board cannot be left half set for
    // 96000 or 44100.
    EXPECT_EQ (p->board.innerRate, 96000.0);
    EXPECT_EQ (p->serial, 426700);
    EXPECT_EQ (p->board.calibration.parts, do909::calibrationFor (426700).parts);
}

// While long work (a board preparation, a warm start) holds the machine, a
// block neither waits nor plays: it is silent and keeps its MIDI, bounded.
TEST (Prepare, ABlockNeverWaitsBehindLongWork)
{
    auto p = fixture::processor();
    std::atomic<bool> holding { false }, release { false };
    // Only EXPECT checks may stand between here and the join: a failed ASSERT would return with
    // the thread still joinable, and its destructor ends the whole process.
    std::thread worker ([&] {
        // The gate is held for as long as this object lives. The flag is raised only after it is
        // built, so the block below is certain to meet a held gate.
        const DO909Processor::LongWork work (*p);
        holding = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! holding)
        std::this_thread::yield();

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    // A sample that is not zero, so the silence checked below must come from the block clearing
    // its buffer.
    audio.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 10);
    // The address of the storage for held MIDI. If it is the same after the flood, the buffer did
    // not move to grow, which would mean allocating on the audio thread.
    const auto* room = p->heldMidi.data.getRawDataPointer();
    p->processBlock (audio, midi);      // would hang here if the block waited
    EXPECT_EQ (audio.getMagnitude (0, 64), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (p->heldMidi.getNumEvents(), 1) << "the note waits for the next block";

    // A flood is kept up to the reserved room and the rest counted, not grown into.
    juce::MidiBuffer flood;
    for (int i = 0; i < 5000; ++i)
        flood.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), i % 64);
    p->holdMidi (flood);
    // Shows that the flood really passed the reserved room; otherwise the unmoved storage would
    // prove nothing.
    EXPECT_GT (p->heldMidiDropped.load(), 0u);
    EXPECT_EQ (p->heldMidi.data.getRawDataPointer(), room);

    release = true;
    // The join waits until LongWork has been destroyed, so enterBlock below cannot fail by chance.
    worker.join();
    // A successful enterBlock takes the gate and must be paired with leaveBlock; the fatal check
    // returns first if it was not taken.
    ASSERT_TRUE (p->enterBlock()) << "free again once the work is done";
    p->leaveBlock();
}

//==============================================================================
TEST (Artwork, NewMarksReplaceTheOld)
{
    zorva::Artwork first;
    first.marks.push_back ({ "maker", {}, nullptr });
    first.marks.push_back ({ "model", {}, nullptr });
    // Built directly, not through the fixture, to pass the artwork; the null pointers stand for
    // absent images.
    auto p = std::make_unique<DO909Processor> (nullptr, nullptr, nullptr, nullptr, first, nullptr);
    ASSERT_EQ (p->marks.size(), 2u);
    zorva::Artwork second;
    second.marks.push_back ({ "name", {}, nullptr });
    p->setArtwork (second);
    // Appending would leave three marks here.
    ASSERT_EQ (p->marks.size(), 1u);
    EXPECT_EQ (p->marks[0].id, "name");
}

//==============================================================================
TEST (Factory, BuildsTheMachineFromTheImagesFoundByName)
{
    const auto& factory = zorva::drivers::do909().factory;
    struct Case { const char* what; juce::StringArray files; bool program, hiHat, crash, ride; };
    // The file name decides which ROM an image is, so the names must match what the factory looks
    // up.
    const Case cases[] {
        { "no images", {}, false, false, false, false },
        { "only the version-1 program", { "do909_v1.ic609" }, false, false, false, false },
        { "program and ride", { "do909_v4.ic609", "hn61256p__c44.ic54" }, true, false, false, true },
        { "program and the three sample ROMs",
          { "do909_v4.ic609", "hn61256p__c43.ic69", "hn61256p__c42.ic62", "hn61256p__c44.ic54" }, true, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zorva::RomSet set;
        // Names ending in "609" are program chips of 8192 bytes, the others sample chips of 32768,
        // so every image has the exact size that counts. The filler is not the version-1 program,
        // which is why factoryImage stays null even under that name.
        for (const auto& file : c.files)
            set.images[file] = fixture::image (file.endsWith ("609") ? 8192 : 32768, 0x11);
        auto built = factory (set);
        auto* p = dynamic_cast<DO909Processor*> (built.get());
        // The factory returns a base pointer; a null cast means it built some other machine, and
        // every check below would dereference it.
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->hasProgram, c.program);
        EXPECT_EQ (p->hasHiHat, c.hiHat);
        EXPECT_EQ (p->hasCrash, c.crash);
        EXPECT_EQ (p->hasRide, c.ride);
        EXPECT_EQ (p->factoryImage, nullptr);
        EXPECT_EQ (p->getParameters().size(), 31);
    }
}
