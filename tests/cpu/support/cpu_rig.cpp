/*
 * Places test code straight into bus memory, then runs the core on it pass by pass.
 */
#include "support/cpu_rig.h"

namespace cputest {

uint16_t FlatBus::load(uint16_t address, std::initializer_list<uint8_t> bytes)
{
    // Bypasses write(), so the writes count stays put; from 0xFFFF the second byte lands at
    // 0x0000.
    for (uint8_t b : bytes)
        mem[address++] = b;
    return address;
}

uint16_t FlatBus::load(uint16_t address, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        mem[address++] = b;
    return address;
}

Rig::Rig(uint8_t fill) : bus(fill)
{
    cpu.setBus(&bus);
    cpu.device_reset();
}

void Rig::program(uint16_t address, std::initializer_list<uint8_t> bytes)
{
    bus.load(address, bytes);
    cpu.PC = address;
}

int Rig::step()
{
    // Drops any overrun left by the last step, so run(1) starts from a budget of 1.
    cpu.budget = 0;
    return cpu.run(1);
}

}  // namespace cputest
