// The five ports (mode bits, input and output latches, the modes of D and F under MM, the
// control lines on port C) and the page-4C/4D moves between A and the ports and special
// registers.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

using cputest::hex;

// A rig recording every port output and counting the input reads.
struct Ports : Rig {
    Ports()
    {
        for (int p = 0; p < 5; ++p) {
            cpu.portOut[p] = [this, p](uint8_t v) { outputs[p].push_back(v); };
            cpu.portIn[p] = [this, p] {
                ++reads[p];
                return input[p];
            };
        }
    }

    // Runs one page-4C/4D instruction; returns its states.
    int move(uint8_t page, uint8_t op)
    {
        program(0x1000, {page, op});
        return step();
    }

    std::vector<uint8_t> outputs[5];
    uint8_t input[5] = {};
    int reads[5] = {};
};

uint8_t& modeOf(Cpu& c, int port)
{
    switch (port) {
    case Cpu::PORTA: return c.MA;
    case Cpu::PORTB: return c.MB;
    case Cpu::PORTC: return c.MC;
    default: return c.MF;
    }
}

// Bits in input mode read the line and are presented high; the others read and drive the
// output latch. Port C with MCC = 0 and port F with MM = 0 behave as A and B.
TEST(Ports, ModeBitsChooseTheLineOrTheLatch)
{
    for (int port : {Cpu::PORTA, Cpu::PORTB, Cpu::PORTC, Cpu::PORTF}) {
        SCOPED_TRACE("port " + std::to_string(port));
        Ports rig;
        Cpu& c = rig.cpu;
        modeOf(c, port) = 0x0F;
        c.portOutputLatch[port] = 0xA5;
        rig.input[port] = 0x3C;
        EXPECT_EQ(hex(c.RP(port)), "AC");
        EXPECT_EQ(c.portInputLatch[port], 0x3C);
        c.WP(port, 0xA5);
        EXPECT_EQ(rig.outputs[port], std::vector<uint8_t>{0xAF});

        // All bits outputs: the line is not read at all.
        modeOf(c, port) = 0x00;
        rig.input[port] = 0xFF;
        const int reads = rig.reads[port];
        EXPECT_EQ(hex(c.RP(port)), "A5");
        EXPECT_EQ(rig.reads[port], reads);
        EXPECT_EQ(c.portInputLatch[port], 0x3C);
        c.WP(port, 0x12);
        EXPECT_EQ(rig.outputs[port].back(), 0x12);
        EXPECT_EQ(c.portOutputLatch[port], 0x12);
    }
}

// An input with no line connected keeps its latch, 0 after reset.
TEST(Ports, UnconnectedInputsReadTheirLatch)
{
    Rig rig;
    for (int port : {Cpu::PORTA, Cpu::PORTB, Cpu::PORTC, Cpu::PORTD, Cpu::PORTF})
        EXPECT_EQ(rig.cpu.RP(port), 0x00) << "port " << port;
    rig.cpu.portInputLatch[Cpu::PORTB] = 0x5A;
    rig.cpu.MB = 0xF0;
    rig.cpu.portOutputLatch[Cpu::PORTB] = 0x0F;
    EXPECT_EQ(rig.cpu.RP(Cpu::PORTB), 0x5F);
    rig.cpu.WP(Cpu::PORTA, 0x33);  // no output line: only the latch
    EXPECT_EQ(rig.cpu.portOutputLatch[Cpu::PORTA], 0x33);
}

TEST(Ports, PortDModesUnderMM)
{
    const struct {
        uint8_t mm;
        int read;     // what RP gives
        int output;   // what a write of 0x6E presents, -1 for nothing
    } cases[] = {
        {0x00, 0x3C, 0xFF}, {0x01, 0x81, 0x6E}, {0x02, 0xFF, -1}, {0x03, 0xFF, -1},
        {0x04, 0xFF, -1},   {0x07, 0xFF, -1},   {0x09, 0x81, 0x6E},  // bit 3 is the RAM's
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("MM " + hex(k.mm));
        Ports rig;
        rig.cpu.MM = k.mm;
        rig.cpu.portOutputLatch[Cpu::PORTD] = 0x81;
        rig.input[Cpu::PORTD] = 0x3C;
        EXPECT_EQ(hex(rig.cpu.RP(Cpu::PORTD)), hex(k.read));
        EXPECT_EQ(rig.cpu.portInputLatch[Cpu::PORTD], 0x3C);  // the line is read in every mode
        rig.cpu.WP(Cpu::PORTD, 0x6E);
        EXPECT_EQ(rig.cpu.portOutputLatch[Cpu::PORTD], 0x6E);
        if (k.output < 0)
            EXPECT_TRUE(rig.outputs[Cpu::PORTD].empty());
        else
            EXPECT_EQ(rig.outputs[Cpu::PORTD], std::vector<uint8_t>{uint8_t(k.output)});
    }
}

// MM bits 1-2 give port F's upper bits to the address bus: they read and are presented high.
TEST(Ports, PortFUpperBitsUnderMM)
{
    const struct {
        uint8_t mm, value;
    } cases[] = {{0x00, 0x50}, {0x01, 0x50}, {0x02, 0x5F}, {0x04, 0x7F}, {0x06, 0xFF}, {0x0A, 0x5F}};
    for (const auto& k : cases) {
        SCOPED_TRACE("MM " + hex(k.mm));
        Ports rig;
        rig.cpu.MM = k.mm;
        rig.cpu.MF = 0x00;
        rig.cpu.portOutputLatch[Cpu::PORTF] = 0x50;
        EXPECT_EQ(hex(rig.cpu.RP(Cpu::PORTF)), hex(k.value));
        rig.cpu.WP(Cpu::PORTF, 0x50);
        EXPECT_EQ(rig.outputs[Cpu::PORTF], std::vector<uint8_t>{k.value});
    }
}

// Under MCC each port C bit carries a control line, on reads and on writes alike.
TEST(Ports, PortCCarriesTheControlLines)
{
    Ports rig;
    Cpu& c = rig.cpu;
    c.MCC = 0xFF;
    EXPECT_EQ(hex(c.RP(Cpu::PORTC)), "08");  // after reset only INT2 is high
    c.TXD = 1;
    c.TO = 1;
    c.CO0 = 1;  // lines: TXD, INT2, TO, CO0 = 0x59
    EXPECT_EQ(hex(c.RP(Cpu::PORTC)), "59");
    c.RXD = 1;
    c.SCK = 0;
    c.CI = 0;
    c.CO1 = 1;
    EXPECT_EQ(hex(c.RP(Cpu::PORTC)), "DB");

    c.MCC = 0xF0;
    c.MC = 0x00;
    c.WP(Cpu::PORTC, 0xA6);
    EXPECT_EQ(hex(rig.outputs[Cpu::PORTC].back()), "D6");
    EXPECT_EQ(hex(c.RP(Cpu::PORTC)), "D6");
    EXPECT_EQ(c.portOutputLatch[Cpu::PORTC], 0xA6);
}

// A change of TO, CO0 or CO1 that port C carries re-outputs the port.
TEST(Ports, PortCFollowsTOAndTheCounterOutputs)
{
    Ports rig;
    Cpu& c = rig.cpu;
    c.MC = 0x00;
    c.portOutputLatch[Cpu::PORTC] = 0x01;
    c.MCC = 0x10;
    c.TMM = 0x92;  // TO toggling every state
    c.handle_timers(3);
    EXPECT_EQ(rig.outputs[Cpu::PORTC], (std::vector<uint8_t>{0x11, 0x01, 0x11}));

    rig.outputs[Cpu::PORTC].clear();
    c.TMM = 0xFF;
    c.MCC = 0x40;
    c.EOM = 0x09;  // LV0 := 1, then load CO0 from it
    c.upd7810_write_EOM();
    EXPECT_EQ(rig.outputs[Cpu::PORTC], std::vector<uint8_t>{0x41});
}

TEST(Ports, OtherPortNumbersReadFFAndWriteNothing)
{
    Ports rig;
    for (int port : {-1, 5, 6, 255}) {
        EXPECT_EQ(rig.cpu.RP(port), 0xFF);
        rig.cpu.WP(port, 0x00);
    }
    for (int p = 0; p < 5; ++p) {
        EXPECT_TRUE(rig.outputs[p].empty());
        EXPECT_EQ(rig.reads[p], 0);
        EXPECT_EQ(rig.cpu.portOutputLatch[p], 0);
    }
}

// ---- Page 4C and 4D moves ---------------------------------------------------------------

// A mode register's move re-outputs its port only when the value changes.
TEST(Moves, ModeRegisterMovesReoutputOnChange)
{
    const struct {
        uint8_t op;
        int port;
        uint8_t Cpu::*reg;
        uint8_t value;
        uint8_t output;  // the port's output after the change, latch 0x00
    } cases[] = {
        {0xD2, Cpu::PORTA, &Cpu::MA, 0x0F, 0x0F}, {0xD3, Cpu::PORTB, &Cpu::MB, 0x81, 0x81},
        {0xD4, Cpu::PORTC, &Cpu::MC, 0x3C, 0x3C}, {0xD7, Cpu::PORTF, &Cpu::MF, 0x70, 0x70},
        {0xD1, Cpu::PORTC, &Cpu::MCC, 0x08, 0x08},  // with MC = 0x00: bit 3 now INT2 = 1
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("4D " + hex(k.op));
        Ports rig;
        Cpu& c = rig.cpu;
        if (k.op == 0xD1)
            c.MC = 0x00;
        c.A = uint8_t(c.*k.reg);
        EXPECT_EQ(rig.move(0x4D, k.op), 10);
        EXPECT_TRUE(rig.outputs[k.port].empty());
        c.A = k.value;
        rig.move(0x4D, k.op);
        EXPECT_EQ(c.*k.reg, k.value);
        EXPECT_EQ(rig.outputs[k.port], std::vector<uint8_t>{k.output});
        rig.move(0x4D, k.op);
        EXPECT_EQ(rig.outputs[k.port].size(), 1u);
    }
}

// The plain moves copy the byte both ways and leave PSW alone (the prefix row clears only
// L0/L1).
TEST(Moves, PlainMovesCopyTheByte)
{
    using Ref = uint8_t& (*)(Cpu&);
    const struct {
        int to, from;  // second bytes on 4D and 4C, -1 where the move does not exist
        Ref reg;
        const char* name;
    } cases[] = {
        {0xC6, 0xC6, [](Cpu& c) -> uint8_t& { return c.MKH; }, "MKH"},
        {0xC7, 0xC7, [](Cpu& c) -> uint8_t& { return c.MKL; }, "MKL"},
        {0xC8, 0xC8, [](Cpu& c) -> uint8_t& { return c.ANM; }, "ANM"},
        {0xC9, 0xC9, [](Cpu& c) -> uint8_t& { return c.SMH; }, "SMH"},
        {0xCA, -1, [](Cpu& c) -> uint8_t& { return c.SML; }, "SML"},
        {0xCC, -1, [](Cpu& c) -> uint8_t& { return c.ETMM; }, "ETMM"},
        {0xCD, 0xCD, [](Cpu& c) -> uint8_t& { return c.TMM; }, "TMM"},
        {0xDA, -1, [](Cpu& c) -> uint8_t& { return c.TM0; }, "TM0"},
        {0xDB, -1, [](Cpu& c) -> uint8_t& { return c.TM1; }, "TM1"},
        {0xE5, -1, [](Cpu& c) -> uint8_t& { return c.MT; }, "MT"},
        {0xE8, -1, [](Cpu& c) -> uint8_t& { return c.ZCM; }, "ZCM"},
        {0xD8, -1, [](Cpu& c) -> uint8_t& { return c.TXB; }, "TXB"},
        {-1, 0xD9, [](Cpu& c) -> uint8_t& { return c.RXB; }, "RXB"},
        {-1, 0xE0, [](Cpu& c) -> uint8_t& { return c.CR[0]; }, "CR0"},
        {-1, 0xE1, [](Cpu& c) -> uint8_t& { return c.CR[1]; }, "CR1"},
        {-1, 0xE2, [](Cpu& c) -> uint8_t& { return c.CR[2]; }, "CR2"},
        {-1, 0xE3, [](Cpu& c) -> uint8_t& { return c.CR[3]; }, "CR3"},
    };
    const uint8_t psw = Cpu::Z | Cpu::CY | Cpu::HC | Cpu::L0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (uint8_t value : {0x5A, 0x00}) {
            Ports rig;
            Cpu& c = rig.cpu;
            if (k.to >= 0) {
                c.A = value;
                c.PSW = psw;
                EXPECT_EQ(rig.move(0x4D, uint8_t(k.to)), 10);
                EXPECT_EQ(k.reg(c), value);
                EXPECT_EQ(c.PSW, Cpu::Z | Cpu::CY | Cpu::HC);
            }
            if (k.from >= 0) {
                k.reg(c) = value;
                c.A = 0x99;
                c.PSW = psw;
                EXPECT_EQ(rig.move(0x4C, uint8_t(k.from)), 10);
                EXPECT_EQ(c.A, value);
                EXPECT_EQ(c.PSW, Cpu::Z | Cpu::CY | Cpu::HC);
            }
        }
    }
}

TEST(Moves, PortMovesGoThroughTheReadAndWrite)
{
    const struct {
        uint8_t op;
        int port;
    } cases[] = {{0xC0, Cpu::PORTA}, {0xC1, Cpu::PORTB}, {0xC2, Cpu::PORTC}, {0xC3, Cpu::PORTD},
                 {0xC5, Cpu::PORTF}};
    for (const auto& k : cases) {
        SCOPED_TRACE("port " + std::to_string(k.port));
        Ports rig;
        Cpu& c = rig.cpu;
        c.MA = c.MB = c.MC = c.MF = 0xF0;
        c.portOutputLatch[k.port] = 0x0C;
        rig.input[k.port] = 0xA3;
        rig.move(0x4C, k.op);
        EXPECT_EQ(hex(c.A), k.port == Cpu::PORTD ? "A3" : "AC");
        c.A = 0x96;
        rig.move(0x4D, k.op);
        EXPECT_EQ(c.portOutputLatch[k.port], 0x96);
        EXPECT_EQ(hex(rig.outputs[k.port].at(0)), k.port == Cpu::PORTD ? "FF" : "F6");
    }
}

TEST(Moves, MovesWithSideEffects)
{
    {
        Ports rig;  // no port T: 0xFF
        rig.move(0x4C, 0xCE);
        EXPECT_EQ(rig.cpu.A, 0xFF);
    }
    {
        Ports rig;  // only EOM's toggle bits read back
        rig.cpu.EOM = 0x23;
        rig.move(0x4C, 0xCB);
        EXPECT_EQ(rig.cpu.A, 0x22);
    }
    {
        Ports rig;  // EOM = 0x09: LV0 := 1, CO0 loaded from it; the command bits are consumed
        rig.cpu.A = 0x09;
        rig.move(0x4D, 0xCB);
        EXPECT_EQ(rig.cpu.CO0, 1);
        EXPECT_EQ(rig.cpu.EOM, 0x00);
    }
    {
        Ports rig;  // SMH through its write: TXE rising raises FST
        rig.cpu.A = 0x04;
        rig.move(0x4D, 0xC9);
        EXPECT_EQ(rig.cpu.IRR, Cpu::INTFST);
        rig.cpu.IRR = 0;
        rig.move(0x4D, 0xC9);
        EXPECT_EQ(rig.cpu.IRR, 0);
    }
    {
        Ports rig;  // TXB marks the buffer full
        rig.cpu.A = 0x42;
        rig.move(0x4D, 0xD8);
        EXPECT_TRUE(rig.cpu.txBufferFull);
    }
    {
        Ports rig;  // MM bit 3 switches the internal RAM
        rig.cpu.internal_ram[0x80] = 0x11;
        rig.bus.mem[0xFF80] = 0x22;
        rig.cpu.A = 0x00;
        rig.move(0x4D, 0xD0);
        EXPECT_EQ(rig.cpu.MM, 0x00);
        EXPECT_FALSE(rig.cpu.internalRamEnabled);
        EXPECT_EQ(rig.cpu.RM(0xFF80), 0x22);
        rig.cpu.A = 0x09;
        rig.move(0x4D, 0xD0);
        EXPECT_TRUE(rig.cpu.internalRamEnabled);
        EXPECT_EQ(rig.cpu.RM(0xFF80), 0x11);
        EXPECT_EQ(rig.cpu.MM, 0x09);
    }
}

// Every defined row of pages 4C and 4D runs its own handler; the rest are undefined.
TEST(Moves, EveryRowHasItsHandler)
{
    const std::vector<int> defined4C = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
                                        0xCB, 0xCD, 0xCE, 0xD9, 0xE0, 0xE1, 0xE2, 0xE3};
    const std::vector<int> defined4D = {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC8,
                                        0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xD0, 0xD1, 0xD2,
                                        0xD3, 0xD4, 0xD7, 0xD8, 0xDA, 0xDB, 0xE5, 0xE8};
    for (const auto& [table, defined] : {std::pair{Cpu::s_op4C, defined4C}, std::pair{Cpu::s_op4D, defined4D}}) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(hex(b));
            const bool isDefined = std::find(defined.begin(), defined.end(), b) != defined.end();
            const Cpu::Handler h = table[b].handler;
            if (isDefined)
                EXPECT_NE(h, &Cpu::illegal2);
            else
                EXPECT_EQ(h, &Cpu::illegal2);
        }
    }
}

}  // namespace
