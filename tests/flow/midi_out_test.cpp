// The parser of the CPU's MIDI out: running status, real-time bytes in between, system
// bytes cancelling the status, and the sequencer's Start, Continue and Stop.
#include "flow/midi_out.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using do909::flow::MidiOutParser;

namespace {

// The whole messages and transport marks the bytes give, as text.
std::string parse (MidiOutParser& parser, const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (auto b : bytes)
    {
        switch (parser.feed (b))
        {
            // The message is copied out before the next byte is fed, and its bytes print in
            // decimal, so 0x90 0x24 0x7F reads "[144 36 127]".
            case MidiOutParser::Result::message:
                for (int i = 0; i < parser.size; ++i)
                    out += (i ? " " : "[") + std::to_string (parser.message[i]);
                out += "]";
                break;
            case MidiOutParser::Result::started: out += "run"; break;
            case MidiOutParser::Result::stopped: out += "stop"; break;
            case MidiOutParser::Result::nothing: break;
        }
    }
    return out;
}

} // namespace

TEST (MidiOut, RunningStatusRealTimeAndSystemBytes)
{
    struct Case { const char* what; std::vector<uint8_t> bytes; const char* expected; };
    // In the first case 0x90 stays in force after its message, so 0x24 0x00 alone completes a
    // second one, and its zero velocity is passed on unchanged. In the transport case 0xFA and
    // 0xFB both give "run", 0xFC gives "stop", and 0xFE and 0xFF give nothing. In the last case
    // 0xF2 cancels 0xB0, so even 0x07 0x7F after the position's two bytes finds no status.
    const Case cases[] = {
        { "running status", { 0x90, 0x24, 0x7F, 0x24, 0x00 }, "[144 36 127][144 36 0]" },
        { "a clock in between", { 0x90, 0x24, 0xF8, 0x7F }, "[144 36 127]" },
        { "system exclusive cancels", { 0x90, 0xF0, 0x24, 0x7F }, "" },
        { "program change has one byte", { 0xC3, 0x05, 0x06 }, "[195 5][195 6]" },
        { "channel pressure has one byte", { 0xD0, 0x40 }, "[208 64]" },
        { "data without status", { 0x24, 0x7F }, "" },
        { "a new status drops a half message", { 0x90, 0x24, 0x80, 0x24, 0x40 }, "[128 36 64]" },
        { "transport", { 0xFA, 0xFC, 0xFB, 0xFE, 0xFF }, "runstoprun" },
        { "song position is dropped", { 0xB0, 0xF2, 0x10, 0x00, 0x07, 0x7F }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new parser for each case, so that a status left by one case cannot complete the data
        // bytes of the next.
        MidiOutParser parser;
        EXPECT_EQ (parse (parser, c.bytes), c.expected);
    }
}

TEST (MidiOut, StateLivesAcrossCalls)
{
    MidiOutParser parser;
    EXPECT_EQ (parse (parser, { 0xB1, 0x07 }), "");
    EXPECT_EQ (parse (parser, { 0x64 }), "[177 7 100]");
    // No status byte here: 0xB1 from the first call still applies.
    EXPECT_EQ (parse (parser, { 0x0A, 0x40 }), "[177 10 64]");
    parser.reset();
    EXPECT_EQ (parse (parser, { 0x0A, 0x40 }), "");
}
