// The factory RAM image: the patterns a new TR-909 holds. Only the version-1 program writes
// them, when the machine is switched on with Track 1 and Pattern 1 held, so the image is
// made by booting that program on a board of its own and copying its RAM out.
#include "cpu/machine.h"

#include <array>
#include <memory>

namespace do909 {

namespace {

constexpr std::array<uint32_t, 256> crcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        table[n] = r;
    }
    return table;
}

// The reflected CRC-32 register over the bytes, started at all ones, before the final
// inversion.
uint32_t crcRegister(const uint8_t* data, std::ptrdiff_t size)
{
    static constexpr std::array<uint32_t, 256> table = crcTable();
    uint32_t r = 0xFFFFFFFFu;
    for (std::ptrdiff_t i = 0; i < size; ++i)
        r = table[(r ^ data[i]) & 0xFF] ^ (r >> 8);
    return r;
}

// The version-1 program ROM's CRC-32 is 0xBFB9682B; before the final inversion its
// register reads this.
constexpr uint32_t kVersion1Register = 0x404697D4u;

constexpr int kHeldRuns = 1500;      // 6,000,000 states with both keys down
constexpr int kReleasedRuns = 500;   // 2,000,000 states more
constexpr int kRunStates = 4000;

}  // namespace

bool factoryRam(const uint8_t* rom, std::ptrdiff_t size, std::array<uint8_t, 8192>& ram)
{
    if (rom == nullptr || size != Machine::kRomSize)
        return false;
    if (crcRegister(rom, size) != kVersion1Register)
        return false;

    // On the heap: the board is large, and the caller may be on a small stack.
    const auto board = std::make_unique<Machine>();
    board->setRom(rom, size);
    const std::array<uint8_t, Machine::kRamSize> zeros{};
    board->setRam(zeros.data(), Machine::kRamSize);
    board->powerOn();

    board->setKey(Machine::Key::Track1, true);
    board->setKey(Machine::Key::Pattern1, true);
    for (int i = 0; i < kHeldRuns; ++i)
        board->run(kRunStates);
    board->setKey(Machine::Key::Track1, false);
    board->setKey(Machine::Key::Pattern1, false);
    for (int i = 0; i < kReleasedRuns; ++i)
        board->run(kRunStates);

    ram = board->ram;
    return true;
}

}  // namespace do909
