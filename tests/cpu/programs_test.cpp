// A hand-assembled program run end to end: a timer interrupt every 400 states, an A/D scan
// whose FAD interrupt copies the four results to memory, and an FST-driven serial
// transmission of a MIDI message, all at once while the main loop halts.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cputest::Rig;

// Working-area page 0x80: ticks at 0x8010, A/D rounds at 0x8011; A/D copies at 0x8000.
const std::vector<uint8_t> kVectors = {
    0x54, 0x00, 0x01,  // 0000: JMP 0100
    0, 0, 0, 0, 0,     //
    0x54, 0x00, 0x02,  // 0008: JMP 0200 (FT0)
};

const std::vector<uint8_t> kMain = {
    // 0100
    0x04, 0x00, 0x90,  // LXI SP,9000
    0x68, 0x80,        // MVI V,80
    0x24, 0x00, 0x03,  // LXI D,0300: the message
    0x69, 100,         // MVI A,100
    0x4D, 0xDA,        // MOV TM0,A
    0x69, 0x4E,        // MVI A,4E: 8 bits, no parity, 1 stop, factor 16
    0x4D, 0xCA,        // MOV SML,A
    0x69, 0x18,        // MVI A,18: scan AN4-AN7, 144 states
    0x4D, 0xC8,        // MOV ANM,A
    0x69, 0xFD,        // MVI A,FD: FT0 unmasked
    0x4D, 0xC7,        // MOV MKL,A
    0x69, 0xFA,        // MVI A,FA: FAD and FST unmasked
    0x4D, 0xC6,        // MOV MKH,A
    0x69, 0x80,        // MVI A,80: timer 0 every 4 states, timer 1 held
    0x4D, 0xCD,        // MOV TMM,A
    0xAA,              // EI
    0x69, 0x06,        // MVI A,06: internal clock of 8 states, TXE (raises FST)
    0x4D, 0xC9,        // MOV SMH,A
    0x48, 0x3B,        // loop: HLT
    0xFD,              // JR loop
};

const std::vector<uint8_t> kTimer = {
    // 0200
    0x20, 0x10,  // INRW 10
    0x00,        // NOP
    0xAA,        // EI
    0x62,        // RETI
};

const std::vector<uint8_t> kAdc = {
    // 0220
    0xB0,              // PUSH VA
    0x34, 0x00, 0x80,  // LXI H,8000
    0x4C, 0xE0, 0x3D,  // MOV A,CR0; STAX H+
    0x4C, 0xE1, 0x3D,  // MOV A,CR1; STAX H+
    0x4C, 0xE2, 0x3D,  // MOV A,CR2; STAX H+
    0x4C, 0xE3, 0x3D,  // MOV A,CR3; STAX H+
    0x20, 0x11,        // INRW 11
    0x00,              // NOP
    0xA0,              // POP VA
    0xAA,              // EI
    0x62,              // RETI
};

const std::vector<uint8_t> kSerial = {
    // 0240
    0xB0,        // PUSH VA
    0x2C,        // LDAX D+
    0x67, 0x00,  // NEI A,00
    0xC2,        // JR +2: the end of the message, nothing more to send
    0x4D, 0xD8,  // MOV TXB,A
    0xA0,        // POP VA
    0xAA,        // EI
    0x62,        // RETI
};

const std::vector<uint8_t> kMessage = {0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00};

// Reads 8N1 frames off the transmit line: the bytes and the states their start bits came at.
struct Deframer {
    void bit(int level, long at)
    {
        if (index < 0) {
            if (level == 0) {
                index = 0;
                shift = 0;
                start = at;
            }
            return;
        }
        if (index < 8) {
            shift |= level << index++;
            return;
        }
        if (level == 1) {
            bytes.push_back(uint8_t(shift));
            starts.push_back(start);
        }
        index = -1;
    }

    int index = -1, shift = 0;
    long start = 0;
    std::vector<uint8_t> bytes;
    std::vector<long> starts;
};

TEST(Programs, TimerInterruptAdcScanAndSerialTransmission)
{
    Rig rig;
    rig.bus.load(0x0000, kVectors);
    rig.bus.load(0x0020, {0x54, 0x20, 0x02});  // JMP 0220 (FAD)
    rig.bus.load(0x0028, {0x54, 0x40, 0x02});  // JMP 0240 (FST)
    rig.bus.load(0x0100, kMain);
    rig.bus.load(0x0200, kTimer);
    rig.bus.load(0x0220, kAdc);
    rig.bus.load(0x0240, kSerial);
    rig.bus.load(0x0300, kMessage);

    uint8_t level[8] = {0x01, 0x02, 0x03, 0x04, 0x44, 0x55, 0x66, 0x77};
    for (int n = 0; n < 8; ++n)
        rig.cpu.anIn[n].func = [&level, n] { return level[n]; };
    long clock = 0;
    Deframer midi;
    rig.cpu.txdOut = [&](int bit) { midi.bit(bit, clock); };
    int halted = 0;
    auto runTo = [&](long end) {
        while (clock < end) {
            halted += rig.cpu.halted;
            clock += rig.step();
        }
    };

    runTo(100000);
    EXPECT_EQ(midi.bytes, std::vector<uint8_t>(kMessage.begin(), kMessage.end() - 1));
    ASSERT_EQ(midi.starts.size(), 5u);
    for (size_t i = 1; i < midi.starts.size(); ++i)
        EXPECT_NEAR(midi.starts[i] - midi.starts[i - 1], 1280, 40) << "byte " << i;
    EXPECT_FALSE(rig.cpu.txBufferFull);
    EXPECT_EQ(rig.cpu.SMH, 0x06);

    // One tick per 400 states and one A/D round per 4 x 144 states, less the set-up.
    EXPECT_NEAR(rig.bus.mem[0x8010], 100000 / 400, 1);
    EXPECT_NEAR(rig.bus.mem[0x8011], 100000 / 576, 1);
    EXPECT_EQ(rig.bus.mem[0x8000], 0x44);
    EXPECT_EQ(rig.bus.mem[0x8001], 0x55);
    EXPECT_EQ(rig.bus.mem[0x8002], 0x66);
    EXPECT_EQ(rig.bus.mem[0x8003], 0x77);
    EXPECT_GT(halted, 40000);  // the main loop sleeps between the interrupts

    // A moved knob reaches memory at the next round.
    level[6] = 0x99;
    runTo(101200);
    EXPECT_EQ(rig.bus.mem[0x8002], 0x99);
}

}  // namespace
