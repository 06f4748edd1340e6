// The serial port of the uPD7810 core: its clock (timer output TO or the internal divider),
// the transmitter with its synchronous and asynchronous frames, and the receiver.
//
// The clock alternates two kinds of edge: on a transmit edge the next bit goes out on TXD,
// on a receive edge the receive line is sampled. One bit thus lasts two edges.
#include "cpu/upd7810_peripherals.h"

#include <bit>

namespace do909 {

using D = upd7810_device;

namespace {

// A frame as it leaves the shift register: bit 0 first.
struct Frame {
    uint16_t bits = 0;
    int count = 0;  // 0: the format sends nothing
};

// The shape of an asynchronous character: data bits, parity, stop bits.
struct Format {
    int dataBits = 0;  // 0: five- or six-bit characters, or a stop-bit field of 00 or 10
    bool parity = false;
    bool oddSense = false;  // the parity bit is NOT of the data's XOR
    int stopBits = 0;
};

Format asyncFormat(uint8_t sml)
{
    Format f;
    const int length = sml & 0x0C;
    const int stop = sml & 0xC0;
    if (length < 0x08 || (stop != 0x40 && stop != 0xC0))
        return f;
    f.dataBits = length == 0x0C ? 8 : 7;
    f.parity = (sml & 0x10) != 0;
    f.oddSense = (sml & 0x20) != 0;
    f.stopBits = stop == 0xC0 ? 2 : 1;
    return f;
}

bool synchronous(uint8_t sml) { return (sml & 0x03) == 0x00; }

int parityBit(const Format& f, unsigned data)
{
    return (std::popcount(data) & 1) ^ (f.oddSense ? 1 : 0);
}

Frame transmitFrame(uint8_t sml, uint8_t byte)
{
    if (synchronous(sml))
        return {byte, 8};
    const Format f = asyncFormat(sml);
    if (f.dataBits == 0)
        return {};
    const unsigned data = byte & ((1u << f.dataBits) - 1);
    unsigned bits = data << 1;  // the start bit 0 goes first
    int count = 1 + f.dataBits;
    if (f.parity)
        bits |= unsigned(parityBit(f, data)) << count++;
    for (int i = 0; i < f.stopBits; ++i)
        bits |= 1u << count++;
    return {uint16_t(bits), count};
}

// Bits of an asynchronous character that follow its start bit; 0 for a format that has none.
int bitsAfterStart(uint8_t sml)
{
    const Format f = asyncFormat(sml);
    if (f.dataBits == 0)
        return 0;
    return f.dataBits + (f.parity ? 1 : 0) + f.stopBits;
}

void clockEdge(D& cpu)
{
    cpu.serialEdge ^= 1;
    if (cpu.serialEdge)
        cpu.upd7810_sio_output();
    else
        cpu.upd7810_sio_input();
}

void shiftIn(D& cpu)
{
    cpu.RXD = cpu.rxdIn ? (cpu.rxdIn() ? 1 : 0) : 1;
    cpu.rxShift = uint16_t(cpu.rxShift >> 1 | cpu.RXD << 15);
}

// A whole asynchronous character sits in the top of the receive shift register, its last
// stop bit in bit 15 and its start bit below the data.
void takeApartAsync(D& cpu)
{
    const Format f = asyncFormat(cpu.SML);
    if (f.dataBits == 0) {
        cpu.IRR |= D::INTER;
        return;
    }
    const int after = bitsAfterStart(cpu.SML);
    const unsigned frame = unsigned(cpu.rxShift) >> (15 - after);  // bit 0: the start bit
    const unsigned data = (frame >> 1) & ((1u << f.dataBits) - 1);
    cpu.RXB = uint8_t(data);
    bool bad = (frame & 1) != 0;
    int at = 1 + f.dataBits;
    if (f.parity)
        bad |= int((frame >> at++) & 1) != parityBit(f, data);
    for (int i = 0; i < f.stopBits; ++i)
        bad |= ((frame >> at++) & 1) == 0;
    if (bad)
        cpu.IRR |= D::INTER;
}

}  // namespace

void D::write_smh(uint8_t value)
{
    if ((value & 0x04) && !(SMH & 0x04))
        IRR |= INTFST;  // transmission enabled: the buffer may be filled
    SMH = value;
}

void D::upd7810_write_TXB()
{
    txBufferFull = true;
}

void D::upd7810_sio_output()
{
    if (txBits == 0) {
        if (!(SMH & 0x04) || !txBufferFull)
            return;
        txBufferFull = false;
        IRR |= INTFST;
        const Frame frame = transmitFrame(SML, TXB);
        txShift = frame.bits;
        txBits = frame.count;
        if (txBits == 0)
            return;  // a format that sends nothing
    }
    TXD = txShift & 1;
    if (txdOut)
        txdOut(TXD);
    if (MCC & 0x01)
        write_pc(portOutputLatch[PORTC]);
    txShift >>= 1;
    --txBits;
}

void D::upd7810_sio_input()
{
    if (rxBits > 0) {
        shiftIn(*this);
        if (--rxBits > 0)
            return;
        SMH &= uint8_t(~0x40);
        IRR |= INTFSR;
        if (synchronous(SML)) {
            RXB = uint8_t(rxShift >> 8);
            rxShift = uint16_t(0xFF00 | RXB);
        } else {
            takeApartAsync(*this);
        }
        return;
    }
    if (!(SMH & 0x08))
        return;
    if (!synchronous(SML)) {
        shiftIn(*this);
        if (!(rxShift & 0x8000) && (rxShift & 0x4000))  // a 1 followed by a 0: a start bit
            rxBits = bitsAfterStart(SML);
    } else if (SMH & 0x40) {
        rxBits = 8;
    }
}

// One change of the TO level while the serial clock is taken from TO: the clock factor
// counts TO changes, not halved.
void D::upd7810_sio_clock_from_to()
{
    ++serialPrescaler;
    const int factor = serialClockFactor(SML);
    while (serialPrescaler >= factor) {
        serialPrescaler -= factor;
        clockEdge(*this);
    }
}

// The internal clock: an edge every half period. The engine adds the states to the
// prescaler inline and calls this once an edge is due, with 0 more states.
void D::handle_serial_clock(int states)
{
    const int clock = SMH & 0x03;
    if (clock != 0x01 && clock != 0x02)
        return;
    serialPrescaler += states;
    const int half = serialHalfPeriod(SMH, SML);
    while (serialPrescaler >= half) {
        serialPrescaler -= half;
        clockEdge(*this);
    }
}

}  // namespace do909
