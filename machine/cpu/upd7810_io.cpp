// Ports, serial port and A/D converter of the uPD7810 core.
//
// NOT BUILT YET: the port reads and writes, the serial transmitter and receiver, the
// serial clock and the A/D converter come with the I/O work. Until then the ports read
// 0xFF and output nothing, the serial port and the converter stand still. Their registers
// are declared in upd7810.h and set by device_reset; the timers already call the hooks
// below at the points where the I/O side is clocked or re-output.
#include "cpu/upd7810.h"

namespace do909 {

uint8_t upd7810_device::RP(int)
{
    return 0xFF;
}

void upd7810_device::WP(int, uint8_t) {}

uint8_t upd7810_device::read_pc()
{
    return 0xFF;
}

void upd7810_device::write_pc(uint8_t) {}

void upd7810_device::write_smh(uint8_t value)
{
    SMH = value;
}

void upd7810_device::upd7810_write_TXB() {}

void upd7810_device::upd7810_sio_output() {}

void upd7810_device::upd7810_sio_input() {}

// One change of the TO level while the serial clock is taken from TO.
void upd7810_device::upd7810_sio_clock_from_to() {}

// The serial clock's part of handle_timers, after the event counter.
void upd7810_device::handle_serial_clock(int) {}

// The A/D converter's part of handle_timers, last.
void upd7810_device::handle_adc(int) {}

}  // namespace do909
