// The production revisions of the TR-909 and the calibration of a unit by its
// serial number: a unit starts from the latest units' calibration and gets back
// the earlier part values of every revision it predates. The table is built
// once on first use and never changes; `setSerial` runs on the message thread.
#include "PluginProcessor.h"

#include <map>
#include <string>

namespace do909 {

const std::vector<Change>& changes()
{
    // A part a revision added stands before it as 1e-12 F (practically absent)
    // or, for a jumper, 0.1 ohm.
    static const std::vector<Change> table {
        { 371500, "R495 (BD)", "150k from Q6's base to ground removed",
          "\"SN UP to 371499 SURFACE MOUNTED\" (p.11)",
          { { "bd.r495", 150000.0 } }, {} },
        { 381500, "C9 (BD)", "0.22u -> 0.33u",
          "\"for expanding the TUNE range\"",
          { { "bd.c9", 2.2e-7 } }, { "C9" } },
        { 381500, "C87, R306, R312 (tape)", "C87 removed, R306 4.7k -> 47k, R312 470k -> 4.7M",
          "tape LOAD (not emulated)",
          {}, { "C87", "R306", "R312" } },
        { 392600, "R442, R440 (crash, ride)", "33k -> 10k",
          "the sample clocks' TUNE range (annotated, p.11)",
          { { "cr.r442", 33000.0 }, { "rd.r440", 33000.0 } }, { "R442", "R440" } },
        { 393000, "D701 (power supply)", "RD6.8JB2 -> RD5.6JB2",
          "the reset at a brown-out (the supply's ramp is not modelled)",
          {}, { "D701" } },
        { 415300, "R417 (RS)", "12k -> 3.3k",
          "\"for giving the voice more realistic sound\"",
          { { "rs.r417", 12000.0 } }, { "R417" } },
        { 415300, "C134 (HH)", "10u -> 0.01u",
          "\"for rolling off unnecessary lower frequencies\"",
          { { "hh.c134", 1e-5 } }, { "C134" } },
        { 415300, "R392, R393, R495, C600 (TRIG OUT)", "22k, 10k -> 1M; jumper -> R495 1k; C600 0.1u added",
          "the rim shot's TRIG OUT pulse kept out of TAPE SYNC",
          { { "rs.r392", 22000.0 }, { "rs.r393", 10000.0 }, { "rs.r495", 0.1 }, { "rs.c600", 1e-12 } },
          { "R392", "R393", "R495", "C600" } },
        { 415300, "C500-C512 (multi-jack board)", "0.01u to ground at each jack added",
          "\"Noise is high in OUTPUT\"",
          { { "mix.cjack", 1e-12 }, { "bd.c500", 1e-12 }, { "sd.c502", 1e-12 }, { "rs.c506", 1e-12 }, { "hc.c507", 1e-12 } },
          { "C500", "C501", "C502", "C503", "C504", "C505", "C506", "C507", "C508", "C509", "C510", "C511", "C512" } },
        { 426700, "C54, R194 (tom noise)", "0.0022u -> 0.0047u, 47k -> 100k",
          "\"to emphasize attack of TOM TOMs\"",
          { { "tomnoise.c54", 2.2e-9 }, { "tomnoise.r194", 47000.0 } }, { "C54", "R194" } },
    };
    return table;
}

Calibration calibrationFor (int serial)
{
    serial = std::max (serial, kOldestSerial);
    std::map<std::string, double> earlier;
    for (const auto& revision : changes())
        if (revision.serial > serial)
            for (const auto& [key, value] : revision.before)
                earlier[key] = value;

    auto cal = unitCalibration();
    for (const auto& [key, value] : earlier)
        cal.parts[key] = value;
    return cal;
}

std::vector<int> revisionSerials()
{
    std::vector<int> serials { kOldestSerial };
    for (const auto& revision : changes())
        if (! revision.before.empty() && revision.serial != serials.back())
            serials.push_back (revision.serial);
    return serials;
}

} // namespace do909

void DO909Processor::setSerial (int newSerial)
{
    newSerial = std::max (newSerial, do909::kOldestSerial);
    const auto cal = do909::calibrationFor (newSerial);

    const LongWork work (*this);
    serial = newSerial;
    board.setCalibration (cal);
    asleep = false;
}
