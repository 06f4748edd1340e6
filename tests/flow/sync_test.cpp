// Host sync: the sync clock's Start, Song Position Pointer, Continue, Stop and clocks from
// the host's play head, with the host's loops, jumps, count-ins, missing positions and bad
// tempos; the sync key sequence; and the replay of panel keys.
#include "flow/sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <string>
#include <vector>

using namespace do909::flow;

namespace {

// The planned events as text: "offset:bytes" with the bytes in hex.
std::string events (const SyncClock& clock)
{
    std::string out;
    for (int i = 0; i < clock.count(); ++i)
    {
        const auto e = clock.event (i);
        char text[32];
        std::snprintf (text, sizeof text, "%s%d:", out.empty() ? "" : " ", e.offset);
        out += text;
        for (int b = 0; b < e.size; ++b)
        {
            std::snprintf (text, sizeof text, "%02X", e.bytes[b]);
            out += text;
        }
    }
    return out;
}

HostPosition playing (double ppq, double bpm = 120)
{
    return { true, true, ppq, bpm };
}

std::vector<int> clockOffsets (const SyncClock& clock)
{
    std::vector<int> out;
    for (int i = 0; i < clock.count(); ++i)
        if (clock.event (i).bytes[0] == 0xF8)
            out.push_back (clock.event (i).offset);
    return out;
}

} // namespace

TEST (SyncClock, StartsStopsAndClocksOnTheHostsBeats)
{
    // 120 BPM at 48 kHz: a clock every 1000 samples.
    SyncClock clock;
    clock.plan (playing (0), true, 4096, 48000);
    EXPECT_EQ (events (clock), "0:FA 0:F8 1000:F8 2000:F8 3000:F8 4000:F8");
    clock.plan (playing (4096.0 / 24000), true, 4096, 48000);
    EXPECT_EQ (events (clock), "904:F8 1904:F8 2904:F8 3904:F8");
    clock.plan ({ false, true, 8192.0 / 24000, 120 }, true, 512, 48000);   // the host stops
    clock.plan (HostPosition {}, false, 512, 48000);
    EXPECT_EQ (events (clock), "0:FC");
    clock.plan (HostPosition {}, false, 512, 48000);
    EXPECT_EQ (events (clock), "");

    // Starting at quarter 4: Song Position Pointer 16 with Continue, then clock 96 at once.
    SyncClock later;
    later.plan (playing (4.0), true, 1500, 48000);
    EXPECT_EQ (events (later), "0:F21000FB 0:F8 1000:F8");

    // Below a 48th of a quarter: Start, not a position.
    SyncClock early;
    early.plan (playing (0.01), true, 1000, 48000);
    EXPECT_EQ (events (early), "0:FA 760:F8");
}

TEST (SyncClock, NoPlayHeadMeansNothing)
{
    SyncClock clock;
    for (int b = 0; b < 4; ++b)
    {
        clock.plan (HostPosition {}, false, 512, 48000);
        EXPECT_EQ (clock.count(), 0);
    }
    EXPECT_FALSE (clock.syncPlaying);
}

TEST (SyncClock, LoopsAndJumpsSendThePositionAgain)
{
    // Playing from quarter 8, the host loops back to quarter 4: Stop, then the new position
    // and Continue, and the clocks go on from there instead of stalling.
    SyncClock clock;
    clock.plan (playing (8.0), true, 24000, 48000);
    ASSERT_EQ (clockOffsets (clock).size(), 24u);
    clock.plan (playing (4.0), true, 2000, 48000);
    EXPECT_EQ (events (clock), "0:FC 0:F21000FB 0:F8 1000:F8");

    // A jump far forward resends the position too: no flood of clocks.
    clock.plan (playing (4000.0), true, 2000, 48000);
    EXPECT_EQ (events (clock), "0:FC 0:F2007DFB 0:F8 1000:F8");

    // A position half a clock ahead of where the last block ended is no jump: the clock
    // that became due sends at once and the others follow.
    const double next = 4000.0 + 2000.0 / 24000 + 0.5 / 24;
    clock.plan (playing (next), true, 2000, 48000);
    EXPECT_EQ (events (clock), "0:F8 500:F8 1500:F8");
}

TEST (SyncClock, AbsurdTempoStaysWithinTheWire)
{
    SyncClock clock;
    clock.plan (playing (0, 1e9), true, 512, 48000);
    EXPECT_LE (clockOffsets (clock).size(), size_t (512 * 3125 / 48000 + 1));
    clock.plan (playing (0, 1e9), true, 512, 48000);   // a jump: resent, still bounded
    EXPECT_LE (clock.count(), 512 * 3125 / 48000 + 1 + 2);
}

TEST (SyncClock, BadTemposCountAs120)
{
    for (double bpm : { 0.0, -90.0, double (NAN), double (INFINITY) })
    {
        SCOPED_TRACE (bpm);
        SyncClock clock;
        clock.plan (playing (0, bpm), true, 4096, 48000);
        EXPECT_EQ (clockOffsets (clock), (std::vector<int> { 0, 1000, 2000, 3000, 4000 }));
    }
}

TEST (SyncClock, WithoutAPositionTheClockRunsOn)
{
    // The host plays but reports no quarter-note position: the clock keeps its own.
    SyncClock clock;
    HostPosition host { true, false, 0, 120 };
    std::vector<int> all;
    for (int b = 0; b < 6; ++b)
    {
        clock.plan (host, true, 1000, 48000);
        for (int o : clockOffsets (clock))
            all.push_back (b * 1000 + o);
    }
    EXPECT_EQ (all, (std::vector<int> { 0, 1000, 2000, 3000, 4000, 5000 }));
    host.ppq = std::nan ("");     // a position that is not a number counts as none
    host.hasPpq = true;
    clock.plan (host, true, 1000, 48000);
    EXPECT_EQ (events (clock), "0:F8");
}

TEST (SyncClock, ACountInWaitsForPositionZero)
{
    // Two beats of count-in at 120 BPM and 48 kHz: 48000 samples before quarter 0.
    SyncClock clock;
    double ppq = -2.0;
    for (int b = 0; b < 46; ++b, ppq += 1000.0 / 24000)
    {
        clock.plan (playing (ppq), true, 1000, 48000);
        ASSERT_EQ (clock.count(), 0) << "block " << b;
    }
    // The block from -2000 to -1000 samples... then one that crosses 0 at its 250th sample.
    clock.plan (playing (-2000.0 / 24000), true, 1000, 48000);
    EXPECT_EQ (clock.count(), 0);
    clock.plan (playing (-250.0 / 24000), true, 1000, 48000);
    EXPECT_EQ (events (clock), "250:FA 250:F8");
    clock.plan (playing (750.0 / 24000), true, 1000, 48000);
    EXPECT_EQ (events (clock), "250:F8");
}

TEST (SyncKeys, PlaysShiftAndTapeSyncUntilTheModeIsWanted)
{
    // 48 kHz, 512-sample blocks: Shift in the first block, Tape Sync in the fifth.
    SyncKeys keys;
    std::vector<std::string> log;
    for (int b = 0; b < 40; ++b)
    {
        SyncKeys::Press p;
        if (keys.step (true, 1, 0, false, 512, 48000, p))
            log.push_back (std::to_string (b) + (p.key == SyncKeys::kShift ? " shift" : " tape")
                           + (p.down ? " down" : " up"));
    }
    // 1920, 2880, 1920 and 7200 samples between the steps; the block after that tests the
    // mode again and begins anew.
    const std::vector<std::string> expected = { "0 shift down", "4 tape down", "10 tape up",
                                                "14 shift up", "30 shift down", "34 tape down" };
    EXPECT_EQ (log, expected);

    // Nothing starts while the sequencer runs, when the mode is right, or without a program.
    for (auto [hasProgram, mode, running] : { std::tuple { true, 0, true }, { true, 1, false }, { false, 0, false } })
    {
        SyncKeys idle;
        SyncKeys::Press p;
        EXPECT_FALSE (idle.step (hasProgram, 1, mode, running, 512, 48000, p));
        EXPECT_EQ (idle.countdown, 0);
    }

    // With "sync" off, a sequencer left in DIN goes back to INT.
    SyncKeys back;
    SyncKeys::Press p;
    EXPECT_TRUE (back.step (true, 0, 2, false, 512, 48000, p));
    EXPECT_EQ (p.key, SyncKeys::kShift);
}

TEST (KeyReplay, APressAndItsReleaseInOneBlockAreBothSeen)
{
    KeyReplay replay;
    std::vector<std::string> log;
    int block = 0;
    auto setKey = [&] (int key, bool down) {
        log.push_back (std::to_string (block) + ":" + std::to_string (key) + (down ? "v" : "^"));
    };
    // Shift and Step 1 pressed and released within one block; then Step 2 tapped.
    for (auto [key, down] : { std::pair { 16, true }, { 0, true }, { 0, false }, { 16, false }, { 1, true }, { 1, false } })
        ASSERT_TRUE (replay.push ({ uint8_t (key), down }));
    for (block = 0; block < 20; ++block)
        replay.replay (512, 48000, setKey);    // 40 ms is 1920 samples: 3.75 blocks
    const std::vector<std::string> expected = { "0:16v", "0:0v", "4:0^", "4:16^", "4:1v", "8:1^" };
    EXPECT_EQ (log, expected);
    EXPECT_EQ (replay.size(), 0);

    // A key held long enough is released at once; a repeated state waits for nothing.
    log.clear();
    block = 100;
    replay.push ({ 5, true });
    replay.push ({ 5, true });
    for (; block < 104; ++block)
        replay.replay (512, 48000, setKey);
    replay.push ({ 5, false });
    replay.replay (512, 48000, setKey);
    EXPECT_EQ (log, (std::vector<std::string> { "100:5v", "100:5v", "104:5^" }));

    // Full: refused, nothing kept.
    KeyReplay full;
    for (int i = 0; i < KeyReplay::kCapacity; ++i)
        ASSERT_TRUE (full.push ({ 1, i % 2 == 0 }));
    EXPECT_FALSE (full.push ({ 2, true }));
    EXPECT_EQ (full.size(), KeyReplay::kCapacity);
}
