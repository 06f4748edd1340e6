// "netlist run": the DC operating point, then the circuit stepped sample by
// sample with its inputs driven by waveforms; the outputs are printed as CSV.
#pragma once

#include <string>
#include <vector>

namespace netlist_tool {

// One input's waveform, from a SPEC text:
//   dc:V                               V throughout
//   step:T,V0,V1                       V0 before T seconds, V1 from T on
//   pulse:V0,V1,DELAY,WIDTH,PERIOD     V1 from DELAY for WIDTH, every PERIOD; V0 otherwise
//   sine:OFFSET,AMPL,FREQ              OFFSET + AMPL sin(2 pi FREQ t)
//   file:PATH                          one value per line, one line per sample from
//                                      the first; the operating point takes the first
//                                      value and the last value holds after the end
struct Waveform
{
    enum Kind { Dc, Step, Pulse, Sine, File };
    Kind kind = Dc;
    double p[5] = {};
    std::vector<double> values;

    // The value at sample k (time t = k / rate; k = 0 is the operating point).
    double at (double t, long long k) const;
};

// Reads a SPEC; throws std::runtime_error with a message naming the fault.
Waveform parseWaveform (const std::string& spec);

// netlist run FILE --rate HZ --samples N [--input NAME=SPEC ...] [--output NAME ...]
int runCommand (int argc, char** argv);

} // namespace netlist_tool
