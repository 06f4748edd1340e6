// The serial port: the asynchronous and synchronous frames bit by bit with their timing,
// the clock sources, FST, TXE, and reception (loopback of every format, framing and parity
// errors, synchronous reception started by TSK).
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

using cputest::hex;

// A core whose peripherals are stepped one state at a time, recording every bit put on
// the transmit line with the state it came at (states counted from 1).
struct Line : Rig {
    Line()
    {
        cpu.txdOut = [this](int level) {
            bits += char('0' + level);
            times.push_back(now);
        };
    }

    void advance(int states)
    {
        for (int i = 0; i < states; ++i) {
            ++now;
            cpu.handle_timers(1);
            if (onState)
                onState();
        }
    }

    // The state of every bit after the first, relative to the first.
    std::vector<int> spacing() const
    {
        std::vector<int> d;
        for (size_t i = 1; i < times.size(); ++i)
            d.push_back(times[i] - times[0]);
        return d;
    }

    void send(uint8_t byte)
    {
        cpu.TXB = byte;
        cpu.upd7810_write_TXB();
    }

    // The serial port's requests (the A/D converter raises FAD all along).
    int requests() const { return cpu.IRR & (Cpu::INTFST | Cpu::INTFSR | Cpu::INTER); }

    std::string bits;
    std::vector<int> times;
    int now = 0;
    std::function<void()> onState;
};

std::vector<int> evenly(int count, int period)
{
    std::vector<int> d;
    for (int i = 1; i < count; ++i)
        d.push_back(i * period);
    return d;
}

// The frames of the twelve asynchronous formats (SML AND 0xFC), from the first bit sent:
// start bit, data bits least significant first, parity, stop bits.
struct FrameCase {
    uint8_t format;
    uint8_t byte;
    const char* frame;
};

const FrameCase kFrames[] = {
    {0x48, 0xA5, "010100101"},     // 7 bits, 1 stop: bit 7 is not sent
    {0x68, 0xA5, "010100101"},     // parity sense without parity: the same
    {0x4C, 0xA5, "0101001011"},    // 8 bits, 1 stop (MIDI)
    {0x6C, 0x5A, "0010110101"},
    {0x58, 0x80, "0000000001"},    // 7 bits, even XOR: parity 0
    {0x78, 0x03, "0110000011"},    // 7 bits, NOT of an even XOR: 1
    {0x5C, 0x07, "01110000011"},   // 8 bits, odd XOR: parity 1
    {0x7C, 0x07, "01110000001"},   // 8 bits, NOT of an odd XOR: 0
    {0xC8, 0x7F, "0111111111"},    // 7 bits, 2 stops
    {0xE8, 0x00, "0000000011"},
    {0xCC, 0x81, "01000000111"},   // 8 bits, 2 stops
    {0xEC, 0xFE, "00111111111"},
    {0xD8, 0x01, "01000000111"},   // 7 bits, parity 1, 2 stops
    {0xF8, 0x01, "01000000011"},   // 7 bits, NOT parity, 2 stops
    {0xDC, 0xFF, "011111111011"},  // 8 bits, even XOR: parity 0, 2 stops
    {0xFC, 0x00, "000000000111"},  // 8 bits, NOT of an even XOR: 1, 2 stops
};

// SMH 0x06: internal clock of 8 states, TXE. SML factor 16: 128 states a bit, the first
// transmit edge half a bit after the clock starts.
TEST(SerialFrames, EveryAsynchronousFormatBitByBit)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE("SML " + hex(c.format) + " byte " + hex(c.byte));
        Line line;
        line.cpu.SML = uint8_t(c.format | 0x02);
        line.cpu.write_smh(0x06);
        line.send(c.byte);
        line.cpu.IRR = 0;
        line.advance(63);
        EXPECT_EQ(line.bits, "");
        EXPECT_TRUE(line.cpu.txBufferFull);
        line.advance(1);
        EXPECT_EQ(line.times, std::vector<int>{64});
        EXPECT_EQ(line.requests(), Cpu::INTFST);  // the buffer was taken
        EXPECT_FALSE(line.cpu.txBufferFull);
        line.advance(3000);
        EXPECT_EQ(line.bits, c.frame);
        EXPECT_EQ(line.spacing(), evenly(int(line.bits.size()), 128));
        EXPECT_EQ(line.cpu.TXD, 1);
    }
}

TEST(SerialFrames, SynchronousModeSendsTheEightBitsAlone)
{
    Line line;
    line.cpu.SML = 0x4C;  // factor bits 00: synchronous, factor 1; the format bits do not apply
    line.cpu.write_smh(0x06);
    line.send(0x2D);
    line.advance(200);
    EXPECT_EQ(line.bits, "10110100");
    EXPECT_EQ(line.times[0], 4);
    EXPECT_EQ(line.spacing(), evenly(8, 8));
}

TEST(SerialFrames, UnsupportedFormatsEmptyTheBufferAndSendNothing)
{
    for (uint8_t format : {0x40, 0x44, 0x0C, 0x8C, 0x1C, 0x98}) {  // 5 or 6 bits; stop field 00 or 10
        SCOPED_TRACE("SML " + hex(format));
        Line line;
        line.cpu.SML = uint8_t(format | 0x02);
        line.cpu.write_smh(0x06);
        line.send(0x55);
        line.cpu.IRR = 0;
        line.advance(3000);
        EXPECT_EQ(line.bits, "");
        EXPECT_EQ(line.requests(), Cpu::INTFST);
        EXPECT_FALSE(line.cpu.txBufferFull);
    }
}

// The bit length for each clock source and factor; a 0x4C frame of 10 bits each time.
TEST(SerialClock, SourcesAndFactors)
{
    const struct {
        uint8_t smh, factorBits;
        int bitStates;
    } cases[] = {
        {0x05, 0x01, 128}, {0x05, 0x02, 2048}, {0x05, 0x03, 8192},  // 128 states per factor unit
        {0x06, 0x01, 8},   {0x06, 0x02, 128},  {0x06, 0x03, 512},   // 8 states per factor unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("SMH " + hex(c.smh) + " factor bits " + std::to_string(c.factorBits));
        Line line;
        line.cpu.SML = uint8_t(0x4C | c.factorBits);
        line.cpu.write_smh(c.smh);
        line.send(0x00);
        line.advance(11 * c.bitStates);
        EXPECT_EQ(line.bits, "0000000001");
        EXPECT_EQ(line.times[0], c.bitStates / 2);
        EXPECT_EQ(line.spacing(), evenly(10, c.bitStates));
    }
}

// From TO, each change of the level is a clock tick and the factor is not halved: with TO
// toggling every state and factor 16, an edge every 16 states, a bit every 32.
TEST(SerialClock, TimerOutputAsClock)
{
    Line line;
    line.cpu.TMM = 0x92;  // timers held, TO toggling every state
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x04);
    line.send(0xF0);
    line.advance(400);
    EXPECT_EQ(line.bits, "0000011111");
    EXPECT_EQ(line.times[0], 16);
    EXPECT_EQ(line.spacing(), evenly(10, 32));

    // The timer-driven TO of 400 states a change, factor 1: a bit every 800 states.
    Line slow;
    slow.cpu.TMM = 0x80;  // timer 0 every 4 states, TO on its matches
    slow.cpu.TM0 = 100;
    slow.cpu.SML = 0x4D;
    slow.cpu.write_smh(0x04);
    slow.send(0x01);
    slow.advance(9000);
    EXPECT_EQ(slow.bits, "0100000001");
    EXPECT_EQ(slow.times[0], 400);
    EXPECT_EQ(slow.spacing(), evenly(10, 800));
}

TEST(SerialClock, ClockBits11StopTheClock)
{
    Line line;
    line.cpu.TMM = 0x92;
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x07);
    line.send(0x00);
    line.advance(5000);
    EXPECT_EQ(line.bits, "");
    EXPECT_TRUE(line.cpu.txBufferFull);
    EXPECT_EQ(line.cpu.serialPrescaler, 0);
}

TEST(SerialTransmit, FstOnTheRisingEdgeOfTxeOnly)
{
    Rig rig;
    Cpu& c = rig.cpu;
    const struct {
        uint8_t smh;
        bool fst;
    } writes[] = {{0x06, true}, {0x06, false}, {0x0E, false}, {0x0A, false}, {0x04, true}, {0x00, false}};
    for (const auto& w : writes) {
        SCOPED_TRACE("SMH " + hex(w.smh));
        c.IRR = 0;
        c.write_smh(w.smh);
        EXPECT_EQ(c.SMH, w.smh);
        EXPECT_EQ(c.IRR, w.fst ? Cpu::INTFST : 0);
    }
}

// With TXE clear a written buffer waits; once TXE is set its frame starts at the next
// transmit edge.
TEST(SerialTransmit, TxeHoldsTheBuffer)
{
    Line line;
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x02);
    line.send(0xFF);
    line.advance(1000);  // transmit edges at 64, 192, ... 960
    EXPECT_EQ(line.bits, "");
    EXPECT_TRUE(line.cpu.txBufferFull);
    line.cpu.write_smh(0x06);
    line.advance(300);
    EXPECT_EQ(line.bits.substr(0, 2), "01");
    EXPECT_EQ(line.times[0], 1088);
}

// A buffer refilled when FST comes is sent right after the frame in progress: MIDI bytes
// follow each other every 1280 states.
TEST(SerialTransmit, RefilledBufferFollowsWithoutAGap)
{
    Line line;
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x06);
    const std::vector<uint8_t> bytes = {0x90, 0x3C, 0x7F};
    size_t next = 0;
    line.cpu.IRR = 0;
    line.onState = [&] {
        if (line.cpu.IRR & Cpu::INTFST) {
            line.cpu.IRR = 0;
            if (next < bytes.size())
                line.send(bytes[next++]);
        }
    };
    line.send(bytes[next++]);
    line.advance(5000);
    EXPECT_EQ(line.bits, "0000010011"
                         "0001111001"
                         "0111111101");
    EXPECT_EQ(line.spacing(), evenly(30, 128));
}

TEST(SerialTransmit, PortCBit0CarriesTXD)
{
    Line line;
    std::string pins;
    line.cpu.portOut[Cpu::PORTC] = [&](uint8_t v) { pins += char('0' + (v & 1)); };
    line.cpu.MCC = 0x01;
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x06);
    line.send(0x0F);
    line.advance(1400);
    EXPECT_EQ(line.bits, "0111100001");
    EXPECT_EQ(pins, line.bits);
    EXPECT_EQ(line.cpu.read_pc() & 1, 1);
}

// A program's transmit sequence: MOV SML,A; MOV SMH,A (FST: TXE rises);
// MOV TXB,A; then the transmit edge takes the buffer (FST again).
TEST(SerialTransmit, DrivenByTheMoveInstructions)
{
    Rig rig;
    std::string bits;
    rig.cpu.txdOut = [&](int level) { bits += char('0' + level); };
    rig.program(0, {0x69, 0x4E, 0x4D, 0xCA,  // MVI A,4E; MOV SML,A
                    0x69, 0x06, 0x4D, 0xC9,  // MVI A,06; MOV SMH,A
                    0x69, 0x35, 0x4D, 0xD8,  // MVI A,35; MOV TXB,A
                    0xFF});                  // JR to itself
    rig.step();
    rig.step();
    rig.step();
    EXPECT_EQ(rig.cpu.IRR, 0);
    rig.step();
    EXPECT_EQ(rig.cpu.SMH, 0x06);
    EXPECT_EQ(rig.cpu.IRR, Cpu::INTFST);
    rig.cpu.IRR = 0;
    rig.step();
    rig.step();
    EXPECT_EQ(rig.cpu.TXB, 0x35);
    EXPECT_TRUE(rig.cpu.txBufferFull);
    int states = 0;
    while (!(rig.cpu.IRR & Cpu::INTFST) && states < 200)
        states += rig.step();
    EXPECT_EQ(rig.cpu.IRR, Cpu::INTFST);
    EXPECT_EQ(bits, "0");
    while (states < 1500)
        states += rig.step();
    EXPECT_EQ(bits, "0101011001");
}

// ---- Reception --------------------------------------------------------------------------

// The transmitter's line looped back to the receiver of the same core: each bit is sampled
// half a bit after it was put on the line. The line idles at 1.
TEST(SerialReceive, LoopbackOfEveryFormat)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE("SML " + hex(c.format) + " byte " + hex(c.byte));
        Line line;
        int level = 1;
        line.cpu.txdOut = [&](int bit) { level = bit; };
        line.cpu.rxdIn = [&] { return level; };
        line.cpu.SML = uint8_t(c.format | 0x02);
        line.cpu.write_smh(0x0E);  // TXE, RXE
        line.send(c.byte);
        line.cpu.IRR = 0;
        line.advance(3000);
        const uint8_t expected = (c.format & 0x04) ? c.byte : uint8_t(c.byte & 0x7F);
        EXPECT_EQ(hex(line.cpu.RXB), hex(expected));
        EXPECT_EQ(line.requests(), Cpu::INTFST | Cpu::INTFSR);
        EXPECT_EQ(line.cpu.rxBits, 0);
    }
}

// A frame played on the receive line from a bit string, one bit every 128 states from state
// 100; the receive edges fall at 128, 256, ...
struct Incoming : Line {
    explicit Incoming(std::string frame) : frame(std::move(frame))
    {
        cpu.rxdIn = [this] {
            const int bit = (now - 100) / 128;
            return now < 100 || bit >= int(this->frame.size()) ? 1 : this->frame[bit] - '0';
        };
    }
    std::string frame;
};

TEST(SerialReceive, FramingAndParityErrorsRaiseER)
{
    const struct {
        uint8_t sml;
        const char* frame;
        uint8_t rxb;
        bool error;
    } cases[] = {
        {0x4E, "0010110101", 0x5A, false},
        {0x4E, "0010110100", 0x5A, true},     // stop bit 0
        {0x5E, "01110000011", 0x07, false},   // parity right
        {0x5E, "01110000001", 0x07, true},    // parity wrong
        {0xFE, "000000000111", 0x00, false},
        {0xFE, "000000000101", 0x00, true},   // first of two stop bits 0
        {0xCA, "0111111110", 0x7F, true},     // second stop bit 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("frame ") + c.frame);
        Incoming line(c.frame);
        line.cpu.SML = c.sml;
        line.cpu.write_smh(0x0A);  // RXE, internal clock of 8 states
        line.advance(2000);
        EXPECT_EQ(hex(line.cpu.RXB), hex(c.rxb));
        EXPECT_EQ(line.requests(), c.error ? Cpu::INTFSR | Cpu::INTER : Cpu::INTFSR);
    }
}

TEST(SerialReceive, FsrComesWithTheLastStopBit)
{
    Incoming line("0101001011");
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x0A);
    line.advance(128 * 10 - 1);  // the start bit is seen at 128, the stop bit at 1280
    EXPECT_EQ(line.requests(), 0);
    line.advance(1);
    EXPECT_EQ(line.requests(), Cpu::INTFSR);
    EXPECT_EQ(line.cpu.RXB, 0xA5);
}

TEST(SerialReceive, AsynchronousNeedsRxe)
{
    Incoming line("0101001011");
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x02);
    line.advance(3000);
    EXPECT_EQ(line.requests(), 0);
    EXPECT_EQ(line.cpu.rxShift, 0xFFFF);
}

// The board's receive line idles at 1: no frame ever starts.
TEST(SerialReceive, IdleLineStartsNothing)
{
    Line line;
    line.cpu.SML = 0x4E;
    line.cpu.write_smh(0x0A);
    line.advance(100000);
    EXPECT_EQ(line.requests(), 0);
    EXPECT_EQ(line.cpu.RXB, 0);
    EXPECT_EQ(line.cpu.RXD, 1);
}

// Synchronous: TSK starts a reception of 8 bits, least significant first; at its end TSK is
// cleared, FSR raised and the shift register holds 0xFF00 OR the byte.
TEST(SerialReceive, SynchronousReceptionStartedByTsk)
{
    Line line;
    const std::string bits = "11000011";  // 0xC3
    int sampled = 0;
    line.cpu.rxdIn = [&] { return sampled < 8 ? bits[sampled++] - '0' : 0; };
    line.cpu.SML = 0x00;
    line.cpu.write_smh(0x0A);  // RXE without TSK: nothing
    line.advance(200);
    EXPECT_EQ(sampled, 0);
    line.cpu.write_smh(0x4A);
    line.advance(8 * 8);
    EXPECT_EQ(line.requests(), 0);
    line.advance(8);
    EXPECT_EQ(sampled, 8);
    EXPECT_EQ(line.requests(), Cpu::INTFSR);
    EXPECT_EQ(line.cpu.RXB, 0xC3);
    EXPECT_EQ(line.cpu.rxShift, 0xFFC3);
    EXPECT_EQ(line.cpu.SMH, 0x0A);
    line.advance(200);
    EXPECT_EQ(sampled, 8);  // no further frame without TSK
}

}  // namespace
