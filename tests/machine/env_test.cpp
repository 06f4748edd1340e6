// Block processing under its DO909_ variables, each case a process of its own
// (tests/CMakeLists.txt): the output is the same bit for bit whatever the number of worker
// threads, and DO909_LOGWRITES prints every voicing write at its sample. In the ordinary
// run these tests skip.
#include "support/block_rig.h"
#include "support/processor_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

using namespace blockrig;

namespace {

std::string envCase()
{
    const char* c = std::getenv ("PULVEX_ENV_CASE");
    return c != nullptr ? c : "";
}

// A dense pattern of every voice through a probe, as raw floats of every channel.
std::string renderPattern()
{
    Rig rig ({ .rate = 48000, .maxBlock = 512, .cables = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } });
    rig.p->setProbe (0, "bd.tl");
    std::vector<Event> events;
    for (int i = 0; i < 40; ++i)
        events.push_back ({ 37 + i * 613, note (DO909Processor::noteFor ((do909::Voice) (i % 10)), 30 + i * 2) });
    const auto out = rig.render (48000 / 2, 512, events);
    std::string bytes;
    for (const auto& channel : out)
        bytes.append (reinterpret_cast<const char*> (channel.data()), channel.size() * sizeof (float));
    std::vector<float> ring (48000);
    rig.p->readProbe (0, ring.data(), (int) ring.size(), rig.p->probeRings.position());
    bytes.append (reinterpret_cast<const char*> (ring.data()), ring.size() * sizeof (float));
    return bytes;
}

const std::string kReference = std::string (PULVEX_BINARY_DIR) + "/tests/machine-workers-reference.raw";

} // namespace

TEST (DeterminismEnv, TheSameOutputForAnyNumberOfWorkers)
{
    const auto c = envCase();
    if (c != "determinism-reference" && c != "determinism-compare")
        GTEST_SKIP() << "runs with DO909_WORKERS set";
    const auto bytes = renderPattern();
    if (c == "determinism-reference")
    {
        std::ofstream (kReference, std::ios::binary) << bytes;
        return;
    }
    std::ifstream in (kReference, std::ios::binary);
    ASSERT_TRUE (in) << "the reference run writes " << kReference;
    std::stringstream reference;
    reference << in.rdbuf();
    ASSERT_EQ (reference.str().size(), bytes.size());
    EXPECT_TRUE (reference.str() == bytes) << "output differs with DO909_WORKERS=" << std::getenv ("DO909_WORKERS");
}

TEST (LogWritesEnv, EveryWriteIsPrintedAtItsSample)
{
    if (envCase() != "logwrites")
        GTEST_SKIP() << "runs with DO909_LOGWRITES set";
    const auto image = processortest::echoClockProgram (0);
    const juce::MemoryBlock program (image.data(), image.size());
    Rig rig ({ .rate = 48000, .maxBlock = 512, .program = &program });

    // Clocks at 0 and 128 arrive 1216 states after they are sent, and their writes follow
    // within 120 states: 15 or 16 samples later at 48 kHz. Active sensing at each of the
    // block's last 40 samples makes one-sample segments, whose writes never pass the block.
    std::vector<std::pair<int, juce::MidiMessage>> events { { 0, juce::MidiMessage (0xF8) },
                                                            { 128, juce::MidiMessage (0xF8) } };
    for (int i = 472; i < 512; ++i)
        events.emplace_back (i, juce::MidiMessage (0xFE));
    testing::internal::CaptureStderr();
    rig.block (512, events);
    for (int b = 0; b < 8; ++b)
        rig.block (512);
    const auto log = testing::internal::GetCapturedStderr();

    const std::regex line ("write (\\d+) ([0-9a-f]{2}) at (\\d+) of (\\d+)( \\(same\\))?");
    std::vector<int> clocks;
    int same = 0, lines = 0;
    std::istringstream in (log);
    for (std::string text; std::getline (in, text);)
    {
        std::smatch m;
        ASSERT_TRUE (std::regex_match (text, m, line)) << text;
        ++lines;
        const int at = std::stoi (m[3]), n = std::stoi (m[4]);
        EXPECT_EQ (n, 512);
        EXPECT_GE (at, 0);
        EXPECT_LT (at, n) << text;
        if (m[1] == "1" && clocks.size() < 2)
            clocks.push_back (at);
        same += m[5].matched ? 1 : 0;
    }
    ASSERT_EQ (clocks.size(), 2u) << log;
    const auto due = [] (int offset) { return offset + (1216.0 + processortest::kClockToWrite) * 48000 / 4000000; };
    EXPECT_GE (clocks[0], 15);
    EXPECT_LE (clocks[0], (int) due (0));
    EXPECT_GE (clocks[1], 128 + 15);
    EXPECT_LE (clocks[1], (int) due (128));
    EXPECT_GT (same, 0) << "a repeated write of register 2 prints a line too, marked (same)";
    EXPECT_GT (lines, 2);
}
