// The TR-909 main board: the uPD7810 core wired to the program ROM, the sequencer RAM, the
// 40-key switch matrix, five lamp latches, the three-digit display, eight analog inputs,
// the MIDI port and the voicing-board register space.
//
// The board counts time in CPU states (4,000,000 per second). `run` executes a number of
// states; every voicing-board register write made meanwhile lands in `voiceWrites`, stamped
// with its time from the start of that call, and every MIDI byte the CPU sends lands in the
// MIDI-out list, stamped on the absolute `stateCount` scale. MIDI input is queued with
// `midiIn` and handed to the CPU's receive buffer one byte every 1280 states, as the wire
// would deliver it.
//
// No threads, no locks: the owner serialises every call. Nothing here allocates once the
// board is built, as long as the owner takes the MIDI output into a vector with room
// (`takeMidiOutTimed(std::vector&)`) and a single `run` makes no more than the reserved
// number of register writes; past that the write log grows once and keeps its room.
//
// Source layout: machine.cpp (memory map, keys, lamps, display, timing, MIDI in and out),
// factory_ram.cpp (`factoryRam`).
#pragma once

#include "cpu/upd7810.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace do909 {

class Machine : private upd7810_device::Bus {
public:
    // Key n is bit n mod 8 of switch row n div 8. Number 18 has no key.
    enum class Key : int {
        Step1, Step2, Step3, Step4, Step5, Step6, Step7, Step8,
        Step9, Step10, Step11, Step12, Step13, Step14, Step15, Step16,
        Shift = 16, Scale = 17, InstSelect = 19, ShuffleFlam, LastStep, StopCont, Start,
        Clear = 24, Track1, Track2, Track3, Track4, Pattern1, Pattern2, Pattern3,
        EnterAccent = 32, TapeSync, Cycle, AvailableMeas, Fwd, Back, Tempo, ExtInst
    };

    // Lamp n is bit n mod 8 of lamp latch n div 8. Numbers 16 and 36 to 39 have no lamp.
    enum class Led : int {
        Step1, Step2, Step3, Step4, Step5, Step6, Step7, Step8,
        Step9, Step10, Step11, Step12, Step13, Step14, Step15, Step16,
        Track1 = 17, Track2, Track3, Track4, Pattern1, Pattern2, Pattern3,
        Enter = 24, ExtInst, Tempo, Back, Fwd, Cycle, AvailableMeas, TapeSync,
        Scale1 = 32, Scale2, Scale3, Scale4
    };

    // One voicing-board register write of the last `run`.
    struct VoiceWrite {
        uint32_t time;     // CPU states from the start of that `run`
        uint8_t reg;       // 1 to 10
        uint8_t value;
    };

    // One byte the CPU sent on its MIDI output.
    struct MidiOutByte {
        uint64_t time;     // absolute, on the `stateCount` scale
        uint8_t byte;
    };

    // One queued MIDI input byte.
    struct RxByte {
        uint64_t due;      // absolute state at which its transmission starts
        uint8_t byte;
    };

    // The MIDI input bytes waiting for their delivery, oldest first: a ring whose room is
    // taken once, at construction.
    class RxQueue {
    public:
        explicit RxQueue(std::size_t capacity) : slots(capacity) {}
        bool empty() const { return count == 0; }
        std::size_t size() const { return count; }
        std::size_t capacity() const { return slots.size(); }
        const RxByte& front() const { return slots[head]; }
        const RxByte& operator[](std::size_t i) const { return slots[(head + i) % slots.size()]; }
        // False, leaving the queue as it was, when it is full.
        bool push_back(const RxByte& b);
        void pop_front();
        void clear() { head = count = 0; }

    private:
        std::vector<RxByte> slots;
        std::size_t head = 0, count = 0;
    };

    static constexpr int kRomSize = 8192;
    static constexpr int kRamSize = 8192;
    static constexpr int kKeys = 40;
    static constexpr int kLamps = 40;
    static constexpr uint32_t kRxSpacing = 1280;      // states per MIDI byte on the wire
    static constexpr uint32_t kRxDelivery = 1216;     // from a byte's start to its arrival
    static constexpr float kLampFollowStates = 240000.0f;  // a lamp follows its latch in 60 ms
    static constexpr std::size_t kVoiceWritesReserved = 256;

    // MIDI input beyond this many waiting bytes (5.2 s of wire time) is dropped and counted
    // in `rxDropped`; MIDI output beyond this many untaken bytes is dropped and counted in
    // `midiOutDropped`. Either only happens when the owner feeds or drains the board far
    // faster or slower than real time.
    static constexpr std::size_t kRxQueueCapacity = 16384;
    static constexpr std::size_t kMidiOutCapacity = 4096;

    Machine();
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Takes exactly 8192 bytes as the program ROM; anything else returns false and keeps the
    // ROM the board had (none at first).
    bool setRom(const uint8_t* data, std::ptrdiff_t size);

    // Copies the first min(size, 8192) bytes into the start of the sequencer RAM; the rest
    // keeps its contents. A null pointer or a negative size changes nothing.
    void setRam(const uint8_t* data, std::ptrdiff_t size);

    // Presses or releases a key; numbers outside 0 to 39 are ignored.
    void setKey(Key key, bool down);

    // The seven-segment pattern of a display digit: bit 0 = segment a (top) to bit 6 =
    // segment g (middle); anything but 0 to 9 is dark.
    static uint8_t segments(int digit);

    // The byte the CPU reads from the switch matrix: the rows selected by port A's output
    // latch (bits 0 to 4), ORed; a pressed key reads 1.
    uint8_t switches() const;

    // Runs the CPU for that many states, delivering queued MIDI input on time; then moves
    // the lamp levels toward their latches and advances `stateCount`. Empties `voiceWrites`
    // first, always. Does nothing else for 0 or fewer states or without a ROM.
    void run(int states);

    // Queues MIDI input: the first byte starts no earlier than now and than 1280 states after
    // the byte queued before it; the bytes follow 1280 states apart. A null pointer or a
    // negative count is ignored.
    void midiIn(const uint8_t* bytes, std::ptrdiff_t count);

    // Hands over every MIDI byte sent since the last call, oldest first, and empties the list.
    std::vector<MidiOutByte> takeMidiOutTimed();
    // The same into the caller's vector (replacing its contents): no allocation when it has
    // room for the bytes.
    void takeMidiOutTimed(std::vector<MidiOutByte>& into);

    // The power switch: resets the CPU, drops queued MIDI input and a half-received output
    // byte. RAM, ROM, keys, analog inputs, lamps, display, `stateCount`, the untaken MIDI
    // output and the CPU's internal RAM stay.
    void powerOn();

    // ---- State the owner reads and writes directly ------------------------------------
    upd7810_device cpu;
    std::vector<uint8_t> rom;                  // empty or 8192 bytes
    std::array<uint8_t, kRamSize> ram{};       // CPU addresses 0x2000-0x3FFF
    std::array<bool, kKeys> keys{};            // true = pressed
    std::array<uint8_t, 8> analogInputs{};     // AN0 to AN7; the owner sets 0 (tempo) and 3 (accent)
    std::array<uint8_t, 3> portCInputs{};      // three idle input lines on port C
    std::vector<VoiceWrite> voiceWrites;       // the writes of the current or last `run`
    uint64_t stateCount = 0;                   // states run since construction
    int32_t sliceStates = 0, sliceStart = 0;   // the CPU slice in progress within `run`
    RxQueue rxQueue{kRxQueueCapacity};
    uint64_t rxNext = 0;                       // earliest start of the next queued input byte
    int32_t txBit = -1;                        // MIDI-out deframer: -1 = waiting for a start bit
    uint16_t txShift = 0;
    std::vector<MidiOutByte> midiOut;          // sent and not yet taken
    std::array<uint8_t, 5> ledLatches{};
    std::array<float, kLamps> leds{};          // 0 to 1, indexed by Led
    std::array<int32_t, 3> digits{};           // left to right, 0 to 15 (15 = blank)
    uint8_t digitLatch = 15;                   // the digit value on the display bus

    uint64_t rxDropped = 0;                    // input bytes that found the queue full
    uint64_t midiOutDropped = 0;               // output bytes that found the list full

private:
    uint8_t read(uint16_t address) override;
    void write(uint16_t address, uint8_t value) override;

    // The core's port A and B output callbacks: lamp latches, digit latch and digits.
    void portsChanged();
    // The core's serial transmit callback: one bit of the MIDI-out frame.
    void transmitBit(int bit);
    // States elapsed in the current slice, on the CPU's own clock.
    uint32_t sliceElapsed() const;
};

// Makes the factory RAM image by booting the version-1 program ROM with Track 1 and
// Pattern 1 held. True, with `ram` filled, for that ROM (8192 bytes with its CRC-32); false,
// leaving `ram` untouched, for anything else.
bool factoryRam(const uint8_t* rom, std::ptrdiff_t size, std::array<uint8_t, 8192>& ram);

}  // namespace do909
