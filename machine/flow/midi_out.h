// The parser of the bytes the emulated CPU sends on its MIDI output: channel messages are
// put together with running status into whole messages; Start, Continue and Stop only say
// whether the sequencer runs; every other real-time byte, system exclusive and system
// common are dropped.
//
// Used on the audio thread by the processor, one byte at a time; its state lives across
// segments and blocks. Nothing allocates.
#pragma once

#include <cstdint>

namespace do909::flow {

class MidiOutParser
{
public:
    enum class Result
    {
        nothing,     // the byte was taken or dropped
        message,     // `message` and `size` hold a whole channel message
        started,     // Start or Continue
        stopped      // Stop
    };

    Result feed (uint8_t byte);

    // Forgets running status and any half-received message.
    void reset() { status = 0; count = 0; }

    uint8_t message[3] {};
    int size = 0;

    // The parser's state: the running status (0: none) and the data bytes so far.
    uint8_t status = 0;
    uint8_t data[2] {};
    int count = 0;
};

} // namespace do909::flow
