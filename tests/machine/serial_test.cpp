// The unit revisions and the calibration of a unit by its serial number: which
// earlier part values each serial gets back, the serials the editor offers,
// and that a serial change reaches the board and its sound.
#include "support/processor_fixture.h"

#include "board/netlists.h"

#include <map>
#include <set>
#include <string>

namespace {

// The earlier part values of each revision, by its place in the table (1..10).
const std::map<int, std::map<std::string, double>> kEarlier {
    { 1, { { "bd.r495", 150000 } } },
    { 2, { { "bd.c9", 2.2e-7 } } },
    { 4, { { "cr.r442", 33000 }, { "rd.r440", 33000 } } },
    { 6, { { "rs.r417", 12000 } } },
    { 7, { { "hh.c134", 1e-5 } } },
    { 8, { { "rs.r392", 22000 }, { "rs.r393", 10000 }, { "rs.r495", 0.1 }, { "rs.c600", 1e-12 } } },
    { 9, { { "mix.cjack", 1e-12 }, { "bd.c500", 1e-12 }, { "sd.c502", 1e-12 }, { "rs.c506", 1e-12 }, { "hc.c507", 1e-12 } } },
    { 10, { { "tomnoise.c54", 2.2e-9 }, { "tomnoise.r194", 47000 } } },
};

} // namespace

// The expected parts are built by hand from kEarlier on top of the latest calibration, so the
// lookup by serial is checked against a separate list. The serials stand on both sides of each
// boundary: 371499 still gets revision 1 back, 371500 does not.
TEST (Revisions, EachSerialGetsBackTheRevisionsItPredates)
{
    struct Case { int serial; int firstApplied; };   // revisions firstApplied..10 apply
    // firstApplied jumps where revisions share one serial: from 2 to 4 at 381500 and from 6 to 10
    // at 415300. 11 lies past the table, so nothing is put back. The step from 5 to 6 at 393000
    // changes no expected part, because kEarlier has no entry for revision 5.
    const Case cases[] {
        { 0, 1 }, { 360100, 1 }, { 371499, 1 }, { 371500, 2 }, { 381499, 2 }, { 381500, 4 },
        { 392599, 4 }, { 392600, 5 }, { 392999, 5 }, { 393000, 6 }, { 415299, 6 }, { 415300, 10 },
        { 426699, 10 }, { 426700, 11 }, { 999999, 11 },
    };
    const auto latest = do909::unitCalibration();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.serial);
        const auto cal = do909::calibrationFor (c.serial);
        std::map<std::string, double> expected = latest.parts;
        for (const auto& [revision, values] : kEarlier)
        {
            // Serial 381500 starts at 4, so it keeps the latest bd.r495 and bd.c9 but gets 33000
            // for cr.r442 and rd.r440, and the values of revisions 6 to 10 as well.
            if (revision >= c.firstApplied)
                for (const auto& [key, value] : values)
                    expected[key] = value;
        }
        // Whole maps are compared, so a part that changes without an entry in kEarlier fails too.
        EXPECT_EQ (cal.parts, expected);
        EXPECT_EQ (cal.knobs, latest.knobs);
        EXPECT_EQ (cal.noiseClock, latest.noiseClock);
        EXPECT_EQ (cal.hatClock, latest.hatClock);
    }
}

TEST (Revisions, TableTouchesEachKeyOnceAndNeverTheClapTrim)
{
    const auto& table = do909::changes();
    ASSERT_EQ (table.size(), 10u);
    std::set<std::string> keys;
    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (i + 1);
        if (i > 0)
        {
            // Equal serials are allowed, since revisions 2 and 3 both end at 381500.
            EXPECT_GE (table[i].serial, table[i - 1].serial) << "in serial order";
        }
        for (const auto& [key, value] : table[i].before)
        {
            // insert gives false for a key already seen. With each key in one revision only, the
            // order in which earlier values are applied cannot change the result.
            EXPECT_TRUE (keys.insert (key).second) << key << " in two revisions";
            EXPECT_GT (value, 0.0);
        }
    }
    EXPECT_EQ (keys.count ("hc.tm"), 0u);
    EXPECT_TRUE (table[2].before.empty() && table[4].before.empty()) << "tape and supply changes are not modelled";
    // Index 8 is revision 9. C500 to C512 makes 13 references, while kEarlier holds five values
    // for it, so refs and before do not match one to one.
    EXPECT_EQ (table[8].refs.size(), 13u);
    EXPECT_STREQ (table[8].refs.front(), "C500");
    EXPECT_STREQ (table[8].refs.back(), "C512");
    EXPECT_EQ (&table, &do909::changes()) << "one table for the whole process";
    // 393000 is left out because revision 5 has no earlier values, so the serials on either side
    // of it get the same parts. 360100 is the lowest serial that setSerial stores.
    EXPECT_EQ (do909::revisionSerials(), (std::vector<int> { 360100, 371500, 381500, 392600, 415300, 426700 }));
}

// Every earlier value lands on a part value its voice's netlist declares, so
// no revision is silently lost to a renamed part.
TEST (Revisions, EveryEarlierValueNamesAParameterOfItsNetlist)
{
    for (const auto& revision : do909::changes())
        for (const auto& [key, value] : revision.before)
        {
            SCOPED_TRACE (key);
            // A unit's values reach its netlist and, for a cymbal, its clock's.
            const juce::String k (key);
            const auto unit = k.upToFirstOccurrenceOf (".", false, false);
            const auto name = k.fromFirstOccurrenceOf (".", false, false);
            // The unit itself must have a netlist; the clk one below is optional and is skipped
            // when find returns null.
            ASSERT_NE (do909::netlists::find (unit.toRawUTF8()), nullptr);
            bool declared = false;
            // substring (6) drops the word .param, and each token counts up to its equals sign,
            // ignoring case: R495=150k leaves R495, which matches r495.
            for (const auto& netlist : { unit, unit + "clk" })
                if (const auto* text = do909::netlists::find (netlist.toRawUTF8()))
                    for (const auto& line : juce::StringArray::fromLines (text))
                        if (line.trim().startsWithIgnoreCase (".param"))
                            for (const auto& token : juce::StringArray::fromTokens (line.trim().substring (6), " \t", ""))
                                declared |= token.upToFirstOccurrenceOf ("=", false, false).equalsIgnoreCase (name);
            EXPECT_TRUE (declared);
        }
}

TEST (Serial, IsRaisedToTheOldestUnitAndReachesTheBoardAwake)
{
    auto p = fixture::processor();
    EXPECT_EQ (p->board.calibration.parts, do909::calibrationFor (426700).parts);

    struct Case { int given, stored; };
    // Serials below 360100 are stored as 360100, zero and negative ones included, while 999999 is
    // kept although no revision starts that high.
    for (const auto& c : { Case { 0, 360100 }, Case { -5, 360100 }, Case { 415300, 415300 }, Case { 999999, 999999 } })
    {
        // Set again for each case, so the wake-up checked below comes from this setSerial and not
        // from an earlier one.
        p->asleep = true;
        p->setSerial (c.given);
        EXPECT_EQ (p->serial, c.stored) << c.given;
        EXPECT_EQ (p->board.calibration.parts, do909::calibrationFor (c.stored).parts) << c.given;
        EXPECT_FALSE (p->asleep) << c.given;
    }
}

// Neighbouring serials across one revision sound different exactly in the
// voices that revision touches: each voice is rendered on its own output.
TEST (Serial, ARevisionChangesTheSoundOfTheVoicesItTouchesOnly)
{
    juce::MemoryBlock sample (32768);
    auto* bytes = static_cast<uint8_t*> (sample.getData());
    // The fixed seed gives the same noise on each run. The top byte is used because the low bits
    // of such a generator repeat quickly.
    uint32_t seed = 12345;
    for (size_t i = 0; i < sample.getSize(); ++i)
        bytes[i] = (uint8_t) ((seed = seed * 1103515245u + 12345u) >> 24);

    struct Hit { const char* name; do909::Voice voice; int dac, reg, bit; };
    const Hit hits[] {
        { "bd", do909::Voice::bd, 1, 9, 0x02 }, { "lt", do909::Voice::lt, 3, 9, 0x08 },
        { "rs", do909::Voice::rs, 6, 10, 0x02 }, { "cr", do909::Voice::cr, 8, 10, 0x10 },
    };
    constexpr int kLength = 6000;
    // Each call builds a new processor, so no voice state carries over from one serial to the
    // next.
    const auto render = [&] (int serial) {
        auto p = fixture::processor ({ nullptr, &sample, &sample, &sample });
        p->setSerial (serial);
        std::vector<std::vector<float>> outs (10, std::vector<float> ((size_t) kLength));
        std::vector<float> left ((size_t) kLength), right ((size_t) kLength);
        std::array<float*, 10> pointers {};
        uint8_t reg9 = 0, reg10 = 0;
        for (const auto& h : hits)
        {
            p->board.setPlugged (h.voice, true);
            pointers[(size_t) h.voice] = outs[(size_t) h.voice].data();
            p->board.write (h.dac, 0x7E);
            (h.reg == 9 ? reg9 : reg10) |= (uint8_t) h.bit;
        }
        // The bits were gathered first so that each register is written once for all its voices:
        // 0x0A to register 9 and 0x12 to register 10.
        p->board.write (9, reg9);
        p->board.write (10, reg10);
        p->board.render (left.data(), right.data(), 96, pointers.data());
        p->board.write (9, 0);
        p->board.write (10, 0);
        std::array<float*, 10> rest {};
        // A null pointer has to stay null, since offset by 96 it would pass for a real buffer.
        for (size_t v = 0; v < 10; ++v)
            rest[v] = pointers[v] != nullptr ? pointers[v] + 96 : nullptr;
        p->board.render (left.data() + 96, right.data() + 96, kLength - 96, rest.data());
        return outs;
    };

    struct Pair { int before, after; std::set<std::string> touched; };
    // Revision 4 also changes rd.r440, but rd is not among the hits, so only cr is listed. rs is
    // in none of the sets and must stay the same across all three pairs.
    const Pair pairs[] {
        { 371499, 371500, { "bd" } },
        { 392599, 392600, { "cr" } },
        { 426699, 426700, { "lt" } },
    };
    for (const auto& pair : pairs)
    {
        const auto a = render (pair.before), b = render (pair.after);
        for (const auto& h : hits)
        {
            SCOPED_TRACE (std::string (h.name) + " across " + std::to_string (pair.after));
            const auto& x = a[(size_t) h.voice];
            const auto& y = b[(size_t) h.voice];
            float peak = 0, difference = 0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                peak = std::max (peak, std::abs (y[i]));
                difference = std::max (difference, std::abs (x[i] - y[i]));
            }
            // Both limits below scale with the peak, so it must be well above zero first. At a
            // peak of 0.5 a touched voice must differ by more than 0.0005 and an untouched one by
            // less than 0.0000005.
            ASSERT_GT (peak, 1e-3f) << "the voice sounds";
            // The cymbal clocks, timed afresh by every board, may differ in the last bits.
            if (pair.touched.count (h.name) != 0)
                EXPECT_GT (difference, 1e-3f * peak);
            else
                EXPECT_LT (difference, 1e-6f * peak);
        }
    }
}
