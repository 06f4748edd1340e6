// The main board: ROM and RAM loading, the memory map, the switch matrix, lamps and
// display, the analog and port C inputs, running in slices, MIDI in and out with their
// times, the register-write log, lamp smoothing and power-on.
#include "cpu/machine.h"
#include "support/machine_programs.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using do909::Machine;
using Cpu = do909::upd7810_device;
using Key = Machine::Key;
using Led = Machine::Led;

// A board on a program, loaded and powered on as the processor does it.
struct Board {
    explicit Board(const std::vector<uint8_t>& program)
    {
        EXPECT_TRUE(m.setRom(program.data(), std::ptrdiff_t(program.size())));
        m.powerOn();
    }
    Machine m;
};

// A board without a ROM, powered on; its CPU's ports are in their reset modes.
struct Bare {
    Bare() { m.powerOn(); }
    Machine m;
};

std::vector<uint8_t> bytesOf(const std::vector<Machine::MidiOutByte>& out)
{
    std::vector<uint8_t> b;
    for (const auto& o : out)
        b.push_back(o.byte);
    return b;
}

// ---- Construction, ROM, RAM, keys ---------------------------------------------------------

TEST(Machine, ConstructedState)
{
    Machine m;
    EXPECT_EQ(m.analogInputs, (std::array<uint8_t, 8>{0x80, 0xFF, 0x00, 0xFF, 0, 0, 0, 0}));
    EXPECT_EQ(m.digits, (std::array<int32_t, 3>{15, 15, 15}));
    EXPECT_EQ(m.digitLatch, 15);
    EXPECT_EQ(m.txBit, -1);
    EXPECT_EQ(m.stateCount, 0u);
    EXPECT_TRUE(m.rom.empty());
    EXPECT_GE(m.voiceWrites.capacity(), 256u);
    for (uint8_t b : m.ram)
        ASSERT_EQ(b, 0);
    for (float l : m.leds)
        ASSERT_EQ(l, 0.0f);
}

TEST(Machine, SetRomTakesExactly8192Bytes)
{
    Machine m;
    std::vector<uint8_t> image(8193, 0xAB);
    EXPECT_FALSE(m.setRom(nullptr, 8192));
    EXPECT_FALSE(m.setRom(image.data(), 8191));
    EXPECT_FALSE(m.setRom(image.data(), 8193));
    EXPECT_FALSE(m.setRom(image.data(), -8192));
    EXPECT_TRUE(m.rom.empty());

    ASSERT_TRUE(m.setRom(image.data(), 8192));
    EXPECT_EQ(m.rom.size(), 8192u);
    std::vector<uint8_t> other(8193, 0x11);
    EXPECT_FALSE(m.setRom(other.data(), 8193));  // the ROM it had stays
    EXPECT_FALSE(m.setRom(nullptr, 0));
    EXPECT_EQ(m.rom, std::vector<uint8_t>(8192, 0xAB));
}

TEST(Machine, SetRamCopiesAtMost8192BytesAndIgnoresBadInput)
{
    Machine m;
    std::vector<uint8_t> big(9000);
    std::iota(big.begin(), big.end(), uint8_t(1));
    m.setRam(big.data(), 9000);
    EXPECT_TRUE(std::equal(m.ram.begin(), m.ram.end(), big.begin()));

    std::vector<uint8_t> small(100, 0xEE);
    m.setRam(small.data(), 100);
    EXPECT_EQ(m.ram[99], 0xEE);
    EXPECT_EQ(m.ram[100], big[100]);

    const auto before = m.ram;
    m.setRam(nullptr, 100);
    m.setRam(small.data(), -1);
    m.setRam(small.data(), 0);
    EXPECT_EQ(m.ram, before);
}

TEST(Machine, SwitchMatrixOrsTheSelectedRows)
{
    Bare b;
    Machine& m = b.m;
    m.setKey(Key::Step1, true);   // row 0 bit 0
    m.setKey(Key::Step10, true);  // row 1 bit 1
    m.setKey(Key::ExtInst, true); // row 4 bit 7
    const struct {
        uint8_t select, expected;
    } cases[] = {{0x00, 0x00}, {0x01, 0x01}, {0x02, 0x02}, {0x03, 0x03}, {0x10, 0x80},
                 {0x1F, 0x83}, {0xE0, 0x00}, {0x0C, 0x00}};
    for (const auto& c : cases) {
        m.cpu.portOutputLatch[Cpu::PORTA] = c.select;
        EXPECT_EQ(m.switches(), c.expected) << "select " << int(c.select);
    }
    m.setKey(Key::Step10, false);
    m.cpu.portOutputLatch[Cpu::PORTA] = 0x03;
    EXPECT_EQ(m.switches(), 0x01);
}

TEST(Machine, SetKeyIgnoresNumbersOutsideTheMatrix)
{
    Machine m;
    m.setKey(Key(40), true);
    m.setKey(Key(-1), true);
    m.setKey(Key(1000), true);
    m.setKey(Key(-2147483647 - 1), true);
    for (bool k : m.keys)
        EXPECT_FALSE(k);
    m.setKey(Key(39), true);
    EXPECT_TRUE(m.keys[39]);
}

TEST(Machine, Segments)
{
    const uint8_t expected[10] = {63, 6, 91, 79, 102, 109, 124, 7, 127, 103};
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(Machine::segments(d), expected[d]) << d;
    for (int d : {-1, 10, 15, 1 << 30, -2147483647 - 1})
        EXPECT_EQ(Machine::segments(d), 0) << d;
}

// ---- Memory map ---------------------------------------------------------------------------

TEST(Machine, MemoryMapReads)
{
    Bare b;
    Machine& m = b.m;
    EXPECT_EQ(m.cpu.RM(0x0000), 0xFF);  // no ROM yet
    std::vector<uint8_t> image(8192);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 7 + 3);
    m.setRom(image.data(), 8192);
    m.ram[0] = 0x5A;
    m.ram[8191] = 0xA5;
    m.setKey(Key::Step3, true);
    m.cpu.portOutputLatch[Cpu::PORTA] = 0x01;

    EXPECT_EQ(m.cpu.RM(0x0000), image[0]);
    EXPECT_EQ(m.cpu.RM(0x1FFF), image[0x1FFF]);
    EXPECT_EQ(m.cpu.RM(0x2000), 0x5A);
    EXPECT_EQ(m.cpu.RM(0x3FFF), 0xA5);
    for (uint16_t a : {0x4000, 0x4007, 0x4010, 0x5FFF})
        EXPECT_EQ(m.cpu.RM(a), 0x04) << a;
    for (uint16_t a : {0x6000, 0x8000, 0xFE00, 0xFEFF})
        EXPECT_EQ(m.cpu.RM(a), 0xFF) << a;
}

TEST(Machine, MemoryMapWritesAndTheRegisterLog)
{
    Bare b;
    Machine& m = b.m;
    std::vector<uint8_t> image(8192, 0x12);
    m.setRom(image.data(), 8192);

    m.cpu.WM(0x0100, 0x99);  // ROM: ignored
    EXPECT_EQ(m.cpu.RM(0x0100), 0x12);
    m.cpu.WM(0x2345, 0x77);
    EXPECT_EQ(m.ram[0x345], 0x77);
    m.cpu.WM(0x6000, 0x01);  // open space: ignored
    m.cpu.WM(0xFE00, 0x01);
    EXPECT_TRUE(m.voiceWrites.empty());

    // Registers 0 and 11 to 15 are not on the voicing board; the space repeats every 16.
    const struct {
        uint16_t address;
        int reg;  // 0: no entry
    } cases[] = {{0x4000, 0}, {0x4001, 1}, {0x400A, 10}, {0x400B, 0}, {0x400F, 0},
                 {0x401A, 10}, {0x4013, 3}, {0x5FF5, 5}, {0x5FFF, 0}};
    for (const auto& c : cases) {
        m.voiceWrites.clear();
        m.cpu.WM(c.address, 0x42);
        if (c.reg == 0) {
            EXPECT_TRUE(m.voiceWrites.empty()) << c.address;
        } else {
            ASSERT_EQ(m.voiceWrites.size(), 1u) << c.address;
            EXPECT_EQ(m.voiceWrites[0].reg, c.reg);
            EXPECT_EQ(m.voiceWrites[0].value, 0x42);
        }
    }
    // A repeated value is logged again.
    m.voiceWrites.clear();
    m.cpu.WM(0x4002, 9);
    m.cpu.WM(0x4002, 9);
    EXPECT_EQ(m.voiceWrites.size(), 2u);
}

// ---- Lamps and display --------------------------------------------------------------------

TEST(Machine, LampAndDigitLatches)
{
    Bare b;
    Machine& m = b.m;
    m.cpu.MA = m.cpu.MB = 0x00;

    // Port B 0x01, port A 0x05: the digit bus takes 5, lamp latch 0 takes 0x05, digit 2 the
    // new bus value.
    m.cpu.WP(Cpu::PORTB, 0x01);
    m.cpu.WP(Cpu::PORTA, 0x05);
    EXPECT_EQ(m.digitLatch, 5);
    EXPECT_EQ(m.ledLatches[0], 0x05);
    EXPECT_EQ(m.digits[2], 5);

    // With port B bit 5 high the bus keeps its value, and the strobed digit takes it.
    m.cpu.WP(Cpu::PORTB, 0x21);
    m.cpu.WP(Cpu::PORTA, 0x37);
    EXPECT_EQ(m.digitLatch, 5);
    EXPECT_EQ(m.ledLatches[0], 0x37);
    EXPECT_EQ(m.digits[2], 5);

    // Each strobe and what it loads; the strobes act on every write while high.
    const struct {
        uint8_t pb;
        int latch, digit;  // digit -1: none
    } strobes[] = {{0x01, 0, 2}, {0x02, 1, 1}, {0x04, 2, 0}, {0x08, 3, -1}, {0x10, 4, -1}};
    for (const auto& s : strobes) {
        Bare fresh;
        Machine& f = fresh.m;
        f.cpu.MA = f.cpu.MB = 0x00;
        f.cpu.WP(Cpu::PORTA, 0xC9);
        f.cpu.WP(Cpu::PORTB, s.pb);
        f.cpu.WP(Cpu::PORTA, 0xA3);
        std::array<uint8_t, 5> latches{};
        latches[size_t(s.latch)] = 0xA3;
        EXPECT_EQ(f.ledLatches, latches) << "port B " << int(s.pb);
        std::array<int32_t, 3> digits{15, 15, 15};
        if (s.digit >= 0)
            digits[size_t(s.digit)] = 3;
        EXPECT_EQ(f.digits, digits) << "port B " << int(s.pb);
    }

    // A port B write with the strobe low stores nothing.
    Bare quiet;
    quiet.m.cpu.WP(Cpu::PORTA, 0xFF);
    quiet.m.cpu.WP(Cpu::PORTB, 0x00);
    EXPECT_EQ(quiet.m.ledLatches, (std::array<uint8_t, 5>{}));
    EXPECT_EQ(quiet.m.digitLatch, 0x0F);
}

TEST(Machine, KeyScanProgramLightsTheLampsOfThePressedKeys)
{
    Board b(machinetest::keyScanProgram());
    Machine& m = b.m;
    m.setKey(Key::Step1, true);
    m.setKey(Key::Step10, true);
    m.setKey(Key::Shift, true);
    m.setKey(Key::Track1, true);
    m.setKey(Key::ExtInst, true);
    m.run(240000);
    EXPECT_EQ(m.ledLatches, (std::array<uint8_t, 5>{0x01, 0x02, 0x01, 0x02, 0x80}));
    EXPECT_EQ(m.digits, (std::array<int32_t, 3>{1, 2, 1}));  // rows 2, 1, 0, low nibbles
    // A run of 240000 states or more takes every lamp all the way.
    for (int n = 0; n < 40; ++n) {
        const bool lit = n == 0 || n == 9 || n == 16 || n == 25 || n == 39;
        EXPECT_EQ(m.leds[size_t(n)], lit ? 1.0f : 0.0f) << n;
    }
    EXPECT_EQ(m.leds[size_t(Led::Step1)], 1.0f);

    // Released keys fade: 4000 states move a lamp one sixtieth of the way.
    m.setKey(Key::Step1, false);
    m.run(4000);
    EXPECT_EQ(m.ledLatches[0], 0x00);
    EXPECT_FLOAT_EQ(m.leds[0], 1.0f - 1.0f / 60.0f);
    EXPECT_EQ(m.leds[9], 1.0f);
    m.run(2000);
    const float k = 2000.0f / 240000.0f;
    EXPECT_FLOAT_EQ(m.leds[0], (1.0f - 1.0f / 60.0f) * (1.0f - k));
    m.run(240000);
    EXPECT_EQ(m.leds[0], 0.0f);
}

// ---- Inputs -------------------------------------------------------------------------------

TEST(Machine, AnalogInputsAndPortCReachTheProgram)
{
    Board b(machinetest::analogProgram());
    Machine& m = b.m;
    m.analogInputs = {0x42, 0x17, 0xC8, 0x99, 1, 2, 3, 4};
    m.run(4000);
    EXPECT_EQ(m.ram[0], 0x42);
    EXPECT_EQ(m.ram[1], 0x17);
    EXPECT_EQ(m.ram[2], 0xC8);
    EXPECT_EQ(m.ram[3], 0x99);
    EXPECT_EQ(m.ram[4], 0x7B);  // port C's idle input lines
    m.analogInputs[0] = 0x01;
    m.run(4000);
    EXPECT_EQ(m.ram[0], 0x01);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(m.cpu.anIn[size_t(n)](), m.analogInputs[size_t(n)]);
}

// ---- Running ------------------------------------------------------------------------------

TEST(Machine, RunOfNothingChangesNothingButTheWriteLog)
{
    Board b(machinetest::timerWritesProgram());
    Machine& m = b.m;
    m.run(2000);
    ASSERT_FALSE(m.voiceWrites.empty());
    const uint16_t pc = m.cpu.PC;
    const uint64_t count = m.stateCount;
    const auto leds = m.leds;
    for (int states : {0, -5}) {
        m.voiceWrites.push_back({1, 1, 1});
        m.run(states);
        EXPECT_TRUE(m.voiceWrites.empty());
        EXPECT_EQ(m.stateCount, count);
        EXPECT_EQ(m.cpu.PC, pc);
        EXPECT_EQ(m.leds, leds);
    }

    Bare none;
    none.m.ledLatches[0] = 0xFF;
    none.m.voiceWrites.push_back({1, 1, 1});
    none.m.run(240000);
    EXPECT_TRUE(none.m.voiceWrites.empty());
    EXPECT_EQ(none.m.stateCount, 0u);
    EXPECT_EQ(none.m.leds[0], 0.0f);
}

TEST(Machine, TimerProgramWritesAreStampedFromTheRunStart)
{
    Board b(machinetest::timerWritesProgram());
    Machine& m = b.m;
    m.run(10000);
    // Registers 3 and 10 every 400 states; register 11 leaves no trace.
    ASSERT_EQ(m.voiceWrites.size() % 2, 0u);
    ASSERT_GE(m.voiceWrites.size(), 40u);
    for (size_t i = 0; i < m.voiceWrites.size(); i += 2) {
        const auto& w3 = m.voiceWrites[i];
        const auto& w10 = m.voiceWrites[i + 1];
        EXPECT_EQ(w3.reg, 3);
        EXPECT_EQ(w10.reg, 10);
        EXPECT_EQ(w3.value, uint8_t(i / 2 + 1));
        EXPECT_EQ(w10.value, w3.value);
        EXPECT_EQ(w10.time, w3.time + 17);
        if (i > 0) {
            EXPECT_EQ(w3.time, m.voiceWrites[i - 2].time + 400) << i;
        }
        EXPECT_LT(w10.time, 10000u);
    }
    EXPECT_EQ(m.stateCount, 10000u);

    // The next run starts its times afresh, 10000 states on.
    const uint32_t last = m.voiceWrites[m.voiceWrites.size() - 2].time;
    m.run(5000);
    ASSERT_FALSE(m.voiceWrites.empty());
    EXPECT_EQ(m.voiceWrites[0].time + 10000, last + 400);
}

// Absolute times of every write, whatever the run lengths.
std::vector<uint64_t> writeTimes(Machine& m, const std::vector<int>& runs)
{
    std::vector<uint64_t> times;
    for (int r : runs) {
        const uint64_t start = m.stateCount;
        m.run(r);
        for (const auto& w : m.voiceWrites)
            times.push_back(start + w.time);
    }
    return times;
}

TEST(Machine, WriteTimesDoNotDependOnHowTheTimeIsCut)
{
    // Slice ends fall inside the interrupt routine's instructions as well as in halts.
    auto program = machinetest::timerWritesProgram();
    std::vector<int> whole{100000};
    std::vector<int> pieces;
    for (int total = 0, n = 1; total < 100000; n = n * 7 % 97 + 1) {
        const int piece = std::min(n * 13, 100000 - total);
        pieces.push_back(piece);
        total += piece;
    }
    Board a(program), b(program);
    const auto t1 = writeTimes(a.m, whole);
    const auto t2 = writeTimes(b.m, pieces);
    ASSERT_GT(t1.size(), 400u);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(a.m.stateCount, b.m.stateCount);
}

TEST(Machine, OverrunStaysOnTheCpuClock)
{
    // The key scan never halts: its instructions straddle slice ends. Times within a run
    // must still be counted from the run's start, never below it.
    auto program = machinetest::busyProgram();
    Board a(program), b(program);
    std::vector<int> odd;
    for (int i = 0; i < 4000; ++i)
        odd.push_back(1 + i % 11);  // shorter than most instructions
    const int total = std::accumulate(odd.begin(), odd.end(), 0);
    const auto t1 = writeTimes(a.m, {total});
    const auto t2 = writeTimes(b.m, odd);
    ASSERT_FALSE(t1.empty());
    EXPECT_EQ(t1, t2);
    EXPECT_LE(b.m.sliceStates, 0);  // after run: the core's remaining budget
    EXPECT_EQ(b.m.sliceStart, 0);
}

// ---- MIDI input ---------------------------------------------------------------------------

TEST(Machine, MidiInQueuesBytes1280StatesApart)
{
    Board b(machinetest::midiReceiveProgram());
    Machine& m = b.m;
    m.stateCount = 1000;
    m.rxNext = 0;
    const uint8_t msg[3] = {0x99, 0x24, 0x7F};
    m.midiIn(msg, 3);
    ASSERT_EQ(m.rxQueue.size(), 3u);
    EXPECT_EQ(m.rxQueue[0].due, 1000u);
    EXPECT_EQ(m.rxQueue[1].due, 2280u);
    EXPECT_EQ(m.rxQueue[2].due, 3560u);
    EXPECT_EQ(m.rxQueue[2].byte, 0x7F);
    EXPECT_EQ(m.rxNext, 4840u);

    // A second call in the same block continues at rxNext, not at stateCount.
    const uint8_t more = 0xF8;
    m.midiIn(&more, 1);
    EXPECT_EQ(m.rxQueue[3].due, 4840u);
    EXPECT_EQ(m.rxNext, 6120u);

    // An empty call only brings rxNext up to now; bad input is ignored.
    m.midiIn(msg, 0);
    EXPECT_EQ(m.rxNext, 6120u);
    m.midiIn(nullptr, 3);
    m.midiIn(msg, -1);
    EXPECT_EQ(m.rxQueue.size(), 4u);
    EXPECT_EQ(m.rxNext, 6120u);
    m.stateCount = 9000;
    m.midiIn(msg, 0);
    EXPECT_EQ(m.rxNext, 9000u);
}

TEST(Machine, QueuedBytesReachTheCpuOnTime)
{
    Board b(machinetest::midiReceiveProgram());
    Machine& m = b.m;
    m.run(1000);  // boot and halt
    ASSERT_TRUE(m.cpu.halted);
    m.rxNext = 0;
    const uint8_t msg[3] = {0x99, 0x24, 0x7F};
    m.midiIn(msg, 3);
    m.run(5000);
    ASSERT_EQ(m.voiceWrites.size(), 3u);
    const uint32_t delivered[3] = {1216, 2496, 3776};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.voiceWrites[size_t(i)].time, delivered[i] + machinetest::kReceiveToWrite);
        EXPECT_EQ(m.voiceWrites[size_t(i)].value, msg[i]);
    }
    EXPECT_TRUE(m.rxQueue.empty());
}

TEST(Machine, OverdueBytesGoInBackToBack)
{
    Board b(machinetest::midiReceiveProgram());
    Machine& m = b.m;
    m.run(1000);
    const uint8_t msg[2] = {0x11, 0x22};
    m.midiIn(msg, 2);   // due at 1000 and 2280: both arrive within the next 3000 states
    m.stateCount += 10000;  // as if the board had been away: both are overdue now
    m.run(100);
    EXPECT_TRUE(m.rxQueue.empty());
    // Only the last one is in RXB when the CPU runs; one request is raised.
    ASSERT_EQ(m.voiceWrites.size(), 1u);
    EXPECT_EQ(m.voiceWrites[0].value, 0x22);
    EXPECT_EQ(m.voiceWrites[0].time, machinetest::kReceiveToWrite);
}

TEST(Machine, ADeliveryInsideARunIsLikeARunBoundaryThere)
{
    // The busy program overruns its slices; a slice cut for a delivery must keep the CPU on
    // the nominal clock exactly as the end of a run does.
    const auto program = machinetest::busyProgram();
    Board a(program), b(program);
    const uint8_t msg[5] = {0x90, 0x24, 0x7F, 0x80, 0x24};
    a.m.midiIn(msg, 5);
    b.m.midiIn(msg, 5);
    const auto ta = writeTimes(a.m, {9000});
    std::vector<int> cuts;
    int at = 0;
    for (int i = 0; i < 5; ++i) {
        const int delivery = int(b.m.rxQueue[size_t(i)].due) + 1216;
        cuts.push_back(delivery - at);
        at = delivery;
    }
    cuts.push_back(9000 - at);
    const auto tb = writeTimes(b.m, cuts);
    EXPECT_EQ(ta.size(), tb.size());
    EXPECT_EQ(ta, tb);
    const auto oa = a.m.takeMidiOutTimed(), ob = b.m.takeMidiOutTimed();
    ASSERT_EQ(oa.size(), ob.size());
    for (size_t i = 0; i < oa.size(); ++i)
        EXPECT_EQ(oa[i].time, ob[i].time) << i;
}

TEST(Machine, ByteArrivingWithTheReceiverOffIsLost)
{
    Board b(machinetest::midiReceiveProgram());
    Machine& m = b.m;
    m.run(1000);
    m.cpu.SMH &= uint8_t(~0x08);  // receiver off
    const uint8_t msg[2] = {0x90, 0x40};
    m.midiIn(msg, 2);  // due 1000 and 2280: delivered at 2216 and 3496
    m.run(1500);       // to 2500: the first falls while off
    EXPECT_TRUE(m.voiceWrites.empty());
    EXPECT_EQ(m.rxQueue.size(), 1u);
    m.cpu.SMH |= 0x08;
    m.run(2000);
    ASSERT_EQ(m.voiceWrites.size(), 1u);
    EXPECT_EQ(m.voiceWrites[0].value, 0x40);
    EXPECT_EQ(m.voiceWrites[0].time, 3496 - 2500 + machinetest::kReceiveToWrite);
}

TEST(Machine, WritesAfterADeliveryAreNotStampedBeforeIt)
{
    // The busy program never halts, so its instructions overrun the slices that end at
    // each delivery; its receive routine writes the byte to register 2.
    Board b(machinetest::busyProgram());
    Machine& m = b.m;
    m.run(3000);
    const uint8_t msg[4] = {0x90, 0x24, 0x7F, 0xF8};
    m.midiIn(msg, 4);
    std::vector<uint64_t> deliveries;
    for (int i = 0; i < 4; ++i)
        deliveries.push_back(m.rxQueue[size_t(i)].due + 1216 - m.stateCount);
    m.run(8000);
    std::vector<Machine::VoiceWrite> received;
    for (size_t i = 0; i < m.voiceWrites.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(m.voiceWrites[i - 1].time, m.voiceWrites[i].time) << i;
        }
        if (m.voiceWrites[i].reg == 2)
            received.push_back(m.voiceWrites[i]);
    }
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(received[i].value, msg[i]);
        EXPECT_GE(received[i].time, deliveries[i] + 16 + 13 + 10 + 10 + 17) << i;
        EXPECT_LT(received[i].time, deliveries[i] + 300) << i;
    }
    EXPECT_TRUE(m.rxQueue.empty());
}

TEST(Machine, InputQueueIsCappedAndCountsWhatItDrops)
{
    Bare b;
    Machine& m = b.m;
    const size_t cap = Machine::kRxQueueCapacity;
    std::vector<uint8_t> flood(cap + 100, 0xF8);
    m.midiIn(flood.data(), std::ptrdiff_t(flood.size()));
    EXPECT_EQ(m.rxQueue.size(), cap);
    EXPECT_EQ(m.rxDropped, 100u);
    EXPECT_EQ(m.rxNext, uint64_t(cap) * 1280);
    m.midiIn(flood.data(), 5);
    EXPECT_EQ(m.rxDropped, 105u);
    EXPECT_EQ(m.rxQueue.capacity(), cap);

    // Draining makes room again; the ring keeps its order across the wrap.
    for (size_t i = 0; i < 10; ++i)
        m.rxQueue.pop_front();
    const uint8_t tail[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.midiIn(tail, 12);
    EXPECT_EQ(m.rxQueue.size(), cap);
    EXPECT_EQ(m.rxDropped, 107u);
    EXPECT_EQ(m.rxQueue[cap - 10].byte, 1);
    EXPECT_EQ(m.rxQueue[cap - 10].due, uint64_t(cap) * 1280);
    EXPECT_EQ(m.rxQueue[cap - 1].byte, 10);
    EXPECT_EQ(m.rxQueue[cap - 1].due, uint64_t(cap + 9) * 1280);
    EXPECT_EQ(m.rxQueue.front().due, 10u * 1280);
}

// ---- MIDI output --------------------------------------------------------------------------

void sendFrame(Machine& m, std::initializer_list<int> bits)
{
    for (int bit : bits)
        m.cpu.txdOut(bit);
}

TEST(Machine, DeframerReadsStartEightBitsAndStop)
{
    Bare b;
    Machine& m = b.m;
    m.stateCount = 777;
    sendFrame(m, {1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1});  // idle, start, 0x55, stop
    auto out = m.takeMidiOutTimed();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].byte, 0x55);
    EXPECT_EQ(out[0].time, 777u);
    EXPECT_TRUE(m.takeMidiOutTimed().empty());

    // A 0 stop bit drops the byte; the deframer then waits for the next 0.
    sendFrame(m, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0});
    EXPECT_EQ(m.txBit, -1);
    sendFrame(m, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});  // idle, start, 0x80, stop
    out = m.takeMidiOutTimed();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].byte, 0x80);
}

TEST(Machine, MidiEchoProgramSendsBackWhatItReceives)
{
    Board b(machinetest::midiEchoProgram());
    Machine& m = b.m;
    m.run(1000);
    const std::vector<uint8_t> msg{0x90, 0x24, 0x7F, 0x80, 0x24, 0x00, 0xF8, 0x55, 0xAA, 0x01};
    m.midiIn(msg.data(), std::ptrdiff_t(msg.size()));
    const uint64_t firstDelivery = m.rxQueue.front().due + 1216;
    m.run(20000);
    const auto out = m.takeMidiOutTimed();
    EXPECT_EQ(bytesOf(out), msg);
    ASSERT_EQ(out.size(), msg.size());
    // The first byte goes out a frame (10 bits of 128 states) after it arrived, give or
    // take the routine and a wait for the next bit edge; the rest follow at the wire rate.
    EXPECT_GT(out[0].time, firstDelivery + 1152);
    EXPECT_LT(out[0].time, firstDelivery + 1280 + 200);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].time - out[i - 1].time, 1280u) << i;
    EXPECT_LE(out.back().time, m.stateCount);
}

TEST(Machine, MidiOutTimesDoNotDependOnHowTheTimeIsCut)
{
    const auto program = machinetest::midiEchoProgram();
    const std::vector<uint8_t> msg{0xB0, 0x07, 0x64, 0xC0, 0x05};
    Board a(program), b(program);
    a.m.midiIn(msg.data(), 5);
    b.m.midiIn(msg.data(), 5);
    a.m.run(12000);
    for (int i = 0; i < 12000 / 48; ++i)
        b.m.run(48);
    const auto oa = a.m.takeMidiOutTimed(), ob = b.m.takeMidiOutTimed();
    ASSERT_EQ(oa.size(), msg.size());
    ASSERT_EQ(ob.size(), oa.size());
    for (size_t i = 0; i < oa.size(); ++i) {
        EXPECT_EQ(oa[i].time, ob[i].time) << i;
        EXPECT_EQ(oa[i].byte, ob[i].byte) << i;
    }
}

TEST(Machine, MidiOutIsCappedAndTakenWithoutAllocating)
{
    Bare b;
    Machine& m = b.m;
    const size_t cap = Machine::kMidiOutCapacity;
    for (size_t i = 0; i < cap + 7; ++i)
        sendFrame(m, {0, 1, 1, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(m.midiOutDropped, 7u);

    std::vector<Machine::MidiOutByte> into;
    into.reserve(cap);
    const auto* storage = into.data();
    const auto* own = m.midiOut.data();
    m.takeMidiOutTimed(into);
    EXPECT_EQ(into.size(), cap);
    EXPECT_EQ(into.data(), storage);
    EXPECT_EQ(into[0].byte, 0x03);
    EXPECT_TRUE(m.midiOut.empty());
    EXPECT_EQ(m.midiOut.data(), own);  // the board keeps its room
    sendFrame(m, {0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
    m.takeMidiOutTimed(into);
    ASSERT_EQ(into.size(), 1u);
    EXPECT_EQ(into[0].byte, 0x02);
}

// ---- Power-on -----------------------------------------------------------------------------

TEST(Machine, PowerOnDropsQueuedInputAndKeepsUntakenOutput)
{
    Board b(machinetest::midiEchoProgram());
    Machine& m = b.m;
    m.run(1000);
    const uint8_t msg[3] = {0x90, 0x30, 0x40};
    m.midiIn(msg, 3);
    m.run(3000);  // the first byte is echoed, the others still wait or are half sent
    m.setKey(Key::Start, true);
    m.ram[5] = 0x33;
    m.ledLatches[1] = 0x0F;
    m.leds[8] = 0.5f;
    m.digits[0] = 7;
    m.cpu.internal_ram[0x63] = 0x02;
    m.txBit = 3;
    const uint64_t count = m.stateCount;
    const size_t sent = m.midiOut.size();
    ASSERT_GE(sent, 1u);

    m.powerOn();
    EXPECT_TRUE(m.rxQueue.empty());
    EXPECT_EQ(m.rxNext, count);
    EXPECT_EQ(m.txBit, -1);
    EXPECT_EQ(m.cpu.PC, 0);
    EXPECT_EQ(m.cpu.SMH, 0);
    EXPECT_EQ(m.midiOut.size(), sent);
    EXPECT_EQ(m.stateCount, count);
    EXPECT_TRUE(m.keys[size_t(Key::Start)]);
    EXPECT_EQ(m.ram[5], 0x33);
    EXPECT_EQ(m.ledLatches[1], 0x0F);
    EXPECT_EQ(m.leds[8], 0.5f);
    EXPECT_EQ(m.digits[0], 7);
    EXPECT_EQ(m.cpu.internal_ram[0x63], 0x02);

    // Input queued after power-on may be due at once.
    m.midiIn(msg, 1);
    EXPECT_EQ(m.rxQueue.front().due, count);
}

}  // namespace
