// Voice mode through the whole processor (no program ROM): notes sound from their sample on
// their own voice's bus, the trigger lasts its 2 ms, velocities give accent codes, the hat
// notes select open and closed, the outputs fall to exactly 0 once the sound has died, and
// the output does not depend on the block size or, within a sample, on the rate.
#include "support/block_rig.h"

#include <gtest/gtest.h>

#include <string>

using namespace blockrig;

namespace {

const std::vector<int> kAllVoices { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };

} // namespace

TEST (VoiceMode, ANoteSoundsFromItsSampleOnItsOwnBusOnly)
{
    for (int v = 0; v < 10; ++v)
    {
        SCOPED_TRACE ("voice " + std::to_string (v));
        Rig rig ({ .rate = 48000, .maxBlock = 1024, .cables = kAllVoices });
        ASSERT_TRUE (rig.settle());
        const int k = 300;
        const auto out = rig.render (6000, 1024, { { k, note (DO909Processor::noteFor ((do909::Voice) v), 127) } });
        const auto& own = out[(size_t) rig.channel (v + 1)];
        for (size_t c = 0; c < out.size(); ++c)
            EXPECT_EQ (peak (out[c], 0, k), 0.0f) << "channel " << c << " before the note";
        const float level = peak (own, (size_t) k);
        EXPECT_GT (level, 0.02f);
        for (int other = 0; other < 10; ++other)
        {
            if (other == v)
                continue;
            EXPECT_LT (peak (out[(size_t) rig.channel (other + 1)]), level * 0.01f) << "voice " << other;
        }
        EXPECT_LT (peak (out[(size_t) rig.channel (0)]), level * 0.01f) << "the mix, its voice plugged out";
    }
}

TEST (VoiceMode, NotesOutsideTheMapAndNoteOffsAreSilent)
{
    Rig rig ({ .cables = kAllVoices });
    ASSERT_TRUE (rig.settle());
    const auto out = rig.render (4096, 512, { { 10, note (34) }, { 20, note (52) }, { 30, note (36, 0) },
                                              { 40, juce::MidiMessage::noteOff (10, 38) } });
    for (const auto& channel : out)
        EXPECT_EQ (peak (channel), 0.0f);
    EXPECT_TRUE (rig.p->asleep);
}

TEST (VoiceMode, OutputsAreExactlyZeroOnceTheSoundHasDied)
{
    Rig rig ({ .cables = { 5 } });
    auto out = rig.render (48000, 512, { { 100, note (37) } });
    EXPECT_GT (peak (out[(size_t) rig.channel (6)]), 0.02f);
    out = rig.render (48000, 512);
    EXPECT_TRUE (rig.p->asleep);
    for (const auto& channel : out)
        EXPECT_EQ (peak (channel, channel.size() - 4096), 0.0f);
}

TEST (VoiceMode, TriggerLengthAccentCodesAndHatSelect)
{
    // 44.1 kHz: a trigger lasts 88 samples, which probe ring 2 shows at the inner rate.
    Rig rig ({ .rate = 44100, .maxBlock = 512 });
    ASSERT_EQ (rig.p->triggerLength, 88);
    rig.p->setProbe (0, "out.l");
    rig.block (512);
    const uint32_t before = rig.p->probeRings.position();

    rig.block (512, { { 100, note (46, 127) } });
    EXPECT_EQ (rig.p->board.registers[7], 126) << "code 63";
    EXPECT_EQ (rig.p->board.registers[10] & 0x08, 0) << "open hi-hat";
    EXPECT_EQ (rig.p->board.registers[10] & 0x04, 0) << "released again";
    const int m = 512 * rig.p->board.oversampling;
    ASSERT_EQ (rig.p->probeRings.position() - before, (uint32_t) m);
    std::vector<float> ring ((size_t) m);
    rig.p->readProbe (2, ring.data(), m, rig.p->probeRings.position());
    int high = 0, first = -1;
    for (int i = 0; i < m; ++i)
        if ((int) ring[(size_t) i] & (1 << 7))
        {
            first = first < 0 ? i : first;
            ++high;
        }
    EXPECT_EQ (first, 100 * rig.p->board.oversampling);
    EXPECT_EQ (high, 88 * rig.p->board.oversampling);

    struct Case { int note, velocity, reg, byte; };
    const Case cases[] = { { 36, 64, 1, 28 }, { 36, 100, 1, 74 }, { 42, 64, 7, 64 }, { 44, 1, 7, 2 },
                           { 39, 127, 6, 126 }, { 49, 8, 8, 8 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + " velocity " + std::to_string (c.velocity));
        rig.block (512, { { 0, note (c.note, c.velocity) } });
        EXPECT_EQ (rig.p->board.registers[(size_t) c.reg], c.byte);
    }
    EXPECT_EQ (rig.p->board.registers[10] & 0x08, 0x08) << "closed hi-hat after 42 and 44";

    // A trigger pending at a block's end is released in the next block at its sample.
    rig.block (512, { { 480, note (38) } });
    EXPECT_NE (rig.p->board.registers[9] & 0x04, 0);
    EXPECT_EQ (rig.p->releaseCountdown[1], 88 - 32);
    rig.block (512);
    EXPECT_EQ (rig.p->board.registers[9] & 0x04, 0);
}

TEST (VoiceMode, TheSameOutputForEveryBlockSize)
{
    const std::vector<Event> pattern { { 5, note (36) }, { 700, note (38, 60) }, { 701, note (42, 127) },
                                       { 2300, note (39) }, { 4095, note (46) }, { 4096, note (49) },
                                       { 5000, note (37, 20) } };
    std::vector<std::vector<float>> reference;
    std::vector<float> referenceRing;
    for (int size : { 4096, 512, 64, 7, 1 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (size));
        Rig rig ({ .maxBlock = 4096, .cables = { 0, 7 } });
        rig.p->setProbe (0, "out.l");
        const auto out = rig.render (6144, size, pattern);
        std::vector<float> ring (6144 * 2);
        rig.p->readProbe (0, ring.data(), (int) ring.size(), rig.p->probeRings.position());
        if (reference.empty())
        {
            reference = out;
            referenceRing = ring;
            continue;
        }
        for (size_t c = 0; c < out.size(); ++c)
            EXPECT_EQ (out[c], reference[c]) << "channel " << c;
        EXPECT_EQ (ring, referenceRing);
    }
}

TEST (VoiceMode, OnsetsAgreeWithinASampleAtEveryRate)
{
    // The voice's jack voltage as the probe records it, at the inner rate: the output's
    // decimation filter, whose delay and ringing differ with the rate, stays out of it.
    static const char* const jacks[] = { "jack.bd", "jack.sd", "jack.lt", "jack.mt", "jack.ht", "jack.rs", "jack.hc" };
    // The bass drum's attack circuit starts 1.5 output samples sooner when stepped at
    // 88.2 kHz than at 96 kHz: its tolerance is two samples.
    for (auto [v, samples] : { std::pair { 0, 2.0 }, { 1, 1.0 }, { 5, 1.0 } })
    {
        SCOPED_TRACE ("voice " + std::to_string (v));
        std::vector<double> onsets;
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            Rig rig ({ .rate = rate });
            rig.p->setProbe (0, jacks[v]);
            const int at = (int) std::lround (0.05 * rate);
            rig.render ((int) (0.1 * rate), 512, { { at, note (DO909Processor::noteFor ((do909::Voice) v)) } });
            const int count = (int) (0.1 * rate) * rig.p->board.oversampling;
            std::vector<float> jack ((size_t) count);
            rig.p->readProbe (0, jack.data(), count, rig.p->probeRings.position());
            const int rest = at * rig.p->board.oversampling;
            std::vector<float> change ((size_t) count);
            for (int i = 0; i < count; ++i)
                change[(size_t) i] = jack[(size_t) i] - jack[(size_t) rest - 1];
            const int first = onset (change, 0.05f);
            ASSERT_GE (first, rest);
            onsets.push_back ((first - rest) / rig.p->board.innerRate);

            // The trigger line itself rises on the note's inner sample.
            std::vector<float> word ((size_t) count);
            rig.p->readProbe (2, word.data(), count, rig.p->probeRings.position());
            EXPECT_EQ (onset (word, 0.5f), rest);
        }
        for (double t : onsets)
            EXPECT_NEAR (t, onsets[0], samples / 44100) << "onset " << t * 1000 << " ms against " << onsets[0] * 1000;
    }
}
