// The TR-909 main board: memory map, switch matrix, lamps and display, analog inputs, and
// the time side: running the CPU in slices cut where queued MIDI input falls due, the
// MIDI-out deframer, the register-write log and power-on.
#include "cpu/machine.h"

#include <algorithm>
#include <cstring>

namespace do909 {

namespace {

using Cpu = upd7810_device;

}  // namespace

bool Machine::RxQueue::push_back(const RxByte& b)
{
    if (count == slots.size())
        return false;
    slots[(head + count) % slots.size()] = b;
    ++count;
    return true;
}

void Machine::RxQueue::pop_front()
{
    if (count == 0)
        return;
    head = (head + 1) % slots.size();
    --count;
}

Machine::Machine()
{
    cpu.setBus(this);
    cpu.rxdIn = [] { return 1; };  // MIDI input reaches RXB through `run` instead
    cpu.txdOut = [this](int bit) { transmitBit(bit); };
    for (int n = 0; n < 8; ++n)
        cpu.anIn[size_t(n)].func = [this, n] { return analogInputs[size_t(n)]; };
    cpu.portIn[Cpu::PORTC] = [this] {
        const int lines = (portCInputs[0] & 1) << 2 | (portCInputs[1] & 1) << 5 | (portCInputs[2] & 1) << 6;
        return uint8_t((lines | 0x1B) ^ 0x60);
    };
    cpu.portOut[Cpu::PORTA] = [this](uint8_t) { portsChanged(); };
    cpu.portOut[Cpu::PORTB] = [this](uint8_t) { portsChanged(); };

    analogInputs = {0x80, 0xFF, 0x00, 0xFF, 0, 0, 0, 0};
    digits.fill(15);
    voiceWrites.reserve(kVoiceWritesReserved);
    midiOut.reserve(kMidiOutCapacity);
}

Machine::~Machine() = default;

bool Machine::setRom(const uint8_t* data, std::ptrdiff_t size)
{
    if (data == nullptr || size != kRomSize)
        return false;
    rom.assign(data, data + kRomSize);
    return true;
}

void Machine::setRam(const uint8_t* data, std::ptrdiff_t size)
{
    if (data == nullptr || size <= 0)
        return;
    std::memcpy(ram.data(), data, size_t(std::min<std::ptrdiff_t>(size, kRamSize)));
}

void Machine::setKey(Key key, bool down)
{
    const int n = int(key);
    if (n < 0 || n >= kKeys)
        return;
    keys[size_t(n)] = down;
}

uint8_t Machine::segments(int digit)
{
    static constexpr uint8_t patterns[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7C, 0x07, 0x7F, 0x67};
    return digit >= 0 && digit <= 9 ? patterns[digit] : 0;
}

uint8_t Machine::switches() const
{
    const uint8_t select = cpu.portOutputLatch[Cpu::PORTA];
    uint8_t result = 0;
    for (int row = 0; row < 5; ++row) {
        if (!(select & (1 << row)))
            continue;
        for (int b = 0; b < 8; ++b)
            if (keys[size_t(row * 8 + b)])
                result = uint8_t(result | 1 << b);
    }
    return result;
}

// ---- Memory map -------------------------------------------------------------------------

uint8_t Machine::read(uint16_t address)
{
    if (address < 0x2000)
        return rom.empty() ? 0xFF : rom[address];
    if (address < 0x4000)
        return ram[address - 0x2000];
    if (address < 0x6000)
        return switches();
    return 0xFF;
}

void Machine::write(uint16_t address, uint8_t value)
{
    if (address >= 0x2000 && address < 0x4000) {
        ram[address - 0x2000] = value;
    } else if (address >= 0x4000 && address < 0x6000) {
        // The voicing board decodes address bits 0-3; registers 1 to 10 exist.
        const uint8_t reg = address & 0x0F;
        if (reg >= 1 && reg <= 10)
            voiceWrites.push_back({uint32_t(sliceStart) + sliceElapsed(), reg, value});
    }
}

// ---- Lamps and display ------------------------------------------------------------------

// Port A carries the lamp and digit data, port B the strobes. The strobes act on every
// write while they are high; the digit bus is loaded first, so a write that loads it and
// strobes a digit stores the new value.
void Machine::portsChanged()
{
    const uint8_t a = cpu.portOutputLatch[Cpu::PORTA];
    const uint8_t b = cpu.portOutputLatch[Cpu::PORTB];
    if (!(b & 0x20))
        digitLatch = a & 0x0F;
    if (b & 0x01) {
        ledLatches[0] = a;
        digits[2] = digitLatch;
    }
    if (b & 0x02) {
        ledLatches[1] = a;
        digits[1] = digitLatch;
    }
    if (b & 0x04) {
        ledLatches[2] = a;
        digits[0] = digitLatch;
    }
    if (b & 0x08)
        ledLatches[3] = a;
    if (b & 0x10)
        ledLatches[4] = a;
}

// ---- Timing -----------------------------------------------------------------------------

// The core's budget carries the previous slice's overrun, so this counts from the slice's
// nominal start on the CPU's own clock.
uint32_t Machine::sliceElapsed() const
{
    return uint32_t(std::max<int32_t>(0, sliceStates - cpu.budget));
}

void Machine::run(int states)
{
    voiceWrites.clear();
    if (states <= 0 || rom.empty())
        return;

    int done = 0;
    while (done < states) {
        int slice = states - done;
        if (!rxQueue.empty()) {
            const uint64_t delivery = rxQueue.front().due + kRxDelivery;
            const uint64_t now = stateCount + uint64_t(done);
            if (delivery > now) {
                slice = int(std::min<uint64_t>(uint64_t(slice), delivery - now));
            } else {
                // Overdue bytes go in back to back, without the CPU running between them.
                if (cpu.SMH & 0x08) {
                    cpu.RXB = rxQueue.front().byte;
                    cpu.IRR |= Cpu::INTFSR;
                }
                rxQueue.pop_front();
                continue;
            }
        }
        sliceStates = slice;
        sliceStart = done;
        cpu.run(slice);  // an overrun stays in the budget and shortens the next slice
        done += slice;
    }

    const float k = std::min(float(states) / kLampFollowStates, 1.0f);
    for (int n = 0; n < kLamps; ++n) {
        const float target = (ledLatches[size_t(n / 8)] >> (n % 8)) & 1 ? 1.0f : 0.0f;
        float& level = leds[size_t(n)];
        level = k >= 1.0f ? target : level + (target - level) * k;
    }

    stateCount += uint64_t(states);
    sliceStart = 0;
    sliceStates = cpu.budget;
}

void Machine::midiIn(const uint8_t* bytes, std::ptrdiff_t count)
{
    if (bytes == nullptr || count < 0)
        return;
    uint64_t t = std::max(stateCount, rxNext);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (!rxQueue.push_back({t, bytes[i]})) {
            rxDropped += uint64_t(count - i);
            break;
        }
        t += kRxSpacing;
    }
    rxNext = t;
}

// One start bit, 8 data bits least significant first, one stop bit; a 0 stop bit is a
// framing error and drops the byte.
void Machine::transmitBit(int bit)
{
    if (txBit < 0) {
        if ((bit & 1) == 0) {
            txBit = 0;
            txShift = 0;
        }
    } else if (txBit <= 7) {
        txShift = uint16_t(txShift | (bit & 1) << txBit);
        ++txBit;
    } else {
        if (bit & 1) {
            if (midiOut.size() < kMidiOutCapacity)
                midiOut.push_back({stateCount + uint64_t(sliceStart) + sliceElapsed(), uint8_t(txShift)});
            else
                ++midiOutDropped;
        }
        txBit = -1;
    }
}

std::vector<Machine::MidiOutByte> Machine::takeMidiOutTimed()
{
    std::vector<MidiOutByte> out(midiOut.begin(), midiOut.end());
    midiOut.clear();
    return out;
}

void Machine::takeMidiOutTimed(std::vector<MidiOutByte>& into)
{
    into.assign(midiOut.begin(), midiOut.end());
    midiOut.clear();
}

void Machine::powerOn()
{
    cpu.device_reset();
    rxQueue.clear();
    rxNext = stateCount;
    txBit = -1;
}

}  // namespace do909
