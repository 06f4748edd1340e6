// Test rig for the uPD7810 core: a flat 64 KB bus and a reset core wired to it.
#pragma once

#include "cpu/upd7810.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace cputest {

using Cpu = do909::upd7810_device;

// Two hex digits, for test traces.
inline std::string hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Every address is plain memory, filled with one byte at the start.
class FlatBus final : public Cpu::Bus {
public:
    explicit FlatBus(uint8_t fill = 0x00) { mem.fill(fill); }
    uint8_t read(uint16_t address) override
    {
        ++reads;
        return mem[address];
    }
    void write(uint16_t address, uint8_t value) override
    {
        ++writes;
        mem[address] = value;
    }

    // Places bytes at an address (wrapping at the top); returns the address after them.
    uint16_t load(uint16_t address, std::initializer_list<uint8_t> bytes);
    uint16_t load(uint16_t address, const std::vector<uint8_t>& bytes);

    std::array<uint8_t, 65536> mem;
    long reads = 0, writes = 0;
};

// A core on a flat bus, reset, with PC at 0.
struct Rig {
    explicit Rig(uint8_t fill = 0x00);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Puts a program at an address and points PC at it.
    void program(uint16_t address, std::initializer_list<uint8_t> bytes);

    // From an empty budget, runs one pass of the engine (one instruction, with any interrupt
    // accepted after it) and returns the states it took. An instruction of 0 states lets
    // the pass go on to the next instruction.
    int step();

    FlatBus bus;
    Cpu cpu;
};

}  // namespace cputest
