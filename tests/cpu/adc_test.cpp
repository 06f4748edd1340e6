// The A/D converter: conversion timing from a restart, scan and select modes, when the
// input is sampled, the FAD rule, and any split of time into steps ending in the same state.
#include "support/cpu_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using cputest::Cpu;
using cputest::Rig;

using cputest::hex;

// One conversion result: the state it landed at, the register and the value.
struct Result {
    int time, cr, value;
    bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os)
{
    *os << "{t " << r.time << ", CR" << r.cr << " = " << hex(r.value) << "}";
}

// A reset core whose eight inputs read 0x00, 0x11, ... 0x77, stepped one state at a time
// from state 1.
struct Converter : Rig {
    Converter()
    {
        for (int n = 0; n < 8; ++n) {
            level[n] = uint8_t(n << 4 | n);
            cpu.anIn[n].func = [this, n] { return level[n]; };
        }
    }

    // Steps the given states; returns the results that landed, and the states at which FAD
    // was raised (it is cleared each time).
    std::vector<Result> advance(int states, std::vector<int>* fad = nullptr)
    {
        std::vector<Result> results;
        for (int i = 0; i < states; ++i) {
            ++now;
            const int index = cpu.adResultIndex;
            const bool restart = cpu.previousANM != cpu.ANM;
            cpu.handle_timers(1);
            if (!restart && cpu.adResultIndex != index)
                results.push_back({now, index, cpu.CR[index]});
            if (cpu.IRR & Cpu::INTFAD) {
                if (fad)
                    fad->push_back(now);
                cpu.IRR &= uint16_t(~Cpu::INTFAD);
            }
        }
        return results;
    }

    std::array<uint8_t, 8> level{};
    int now = 0;
};

// After reset: scan mode over AN0-AN3, 192-state conversions. The first step restarts the
// converter; CR0 takes AN0 at the first step at which more than 192 states have been
// counted since, then one result every 192 states. FAD after every fourth result.
TEST(Adc, AfterResetScansTheFirstFourInputs)
{
    Converter adc;
    std::vector<int> fad;
    const std::vector<Result> results = adc.advance(1600, &fad);
    EXPECT_EQ(results, (std::vector<Result>{{194, 0, 0x00}, {386, 1, 0x11}, {578, 2, 0x22}, {770, 3, 0x33},
                                            {962, 0, 0x00}, {1154, 1, 0x11}, {1346, 2, 0x22},
                                            {1538, 3, 0x33}}));
    EXPECT_EQ(fad, (std::vector<int>{770, 1538}));
}

// For each mode: the conversion time and the inputs of eight results in a row.
TEST(Adc, ScanAndSelectModes)
{
    const struct {
        uint8_t anm;
        int time;
        std::array<int, 8> inputs;
    } cases[] = {
        {0x00, 192, {0, 1, 2, 3, 0, 1, 2, 3}}, {0x08, 192, {4, 5, 6, 7, 4, 5, 6, 7}},
        {0x10, 144, {0, 1, 2, 3, 0, 1, 2, 3}}, {0x18, 144, {4, 5, 6, 7, 4, 5, 6, 7}},
        {0x11, 144, {0, 0, 0, 0, 0, 0, 0, 0}}, {0x0B, 192, {5, 5, 5, 5, 5, 5, 5, 5}},
        {0x1F, 144, {7, 7, 7, 7, 7, 7, 7, 7}}, {0x15, 144, {2, 2, 2, 2, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ANM " + hex(c.anm));
        Converter adc;
        adc.cpu.ANM = c.anm;
        std::vector<int> fad;
        const std::vector<Result> results = adc.advance(2 + 8 * c.time, &fad);
        std::vector<Result> expected;
        for (int i = 0; i < 8; ++i)
            expected.push_back({2 + (i + 1) * c.time, i % 4, adc.level[c.inputs[i]]});
        EXPECT_EQ(results, expected);
        EXPECT_EQ(fad, (std::vector<int>{2 + 4 * c.time, 2 + 8 * c.time}));
    }
}

// The input is read at the first step of a conversion, not when its result lands.
TEST(Adc, InputSampledWhenItsConversionStarts)
{
    Converter adc;
    adc.cpu.ANM = 0x11;  // AN0 alone, 144 states
    adc.advance(100);
    adc.level[0] = 0x99;  // inside the first conversion
    EXPECT_EQ(adc.advance(46), (std::vector<Result>{{146, 0, 0x00}}));
    adc.level[0] = 0xAA;  // changed at the result's step: the next conversion starts after it
    EXPECT_EQ(adc.advance(144), (std::vector<Result>{{290, 1, 0xAA}}));
}

// A change of ANM restarts the converter at the following step: index 0, count from 0, a
// new conversion time and channel. Writing the same value changes nothing.
TEST(Adc, ModeChangeRestartsAtTheNextStep)
{
    Converter adc;
    adc.advance(500);  // two results in, the third under way
    EXPECT_EQ(adc.cpu.adResultIndex, 2);
    adc.cpu.ANM = 0x00;
    EXPECT_EQ(adc.advance(100).size(), 1u);  // the same value: the scan goes on (result at 578)
    adc.cpu.ANM = 0x19;  // select AN4, 144 states
    EXPECT_EQ(adc.advance(200), (std::vector<Result>{{601 + 145, 0, 0x44}}));
}

TEST(Adc, UnsetInputsReadTheirDefault)
{
    Rig rig;
    rig.cpu.CR.fill(0xEE);
    rig.cpu.anIn[2].defaultValue = 0x5C;
    for (int i = 0; i < 800; ++i)
        rig.cpu.handle_timers(1);
    EXPECT_EQ(rig.cpu.CR, (std::array<uint8_t, 4>{0x00, 0x00, 0x5C, 0x00}));
    EXPECT_TRUE(rig.cpu.IRR & Cpu::INTFAD);
}

// What the converter has done and where it stands. (Whether the next sample is taken yet is
// left out: after a result the next conversion samples at the following step, which a
// longer step may or may not contain.)
struct AdcState {
    std::array<uint8_t, 4> CR;
    int count, index, channel, fad;
    bool operator==(const AdcState&) const = default;
};

AdcState state(const Cpu& c)
{
    return {c.CR, int16_t(c.adCount), c.adResultIndex, c.adChannel, (c.IRR & Cpu::INTFAD) != 0};
}

// Steps of any length (a STOP hands over a whole budget at once) give the results single
// states give.
TEST(Adc, AnySplitOfTimeMatchesSingleStates)
{
    std::mt19937 rng(909);
    for (uint8_t anm : {0x00, 0x18, 0x0D, 0x11}) {
        SCOPED_TRACE("ANM " + hex(anm));
        Converter chunked, single;
        chunked.cpu.ANM = single.cpu.ANM = anm;
        chunked.cpu.handle_timers(1);  // the restart step
        single.cpu.handle_timers(1);
        for (int cut = 0; cut < 60; ++cut) {
            const int lengths[] = {1, 3, 59, 75, 143, 144, 145, 192, 193, 577, 768, 769, 5000, 100003};
            const int n = cut % 3 ? int(rng() % 400) : lengths[rng() % std::size(lengths)];
            chunked.cpu.handle_timers(n);
            for (int k = 0; k < n; ++k)
                single.cpu.handle_timers(1);
            ASSERT_EQ(state(chunked.cpu), state(single.cpu)) << "after a step of " << n;
            chunked.cpu.IRR = single.cpu.IRR = 0;
        }
    }
}

// A step back (STOP gives states back right after spending them) lowers the count: +30
// then -8 leaves the converter where +22 does. The serial clock likewise.
TEST(Adc, StepBackLowersTheCount)
{
    Converter a, b;
    a.advance(100);
    b.advance(100);
    a.cpu.SMH = b.cpu.SMH = 0x02;  // internal clock, 256 states to an edge
    a.cpu.SML = b.cpu.SML = 0x03;
    a.cpu.handle_timers(30);
    a.cpu.handle_adc(-8);
    a.cpu.handle_serial_clock(-8);
    b.cpu.handle_timers(22);
    EXPECT_EQ(state(a.cpu), state(b.cpu));
    EXPECT_EQ(a.cpu.serialPrescaler, 22);
    EXPECT_EQ(b.cpu.serialPrescaler, 22);
    a.advance(200);
    b.advance(200);
    EXPECT_EQ(state(a.cpu), state(b.cpu));
}

}  // namespace
