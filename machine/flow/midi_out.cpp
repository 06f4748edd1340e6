// The CPU's MIDI out, one byte at a time.
#include "midi_out.h"

namespace do909::flow {

MidiOutParser::Result MidiOutParser::feed (uint8_t byte)
{
    // Real-time bytes may fall between the bytes of a message, so they leave status and count
    // untouched.
    if (byte >= 0xF8)
    {
        if (byte == 0xFA || byte == 0xFB)
            return Result::started;
        return byte == 0xFC ? Result::stopped : Result::nothing;
    }
    if (byte >= 0xF0)
    {
        status = 0;
        count = 0;
        return Result::nothing;
    }
    if (byte >= 0x80)
    {
        status = byte;
        count = 0;
        return Result::nothing;
    }
    if (status == 0)
        return Result::nothing;

    data[count++] = byte;
    // Statuses 0xC0 to 0xDF take one data byte, the other channel messages two.
    const int needed = (status & 0xE0) == 0xC0 ? 1 : 2;
    if (count < needed)
        return Result::nothing;

    // Only count is cleared: 90 3C 64 3E 64 yields two messages.
    count = 0;
    message[0] = status;
    message[1] = data[0];
    message[2] = data[1];
    size = needed + 1;
    return Result::message;
}

} // namespace do909::flow
