// A hand-assembled program for the emulated CPU that the processor's tests run in program
// mode: it echoes every MIDI byte it receives to its MIDI output, counts MIDI clocks and
// writes the count to voicing register 1 on each, writes 0x55 to register 2 on every other
// byte (a repeated write), and scans the key matrix onto the lamps (key n lights lamp n). Its sync mode byte (internal RAM FF63) reads MIDI or INT as asked.
// Header-only: the benchmark uses it too.
#pragma once

#include "../../cpu/support/machine_programs.h"

#include <cstdint>
#include <vector>

namespace processortest {

using machinetest::Asm;

// States from a byte's arrival in the receive register to its count's write, at most.
inline constexpr uint32_t kClockToWrite = 120;

inline std::vector<uint8_t> echoClockProgram (uint8_t syncMode)
{
    Asm a;
    a.jmp (0x0100);

    a.org (0x0028).pushVA();
    a.movFromSpecial (Asm::RXB).movToSpecial (Asm::TXB);
    a.db ({ 0x77, 0xF8 });                 // EQI A,0xF8: skips the next on a clock
    const uint16_t notClock = a.pc;
    a.db ({ 0x00 });                       // JR other, patched below
    a.db ({ 0x43, 0x00, 0x0B });           // INR C (skips on wrap), NOP, MOV A,C
    a.movATo (0x4001);
    const uint16_t done = a.pc;
    a.popVA().ei().reti();
    const uint16_t other = a.pc;
    a.mviA (0x55).movATo (0x4002);
    a.jr (done);
    a.org (notClock).jr (other);

    a.org (0x0100).lxiSP (0x3F00);
    a.mviA (syncMode).movATo (0xFF63);
    a.mviA (0x4E).movToSpecial (Asm::SML);
    a.mviA (0x0E).movToSpecial (Asm::SMH); // 8-state clock, transmit and receive enabled
    a.mviA (0xFD).movToSpecial (Asm::MKH); // serial receive only
    a.ei();
    machinetest::emitKeyScan (a);
    return a.image;
}

} // namespace processortest
