// Synthetic 8 KB program images for the main board, hand-assembled, and the CRC-32 tools
// that turn one into a stand-in for the version-1 ROM. Header-only: the benchmarks use it
// too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace machinetest {

// A tiny assembler: places bytes at a moving address in an 8 KB image of NOPs.
struct Asm {
    std::vector<uint8_t> image = std::vector<uint8_t>(8192, 0x00);
    uint16_t pc = 0;

    // Second bytes of the page-4C/4D moves between A and a special register.
    enum Special : uint8_t {
        PA = 0xC0, PB = 0xC1, PC = 0xC2, MKH = 0xC6, MKL = 0xC7, ANM = 0xC8, SMH = 0xC9,
        SML = 0xCA, TMM = 0xCD, MA = 0xD2, MB = 0xD3, TXB = 0xD8, RXB = 0xD9, TM0 = 0xDA,
        CR0 = 0xE0, CR1 = 0xE1, CR2 = 0xE2, CR3 = 0xE3
    };

    Asm& org(uint16_t address)
    {
        pc = address;
        return *this;
    }
    Asm& db(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            if (pc >= image.size())
                throw std::out_of_range("program runs past the ROM");
            image[pc++] = b;
        }
        return *this;
    }
    static uint8_t lo(uint16_t w) { return uint8_t(w); }
    static uint8_t hi(uint16_t w) { return uint8_t(w >> 8); }

    Asm& mviA(uint8_t x) { return db({0x69, x}); }      // 7 states; a second one in a row is skipped
    Asm& mviB(uint8_t x) { return db({0x6A, x}); }
    Asm& movToSpecial(Special r) { return db({0x4D, r}); }    // MOV sr,A: 10 states
    Asm& movFromSpecial(Special r) { return db({0x4C, r}); }  // MOV A,sr: 10 states
    Asm& movAFrom(uint16_t w) { return db({0x70, 0x69, lo(w), hi(w)}); }  // MOV A,(w): 17
    Asm& movATo(uint16_t w) { return db({0x70, 0x79, lo(w), hi(w)}); }    // MOV (w),A: 17
    Asm& lxiSP(uint16_t w) { return db({0x04, lo(w), hi(w)}); }
    Asm& lxiB(uint16_t w) { return db({0x14, lo(w), hi(w)}); }
    Asm& lxiD(uint16_t w) { return db({0x24, lo(w), hi(w)}); }
    Asm& lxiH(uint16_t w) { return db({0x34, lo(w), hi(w)}); }
    Asm& jmp(uint16_t w) { return db({0x54, lo(w), hi(w)}); }
    Asm& jr(uint16_t target)
    {
        const int d = int(target) - int(pc + 1);
        if (d < -32 || d > 31)
            throw std::out_of_range("JR out of reach");
        return db({uint8_t(0xC0 | (d & 0x3F))});
    }
    Asm& ei() { return db({0xAA}); }
    Asm& reti() { return db({0x62}); }
    Asm& hlt() { return db({0x48, 0x3B}); }
    Asm& pushVA() { return db({0xB0}); }
    Asm& popVA() { return db({0xA0}); }
};

// Every program starts with a jump from the reset address to 0x0100; the interrupt
// routines sit at their vectors: 0x0008 timers, 0x0028 serial.

// Echoes MIDI: the serial-receive routine copies RXB to TXB. The serial port runs MIDI's
// frame (8 data bits, one stop bit, factor 16 on the 8-state clock: 128 states a bit); the
// CPU halts between bytes.
inline std::vector<uint8_t> midiEchoProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0028).movFromSpecial(Asm::RXB).movToSpecial(Asm::TXB).ei().reti();
    a.org(0x0100).lxiSP(0x3F00);
    a.mviA(0x4E).movToSpecial(Asm::SML);
    a.mviA(0x0E).movToSpecial(Asm::SMH);   // 8-state clock, transmit and receive enabled
    a.mviA(0xFD).movToSpecial(Asm::MKH);   // serial receive only
    a.ei();
    const uint16_t loop = a.pc;
    a.hlt().jr(loop);
    return a.image;
}

// Reports each received MIDI byte as a write of register 1; the CPU halts between bytes,
// so a byte delivered at state t is written at exactly t + 44 (one halted state, 16 to
// accept the interrupt, 10 for MOV A,RXB, 17 for the store).
constexpr uint32_t kReceiveToWrite = 44;
inline std::vector<uint8_t> midiReceiveProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0028).movFromSpecial(Asm::RXB).movATo(0x4001).ei().reti();
    a.org(0x0100).lxiSP(0x3F00);
    a.mviA(0x4E).movToSpecial(Asm::SML);
    a.mviA(0x0A).movToSpecial(Asm::SMH);   // receive enabled
    a.mviA(0xFD).movToSpecial(Asm::MKH);
    a.ei();
    const uint16_t loop = a.pc;
    a.hlt().jr(loop);
    return a.image;
}

// Timer 0 interrupts every 400 states (TM0 = 100, a count every 4 states); the routine
// counts in C and writes the count to registers 3 and 10 (0x4003, 0x401A) and to 0x400B,
// which is register 11 and not on the voicing board. The CPU halts between interrupts, so
// the writes fall exactly 400 states apart.
inline std::vector<uint8_t> timerWritesProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0008).db({0x43, 0x00, 0x0B});  // INR C (skips on wrap), NOP, MOV A,C
    a.movATo(0x4003).movATo(0x401A).movATo(0x400B).ei().reti();
    a.org(0x0100).lxiSP(0x3F00);
    a.mviA(100).movToSpecial(Asm::TM0);
    a.mviA(0xC3).movToSpecial(Asm::TMM);   // timer 0 every 4 states, timer 1 held, TO idle
    a.mviA(0xFD).movToSpecial(Asm::MKL);   // timer 0 only
    a.ei();
    const uint16_t loop = a.pc;
    a.hlt().jr(loop);
    return a.image;
}

// Scans the switch matrix forever: for each row r it selects the row on port A, reads the
// switches, puts them on port A and strobes lamp latch r (and with it a digit for rows 0
// to 2) on port B.
inline void emitKeyScan(Asm& a)
{
    a.mviA(0x00).movToSpecial(Asm::MA).movToSpecial(Asm::MB);  // ports A and B all outputs
    const uint16_t loop = a.pc;
    for (int r = 0; r < 5; ++r) {
        a.mviA(uint8_t(1 << r)).movToSpecial(Asm::PA);
        a.movAFrom(0x4000).movToSpecial(Asm::PA);
        a.mviA(uint8_t(1 << r)).movToSpecial(Asm::PB);
        a.mviA(0x00).movToSpecial(Asm::PB);
    }
    a.jmp(loop);
}

inline std::vector<uint8_t> keyScanProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0100);
    emitKeyScan(a);
    return a.image;
}

// Copies the four A/D results to RAM 0x2000-0x2003 and port C to 0x2004, forever.
inline std::vector<uint8_t> analogProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0100);
    const uint16_t loop = a.pc;
    a.movFromSpecial(Asm::CR0).movATo(0x2000);
    a.movFromSpecial(Asm::CR1).movATo(0x2001);
    a.movFromSpecial(Asm::CR2).movATo(0x2002);
    a.movFromSpecial(Asm::CR3).movATo(0x2003);
    a.movFromSpecial(Asm::PC).movATo(0x2004);
    a.jmp(loop);
    return a.image;
}

// A stand-in for the version-1 program's boot: while Track 1 and Pattern 1 (row 3, bits 1
// and 5) are both held it counts loops of 326 states in DE; once either is released it
// stores the count at 0x2000 (low byte first), fills 0x2100-0x21FF with address XOR 0x5A,
// and stops in a loop.
constexpr int kHeldLoopStates = 326;
inline std::vector<uint8_t> factoryBootProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0100);
    a.mviA(0x00).movToSpecial(Asm::MA);
    a.mviA(0x08).movToSpecial(Asm::PA);  // row 3
    a.lxiD(0x0000);
    const uint16_t held = a.pc;
    a.movAFrom(0x4000);                  // 17
    a.db({0x77, 0x22});                  // EQI A,0x22: 7, skips the next when both are held
    const uint16_t exitJump = a.pc;
    a.db({0x00});                        // JR released, patched below (4 when skipped)
    a.db({0x22});                        // INX DE: 7
    a.mviB(19);                          // 7
    const uint16_t inner = a.pc;
    a.db({0x52});                        // DCR B: 4, skips the next on the borrow from 0
    a.jr(inner);                         // 10, 19 times; 4 skipped once
    a.jr(held);                          // 10
    const uint16_t released = a.pc;
    a.org(exitJump).jr(released);
    a.org(released);
    a.db({0x70, 0x2E, 0x00, 0x20});      // SDED (0x2000)
    a.lxiH(0x2100);
    const uint16_t fill = a.pc;
    a.db({0x0F, 0x16, 0x5A, 0x3D});      // MOV A,L; XRI A,0x5A; STAX (HL+)
    a.db({0x0F, 0x67, 0x00});            // MOV A,L; NEI A,0: skips the next unless L is 0
    const uint16_t doneJump = a.pc;
    a.db({0x00});                        // JR done, patched below
    a.jr(fill);
    const uint16_t done = a.pc;
    a.jr(done);
    a.org(doneJump).jr(done);
    return a.image;
}

// A busier program: the key scan as the main loop, the timer routine writing registers 1
// and 5 every 400 states, and the MIDI echo, which also writes each received byte to
// register 2; both routines save A.
inline std::vector<uint8_t> busyProgram()
{
    Asm a;
    a.jmp(0x0100);
    a.org(0x0008).pushVA().db({0x43, 0x00, 0x0B}).movATo(0x4001).movATo(0x4005).popVA().ei().reti();
    a.org(0x0028).pushVA().movFromSpecial(Asm::RXB).movToSpecial(Asm::TXB).movATo(0x4002);
    a.popVA().ei().reti();
    a.org(0x0100).lxiSP(0x3F00);
    a.mviA(0x4E).movToSpecial(Asm::SML);
    a.mviA(0x0E).movToSpecial(Asm::SMH);
    a.mviA(100).movToSpecial(Asm::TM0);
    a.mviA(0xC3).movToSpecial(Asm::TMM);
    a.mviA(0xFD).movToSpecial(Asm::MKL);
    a.mviA(0xFD).movToSpecial(Asm::MKH);
    a.ei();
    emitKeyScan(a);
    return a.image;
}

// ---- CRC-32 -------------------------------------------------------------------------------

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint32_t kVersion1Crc = 0xBFB9682Bu;  // the version-1 program ROM's CRC-32

// The standard CRC-32 (reflected, started at all ones, inverted at the end), bit by bit.
inline uint32_t crc32(const std::vector<uint8_t>& data)
{
    uint32_t r = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        r ^= b;
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
    }
    return ~r;
}

// Rewrites the last four bytes so that the image's CRC-32 becomes crc. The CRC is linear:
// four bytes x fed to register R give the register that four zero bytes give from R ^ x,
// and four zero-byte steps can be undone bit by bit.
inline void forceCrc(std::vector<uint8_t>& image, uint32_t crc)
{
    const size_t n = image.size() - 4;
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        r ^= image[i];
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
    }
    uint32_t t = ~crc;  // the register wanted at the end
    for (int k = 0; k < 32; ++k)
        t = (t & 0x80000000u) ? ((t ^ kCrcPolynomial) << 1) | 1 : t << 1;
    const uint32_t x = t ^ r;
    for (int i = 0; i < 4; ++i)
        image[n + size_t(i)] = uint8_t(x >> (8 * i));
}

}  // namespace machinetest
