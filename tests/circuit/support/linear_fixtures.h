// Circuits that spend time in linear mode and leave it, shared by the tests
// of the linear model, relinearisation and linear stepping.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/netlist.h"

namespace linfix {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

// A common-emitter stage, partly bypassed emitter (gain about -37).
inline const char* const kBjtAmp = R"(
.input in
VCC vcc 0 12
VIN src 0 input in
RS src s 1k
C1 s b 10u
R1 vcc b 100k
R2 b 0 22k
RC vcc c 4.7k
RE1 e e2 100
RE2 e2 0 1k
CE e2 0 47u
Q1 c b e qn
C2 c out 1u
RL out 0 10k
.model qn npn is=1e-14 bf=200 br=5 vaf=100
.output out out
.output c c
)";

// An inverting low-pass around an op-amp with slew limiting and output
// saturation (gain -4.7, corner 3.4 kHz).
inline const char* const kOpAmpFilter = R"(
.input in
VIN src 0 input in
R1 src m 10k
R2 m out 47k
C1 m out 1n
X1 0 m out opamp 1meg 1e5 13.5 0.5
RL out 0 10k
.output out out
)";

// A diode clipper: 4.7k into 220n with two antiparallel diodes.
inline const char* const kClipper = R"(
.input in
VIN src 0 input in
R1 src out 4.7k
C1 out 0 220n
D1 out 0 dsi
D2 0 out dsi
.model dsi d is=2.52n n=1.752
.output out out
)";

inline Circuit make (const char* text, double rate = 96000)
{
    Circuit c (Netlist::parse (text));
    c.setRate (rate);
    return c;
}

// A circuit settled at its DC point with every input at `input`.
inline Circuit settled (const char* text, double input = 0, double rate = 96000)
{
    Circuit c = make (text, rate);
    for (int k = c.firstInput; k < c.sourceCount; ++k)
        c.sources[static_cast<std::size_t> (k)] = input;
    c.solveDc ();
    return c;
}

inline double sine (double amplitude, double frequency, int sample, double rate)
{
    return amplitude * std::sin (2 * 3.14159265358979323846 * frequency * sample / rate);
}

} // namespace linfix
