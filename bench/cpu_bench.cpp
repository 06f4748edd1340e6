// Emulated uPD7810 states per second on one core: a compute loop without interrupts, the
// core halted between timer interrupts every 400 states, and continuous serial traffic at
// MIDI's rate with a compute loop in the foreground.
#include "cpu/upd7810.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace {

using Cpu = do909::upd7810_device;

class FlatBus final : public Cpu::Bus {
public:
    uint8_t read(uint16_t address) override { return mem[address]; }
    void write(uint16_t address, uint8_t value) override { mem[address] = value; }
    void load(uint16_t address, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            mem[address++] = b;
    }
    std::array<uint8_t, 65536> mem{};
};

struct Machine {
    Machine()
    {
        cpu.setBus(&bus);
        cpu.device_reset();
    }
    FlatBus bus;
    Cpu cpu;
};

// A loop of register, immediate, working-area and memory instructions.
void loadComputeLoop(FlatBus& bus, uint16_t at)
{
    bus.load(at, {
        0x34, 0x00, 0x80,  // LXI H,8000
        0x68, 0x80,        // MVI V,80
        0x41,              // loop: INR A
        0x46, 0x03,        // ADI A,03
        0x1A,              // MOV B,A
        0x60, 0x92,        // XRA A,B
        0x3B,              // STAX H
        0x20, 0x10,        // INRW 10
        0x00,              // NOP
        0x74, 0x88, 0x11,  // ANAW 11
        0x48, 0x01,        // SLRC A
        0x00,              // NOP
        0x2B,              // LDAX H
        0x4C, 0xE0,        // MOV A,CR0
        0xEC,              // JR loop (-20)
    });
}

constexpr int kSlice = 1'000'000;

// Returns the states run, the settling included.
template <typename Setup>
int64_t runStates(benchmark::State& state, Setup setup)
{
    Machine m;
    setup(m);
    const int64_t settle = m.cpu.run(kSlice);  // past the set-up
    int64_t states = 0;
    for (auto _ : state)
        states += m.cpu.run(kSlice);
    state.counters["states/s"] = benchmark::Counter(double(states), benchmark::Counter::kIsRate);
    return settle + states;
}

void computeLoop(benchmark::State& state)
{
    runStates(state, [](Machine& m) {
        loadComputeLoop(m.bus, 0x0000);
    });
}
BENCHMARK(computeLoop)->Unit(benchmark::kMillisecond);

// The same loop with timer 0, timer 1 and the event counter counting (no interrupts).
void computeLoopTimersRunning(benchmark::State& state)
{
    runStates(state, [](Machine& m) {
        m.bus.load(0x0000, {
            0x69, 0x64, 0x4D, 0xDA,  // MVI A,100; MOV TM0,A
            0x69, 0x20, 0x4D, 0xCD,  // MVI A,20: timer 0 every 4 states, timer 1 every 128
            0x69, 0x08, 0x4D, 0xCC,  // MVI A,08: event counter every 4 states
            0x54, 0x00, 0x01,        // JMP 0100
        });
        loadComputeLoop(m.bus, 0x0100);
    });
}
BENCHMARK(computeLoopTimersRunning)->Unit(benchmark::kMillisecond);

// HLT in the main loop; timer 0 raises FT0 every 400 states and its routine returns.
void haltedTimerInterrupt(benchmark::State& state)
{
    runStates(state, [](Machine& m) {
        m.bus.load(0x0000, {0x54, 0x00, 0x01});  // JMP 0100
        m.bus.load(0x0008, {
            0x20, 0x10,  // INRW 10
            0x00,        // NOP
            0xAA,        // EI
            0x62,        // RETI
        });
        m.bus.load(0x0100, {
            0x04, 0x00, 0x90,  // LXI SP,9000
            0x68, 0x80,        // MVI V,80
            0x69, 0x64,        // MVI A,100
            0x4D, 0xDA,        // MOV TM0,A
            0x69, 0xFD,        // MVI A,FD: FT0 unmasked
            0x4D, 0xC7,        // MOV MKL,A
            0x69, 0x80,        // MVI A,80: timer 0 every 4 states
            0x4D, 0xCD,        // MOV TMM,A
            0xAA,              // EI
            0x48, 0x3B,        // loop: HLT
            0xFD,              // JR loop
        });
    });
}
BENCHMARK(haltedTimerInterrupt)->Unit(benchmark::kMillisecond);

// MIDI out without a pause: every FST refills the transmit buffer; the line feeds a
// frame decoder as the board's does; the compute loop runs in between.
void serialTraffic(benchmark::State& state)
{
    int shift = 0, bit = -1, bytes = 0;
    const int64_t states = runStates(state, [&](Machine& m) {
        m.cpu.txdOut = [&](int level) {
            if (bit < 0) {
                if (level == 0)
                    bit = shift = 0;
            } else if (bit < 8) {
                shift |= level << bit++;
            } else {
                bytes += level;
                bit = -1;
            }
        };
        m.bus.load(0x0000, {0x54, 0x00, 0x01});  // JMP 0100
        m.bus.load(0x0028, {
            0x0A,        // MOV A,B
            0x4D, 0xD8,  // MOV TXB,A
            0x42,        // INR B
            0x00,        // NOP
            0xAA,        // EI
            0x62,        // RETI
        });
        m.bus.load(0x0100, {
            0x04, 0x00, 0x90,  // LXI SP,9000
            0x69, 0x4E,        // MVI A,4E: 8 bits, 1 stop, factor 16
            0x4D, 0xCA,        // MOV SML,A
            0x69, 0xFB,        // MVI A,FB: FST unmasked
            0x4D, 0xC6,        // MOV MKH,A
            0xAA,              // EI
            0x69, 0x06,        // MVI A,06: internal clock of 8 states, TXE
            0x4D, 0xC9,        // MOV SMH,A
            0x54, 0x00, 0x02,  // JMP 0200
        });
        loadComputeLoop(m.bus, 0x0200);
    });
    state.counters["bytes per 1280 states"] = double(bytes) * 1280 / double(states);
}
BENCHMARK(serialTraffic)->Unit(benchmark::kMillisecond);

}  // namespace
