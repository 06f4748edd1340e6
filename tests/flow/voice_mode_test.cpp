// Voice-mode notes, accent codes and the controller map.
#include "flow/voice_mode.h"

#include <gtest/gtest.h>

#include <string>

using namespace do909::flow;

TEST (VoiceMode, AccentCodesOfVelocities)
{
    struct Case { int voice, velocity, code; };
    // The curve depends on the voice: velocity 64 gives code 14 for voices 0 and 6 but 32 for
    // voice 7. The lowest code differs too, 2 for voice 0 and 1 for voice 9, so velocity 0 still
    // gives a code above zero.
    const Case cases[] = {
        { 0, 64, 14 }, { 0, 100, 37 }, { 0, 127, 63 }, { 0, 0, 2 }, { 0, 1, 2 }, { 0, 4, 3 },
        { 0, 120, 57 }, { 0, 124, 60 }, { 6, 64, 14 },
        { 7, 64, 32 }, { 8, 127, 63 }, { 9, 0, 1 }, { 9, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("voice " + std::to_string (c.voice) + " velocity " + std::to_string (c.velocity));
        EXPECT_EQ (accentCode (c.voice, c.velocity), c.code);
    }
}

TEST (VoiceMode, NotesToRegisters)
{
    // Every voice's note sounds that voice, on its own trigger bit.
    for (int v = 0; v < kVoices; ++v)
    {
        const auto n = voiceNote (kNoteFor[v], 127);
        EXPECT_EQ (n.voice, v);
        EXPECT_EQ (n.accentRegister, kDac[v]);
        // The register byte is twice the accent code: velocity 127 gives code 63, hence 126.
        EXPECT_EQ (n.accentByte, 126);
        EXPECT_EQ (n.triggerRegister, kTriggerRegister[v]);
        EXPECT_EQ (n.triggerMask, 1 << kTriggerBit[v]);
    }
    // A note without a voice gives -1, which callers must test before using it as an index.
    EXPECT_EQ (voiceNote (34, 100).voice, -1);
    EXPECT_EQ (voiceNote (52, 100).voice, -1);
    EXPECT_EQ (voiceNote (35, 100).voice, 0);

    const auto open = voiceNote (46, 127);
    EXPECT_EQ (open.accentRegister, 7);
    EXPECT_EQ (open.accentByte, 126);
    EXPECT_EQ (open.triggerRegister, 10);
    EXPECT_EQ (open.triggerMask, 0x04);
    EXPECT_EQ (open.hatSelect, 0);
    EXPECT_EQ (voiceNote (42, 64).hatSelect, 1);
    EXPECT_EQ (voiceNote (44, 64).hatSelect, 1);
    // Code 32 doubled; the next two are 14 and 37 doubled.
    EXPECT_EQ (voiceNote (44, 64).accentByte, 64);
    EXPECT_EQ (voiceNote (36, 64).accentByte, 28);
    EXPECT_EQ (voiceNote (36, 100).accentByte, 74);
    // Three values: 0 for the open hat, 1 for notes 42 and 44, and -1 for a note that does not
    // concern the hat.
    EXPECT_EQ (voiceNote (39, 64).hatSelect, -1);
}

TEST (VoiceMode, ControllerMap)
{
    const char* ids[2] {};
    ASSERT_EQ (mappedParameters (63, ids), 1);
    EXPECT_STREQ (ids[0], "hh_level");
    ASSERT_EQ (mappedParameters (82, ids), 1);
    EXPECT_STREQ (ids[0], "hh_level");
    ASSERT_EQ (mappedParameters (7, ids), 1);
    EXPECT_STREQ (ids[0], "volume");
    ASSERT_EQ (mappedParameters (71, ids), 1);
    EXPECT_STREQ (ids[0], "accent");
    EXPECT_EQ (mappedParameters (10, ids), 0);
    EXPECT_EQ (mappedParameters (22, ids), 0);

    // This adds up parameter ids, not controllers, so a controller that maps to two ids counts
    // twice.
    int mapped = 0;
    for (int c = 0; c < 128; ++c)
        mapped += mappedParameters (c, ids);
    EXPECT_EQ (mapped, 29);
}
