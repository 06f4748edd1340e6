// The five parallel ports of the uPD7810 core: A, B, C, D and F.
//
// Each port has an input latch (the last value read from its input line), an output latch
// (the last value written) and a mode. A mode bit of 1 makes that bit an input: it reads
// the input latch and is presented high on the output. Port C bits can carry the chip's
// control lines instead (MCC); ports D and F take their mode from MM.
#include "cpu/upd7810_peripherals.h"

namespace do909 {

using D = upd7810_device;

namespace {

// The control lines as port C bits 0-7.
uint8_t controlLines(const D& cpu)
{
    return uint8_t((cpu.TXD & 1) | (cpu.RXD & 1) << 1 | (cpu.SCK & 1) << 2 | (cpu.INT2 & 1) << 3 |
                   (cpu.TO & 1) << 4 | (cpu.CI & 1) << 5 | (cpu.CO0 & 1) << 6 | (cpu.CO1 & 1) << 7);
}

// Port F's upper bits as MM bits 1-2 give them to the address bus.
uint8_t portFMode(uint8_t mm, uint8_t value)
{
    switch ((mm >> 1) & 0x03) {
    case 0x01: return uint8_t(value | 0x0F);
    case 0x02: return uint8_t(value | 0x3F);
    case 0x03: return 0xFF;
    default: return value;
    }
}

}  // namespace

// A port whose mode register has input bits: those bits read the input line.
uint8_t D::RP(int port)
{
    auto mixed = [this](int p, uint8_t mode) {
        if (mode != 0 && portIn[p])
            portInputLatch[p] = portIn[p]();
        return uint8_t((portInputLatch[p] & mode) | (portOutputLatch[p] & ~mode));
    };
    switch (port) {
    case PORTA: return mixed(PORTA, MA);
    case PORTB: return mixed(PORTB, MB);
    case PORTC: return read_pc();
    case PORTD:
        if (portIn[PORTD])
            portInputLatch[PORTD] = portIn[PORTD]();
        switch (MM & 0x07) {
        case 0x00: return portInputLatch[PORTD];
        case 0x01: return portOutputLatch[PORTD];
        default: return 0xFF;
        }
    case PORTF: return portFMode(MM, mixed(PORTF, MF));
    default: return 0xFF;
    }
}

void D::WP(int port, uint8_t value)
{
    auto output = [this](int p, uint8_t byte) {
        if (portOut[p])
            portOut[p](byte);
    };
    switch (port) {
    case PORTA:
        portOutputLatch[PORTA] = value;
        output(PORTA, uint8_t(value | MA));
        break;
    case PORTB:
        portOutputLatch[PORTB] = value;
        output(PORTB, uint8_t(value | MB));
        break;
    case PORTC:
        write_pc(value);
        break;
    case PORTD:
        portOutputLatch[PORTD] = value;
        switch (MM & 0x07) {
        case 0x00: output(PORTD, 0xFF); break;
        case 0x01: output(PORTD, value); break;
        default: break;  // the port carries the address bus: nothing is output
        }
        break;
    case PORTF:
        portOutputLatch[PORTF] = value;
        output(PORTF, portFMode(MM, uint8_t(value | MF)));
        break;
    default: break;
    }
}

uint8_t D::read_pc()
{
    if (MC != 0 && portIn[PORTC])
        portInputLatch[PORTC] = portIn[PORTC]();
    const uint8_t pins = uint8_t((portInputLatch[PORTC] & MC) | (portOutputLatch[PORTC] & ~MC));
    return uint8_t((pins & ~MCC) | (controlLines(*this) & MCC));
}

// Also the re-output of port C when a control line it carries changes.
void D::write_pc(uint8_t value)
{
    portOutputLatch[PORTC] = value;
    if (portOut[PORTC]) {
        const uint8_t pins = uint8_t(value | MC);
        portOut[PORTC](uint8_t((pins & ~MCC) | (controlLines(*this) & MCC)));
    }
}

}  // namespace do909
