// Timers 0 and 1, the TO flip-flop, the event counter and the EOM output control: the
// worked periods, and any split of time into calls giving the same state as one state per
// call.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

struct Snapshot {
    int CNT0, CNT1, prescaler0, prescaler1, TO, ECNT, prescalerEC, IRR, CO0, CO1, LV0, LV1, EOM;
    bool operator==(const Snapshot&) const = default;
};

// The A/D converter's request is left out: a conversion restart drops the states of its
// own step, so it depends on how time is cut, by design; the converter's tests cover it.
Snapshot snap(const Cpu& c)
{
    return {c.CNT0, c.CNT1, c.prescaler0, c.prescaler1, c.TO, c.ECNT, c.prescalerEC,
            c.IRR & ~Cpu::INTFAD, c.CO0, c.CO1, c.LV0, c.LV1, c.EOM};
}

std::string describe(const Snapshot& s)
{
    char text[200];
    snprintf(text, sizeof text,
             "CNT0=%d CNT1=%d pre0=%d pre1=%d TO=%d ECNT=%d preEC=%d IRR=%04X CO0=%d CO1=%d LV0=%d LV1=%d EOM=%02X",
             s.CNT0, s.CNT1, s.prescaler0, s.prescaler1, s.TO, s.ECNT, s.prescalerEC, s.IRR, s.CO0, s.CO1, s.LV0,
             s.LV1, s.EOM);
    return text;
}

// States after which a request bit is raised, clearing it each time, over a span of states.
std::vector<int> requestTimes(Cpu& cpu, uint16_t bit, int span)
{
    std::vector<int> times;
    for (int t = 1; t <= span; ++t) {
        cpu.handle_timers(1);
        if (cpu.IRR & bit) {
            times.push_back(t);
            cpu.IRR &= uint16_t(~bit);
        }
    }
    return times;
}

std::vector<int> every(int period, int span)
{
    std::vector<int> times;
    for (int t = period; t <= span; t += period)
        times.push_back(t);
    return times;
}

TEST(Timers, Timer0MatchEvery400StatesTogglesTO)
{
    Rig rig;
    rig.cpu.TMM = 0x80;  // timer 0 every 4 states, TO on its matches; timer 1 held
    rig.cpu.TM0 = 100;
    int toggles = 0;
    rig.cpu.toOut = [&](int) { ++toggles; };
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFT0, 2000), every(400, 2000));
    EXPECT_EQ(toggles, 5);
    EXPECT_EQ(rig.cpu.TO, 1);
}

TEST(Timers, CompareValueZeroIsA256CountPeriod)
{
    Rig rig;
    rig.cpu.TMM = 0x80;
    rig.cpu.TM0 = 0;
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFT0, 3100), every(1024, 3100));
}

TEST(Timers, Timer1ChainedToTimer0)
{
    Rig rig;
    rig.cpu.TMM = 0x60;  // timer 1 counts timer 0's matches
    rig.cpu.TM0 = 10;
    rig.cpu.TM1 = 3;
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFT1, 600), every(120, 600));
}

TEST(Timers, SlowClockAndHold)
{
    Rig rig;
    rig.cpu.TMM = 0x3F;  // timer 1 every 128 states, timer 0 held
    rig.cpu.TM1 = 2;
    rig.cpu.CNT0 = 9;
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFT1, 800), every(256, 800));
    EXPECT_EQ(rig.cpu.CNT0, 0);
    EXPECT_FALSE(rig.cpu.IRR & Cpu::INTFT0);
}

TEST(Timers, FlipFlopTogglesOncePerState)
{
    Rig rig;
    rig.cpu.TMM = 0xFE;  // timers held, TO toggling every state
    std::vector<int> levels;
    rig.cpu.toOut = [&](int level) { levels.push_back(level); };
    rig.cpu.handle_timers(7);
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(rig.cpu.TO, 1);
}

TEST(EventCounter, FreeRunningWrapRaisesOV)
{
    Rig rig;
    rig.cpu.ETMM = 0x04;
    rig.cpu.ECNT = 0xFFFF;
    rig.cpu.ETM0 = 0x1000;
    rig.cpu.ETM1 = 0x2000;
    rig.cpu.handle_timers(3);
    EXPECT_EQ(rig.cpu.ECNT, 0xFFFF);
    EXPECT_FALSE(rig.cpu.IRR & Cpu::INTOV);
    rig.cpu.handle_timers(1);
    EXPECT_EQ(rig.cpu.ECNT, 0);
    EXPECT_TRUE(rig.cpu.IRR & Cpu::INTOV);
}

TEST(EventCounter, ClearedAtETM1)
{
    Rig rig;
    rig.cpu.ETMM = 0x0C;
    rig.cpu.ETM0 = 50;
    rig.cpu.ETM1 = 99;
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFE1, 1600), every(396, 1600));
    rig.cpu.IRR = 0;
    EXPECT_EQ(requestTimes(rig.cpu, Cpu::INTFE0, 396), std::vector<int>{4 * 50 - (1600 % 396)});
    EXPECT_FALSE(rig.cpu.IRR & Cpu::INTOV);
}

TEST(EventCounter, HeldAtZeroOrNotClocked)
{
    Rig rig;
    rig.cpu.ECNT = 77;
    rig.cpu.ETMM = 0x00;  // clear mode 00: held at 0
    rig.cpu.handle_timers(40);
    EXPECT_EQ(rig.cpu.ECNT, 0);
    rig.cpu.ETMM = 0x05;  // counts only while CI is high
    rig.cpu.handle_timers(40);
    EXPECT_EQ(rig.cpu.ECNT, 0);
    rig.cpu.CI = 1;
    rig.cpu.handle_timers(40);
    EXPECT_EQ(rig.cpu.ECNT, 10);
}

// Clear at ETM1 (5, then 10, twice over 20 counts); each output either at its own compare
// value or at both, its level toggling each time it is loaded.
TEST(EventCounter, OutputsFollowTheirLevels)
{
    const struct {
        uint8_t etmm;
        std::vector<int> co0, co1;
    } cases[] = {
        {0xCC, {0, 1}, {0, 1, 0, 1}},        // CO0 at ETM0, CO1 at either
        {0x3C, {0, 1, 0, 1}, {0, 1}},        // CO0 at either, CO1 at ETM1
        {0x1C, {}, {0, 1}},                  // CO0 never
        {0x6C, {0, 1}, {}},                  // CO0 mode 10: at ETM0; CO1 never
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ETMM " + std::to_string(c.etmm));
        Rig rig;
        Cpu& cpu = rig.cpu;
        std::vector<int> co0, co1;
        cpu.co0Out = [&](int level) { co0.push_back(level); };
        cpu.co1Out = [&](int level) { co1.push_back(level); };
        cpu.ETMM = c.etmm;
        cpu.ETM0 = 5;
        cpu.ETM1 = 10;
        cpu.EOM = 0x22;  // both levels toggle each time they are loaded
        cpu.upd7810_write_EOM();
        EXPECT_EQ(cpu.EOM, 0x22);
        cpu.handle_timers(80);
        EXPECT_EQ(co0, c.co0);
        EXPECT_EQ(co1, c.co1);
        EXPECT_EQ(cpu.CO0, c.co0.empty() ? 0 : c.co0.back());
        EXPECT_EQ(cpu.LV0, int(c.co0.size() % 2));
    }
}

TEST(EventCounter, EomWrites)
{
    Rig rig;
    Cpu& cpu = rig.cpu;
    cpu.EOM = 0x09;  // LV0 := 1, load CO0
    cpu.upd7810_write_EOM();
    EXPECT_EQ(cpu.CO0, 1);
    EXPECT_EQ(cpu.LV0, 1);
    EXPECT_EQ(cpu.EOM, 0x00);

    cpu.LV0 = 0;
    cpu.EOM = 0x03;  // load CO0 from LV0, then toggle LV0
    cpu.upd7810_write_EOM();
    EXPECT_EQ(cpu.CO0, 0);
    EXPECT_EQ(cpu.LV0, 1);
    EXPECT_EQ(cpu.EOM, 0x02);

    cpu.EOM = 0x90;  // LV1 := 1, load CO1
    cpu.upd7810_write_EOM();
    EXPECT_EQ(cpu.CO1, 1);
    EXPECT_EQ(cpu.EOM, 0x00);
    cpu.EOM = 0x40;  // LV1 := 0, no load
    cpu.upd7810_write_EOM();
    EXPECT_EQ(cpu.LV1, 0);
    EXPECT_EQ(cpu.CO1, 1);
    EXPECT_EQ(cpu.EOM, 0x00);
}

// Random modes, compare values and starting counts: time cut into random calls, from one
// state to thousands, leaves the same state at every cut as calling once per state.
TEST(TimersAndCounter, AnySplitOfTimeMatchesSingleStates)
{
    std::mt19937 rng(909);
    auto pick = [&](std::initializer_list<int> values) { return values.begin()[rng() % values.size()]; };
    for (int trial = 0; trial < 300; ++trial) {
        Rig chunked, single;
        int toggles[2] = {0, 0};
        Cpu* cpus[2] = {&chunked.cpu, &single.cpu};
        const uint8_t tmm = uint8_t(rng());
        const uint8_t tm0 = uint8_t(pick({0, 1, 2, 3, 7, 100, 255, int(rng() & 0xFF)}));
        const uint8_t tm1 = uint8_t(pick({0, 1, 2, 5, 200, int(rng() & 0xFF)}));
        const uint8_t cnt0 = uint8_t(rng()), cnt1 = uint8_t(rng());
        const uint8_t etmm = uint8_t((rng() & 0xF0) | pick({0x04, 0x05, 0x08, 0x0C, int(rng() & 0x0F)}));
        const uint16_t ecnt = uint16_t(pick({0, 0xFF80, 0xFFF0, 0xFFFF, int(rng() & 0xFFFF)}));
        const uint16_t etm0 = uint16_t(ecnt + pick({0, 1, 3, 20, 300, int(rng() & 0xFFFF)}));
        const uint16_t etm1 = uint16_t(ecnt + pick({0, 2, 7, 40, 500, int(rng() & 0xFFFF)}));
        const uint8_t eom = uint8_t(rng() & 0x22);
        const int ci = rng() & 1, lv0 = rng() & 1, lv1 = rng() & 1;
        const bool observeTO = rng() & 1;
        const uint8_t smh = observeTO ? 0x00 : 0x03;
        for (int i = 0; i < 2; ++i) {
            Cpu& c = *cpus[i];
            c.TMM = tmm;
            c.TM0 = tm0;
            c.TM1 = tm1;
            c.CNT0 = cnt0;
            c.CNT1 = cnt1;
            c.ETMM = etmm;
            c.ECNT = ecnt;
            c.ETM0 = etm0;
            c.ETM1 = etm1;
            c.EOM = eom;
            c.CI = ci;
            c.LV0 = lv0;
            c.LV1 = lv1;
            c.SMH = smh;
            if (observeTO)
                c.toOut = [&toggles, i](int) { ++toggles[i]; };
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + " TMM=" + std::to_string(tmm) +
                     " ETMM=" + std::to_string(etmm));
        for (int cut = 0; cut < 40; ++cut) {
            const int n = pick({1, 2, 3, 4, 5, 16, 59, 75, 127, 128, 129, 300, 1024, 5000, int(rng() % 2000)});
            chunked.cpu.handle_timers(n);
            for (int k = 0; k < n; ++k)
                single.cpu.handle_timers(1);
            const Snapshot a = snap(chunked.cpu), b = snap(single.cpu);
            ASSERT_EQ(a, b) << "after a call of " << n << " states\n  chunked: " << describe(a)
                            << "\n  single:  " << describe(b);
            ASSERT_EQ(toggles[0], toggles[1]);
        }
    }
}

// The peripherals see an instruction's states: 4 per NOP, the page row's 14 for ANAW (and
// nothing for its prefix byte).
TEST(Timers, InstructionsDriveTheTimers)
{
    Rig rig;
    rig.program(0, {0x00,              // NOP
                    0x00,              // NOP
                    0x74, 0x88, 0x10,  // ANAW 10
                    0x00});            // NOP
    rig.cpu.TMM = 0x83;  // timer 0 every 4 states
    rig.cpu.ETMM = 0x08; // event counter every 4 states, not cleared
    EXPECT_EQ(rig.cpu.run(8), 8);
    EXPECT_EQ(rig.cpu.CNT0, 2);
    EXPECT_EQ(rig.cpu.ECNT, 2);
    EXPECT_EQ(rig.cpu.run(14), 14);
    EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 22);
    EXPECT_EQ(rig.cpu.prescalerEC, 2);
    EXPECT_EQ(rig.cpu.run(4), 4);
    EXPECT_EQ(rig.cpu.CNT0 * 4 + rig.cpu.prescaler0, 26);
}

}  // namespace
