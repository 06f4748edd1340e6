// The probe rings: zeros before allocation, reads across the wrap, the trigger word, and a
// reader on another thread that always sees the samples ending at the position it read.
#include "flow/probe_rings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using do909::flow::ProbeRings;

TEST (ProbeRings, ReadsBeforeAllocationAndAcrossTheWrap)
{
    ProbeRings rings;
    std::vector<float> out (8, 5.0f);
    const float ones[4] = { 1, 1, 1, 1 };
    rings.write (ones, ones, 3.0f, 4);            // nothing before allocation
    EXPECT_EQ (rings.position(), 0u);
    rings.read (0, out.data(), 8, 8);
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));

    rings.allocate();
    std::vector<float> ramp (ProbeRings::kSize + 500);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float (i);
    rings.write (ramp.data(), nullptr, 64.0f, int (ramp.size()));
    ASSERT_EQ (rings.position(), ProbeRings::kSize + 500);

    // 1000 samples ending at position 500: slots 130572 .. 131071, then 0 .. 499.
    std::vector<float> got (1000);
    rings.read (0, got.data(), 1000, 500);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (got[size_t (i)], float (ProbeRings::kSize - 500 + i)) << i;
    rings.read (1, got.data(), 1000, 500);
    EXPECT_EQ (got, std::vector<float> (1000, 0.0f));
    rings.read (2, got.data(), 1000, 500);
    EXPECT_EQ (got, std::vector<float> (1000, 64.0f));
    rings.read (3, got.data(), 10, 500);
    EXPECT_EQ (got[0], 0.0f);

    rings.allocate();    // a second allocation keeps the contents
    rings.read (2, got.data(), 1, 10);
    EXPECT_EQ (got[0], 64.0f);
}

TEST (ProbeRings, TriggerWord)
{
    EXPECT_EQ (ProbeRings::triggerWord (0, 0x40), 64.0f);              // hand clap
    EXPECT_EQ (ProbeRings::triggerWord (0x3E, 0), 31.0f);              // bd to ht
    EXPECT_EQ (ProbeRings::triggerWord (0x02, 0x02 | 0x04), 1 + 32 + 128.0f);
    EXPECT_EQ (ProbeRings::triggerWord (0, 0x10 | 0x20 | 0x08), 256 + 512.0f);   // hat select is no trigger
}

TEST (ProbeRings, AReaderSeesWholeBlocks)
{
    // The writer writes blocks whose every sample is the block's number; a reader that
    // reads the last 64 samples before the position it loaded sees one or two numbers,
    // each a block the writer had finished.
    ProbeRings rings;
    rings.allocate();
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    // The writer goes on until the reader has read a good many times (however the two
    // threads are scheduled), at most until just before the 32-bit position would wrap.
    std::thread writer ([&] {
        std::vector<float> block (64);
        for (int b = 1; b <= 1000000 && (b <= 20000 || reads.load() < 200); ++b)
        {
            std::fill (block.begin(), block.end(), float (b));
            rings.write (block.data(), block.data(), 0.0f, 64);
        }
        done = true;
    });
    float got[64];
    while (! done)
    {
        const uint32_t end = rings.position();
        if (end < 64 * 2000)
            continue;
        rings.read (0, got, 64, end);
        const float finished = float (end / 64);
        for (float v : got)
            ASSERT_TRUE (v == finished || v > finished) << "a block read before it was written";
        ++reads;
    }
    writer.join();
    EXPECT_GT (reads, 0);
}
