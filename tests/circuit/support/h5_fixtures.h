// Small fixtures shared by the device and Newton tests: circuits from netlist
// text and a forward/central-difference check of the port Jacobian.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/netlist.h"

namespace h5 {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

inline Circuit loadText (const std::string& text)
{
    return Circuit (Netlist::parse (text));
}

// Port currents and Jacobian of the whole circuit at v.
struct Eval
{
    std::vector<double> i;
    std::vector<double> J;
};

inline Eval evalAll (const Circuit& c, const std::vector<double>& v)
{
    const auto n = static_cast<std::size_t> (c.portCount);
    Eval e { std::vector<double> (n, 0.0), std::vector<double> (n * n, 0.0) };
    c.deviceCurrents (v.data(), e.i.data(), e.J.data());
    return e;
}

} // namespace h5

namespace h5 {

// The open-circuit port voltages of a level with the capacitor history at
// zero and the circuit's present input values.
inline std::vector<double> openVoltages (const Circuit& c, const Circuit::Level& level)
{
    const int nC = c.capCount;
    const int nI = c.sourceCount - c.firstInput;
    std::vector<double> x (static_cast<std::size_t> (nC + nI), 0.0);
    for (int k = 0; k < nI; ++k)
        x[static_cast<std::size_t> (nC + k)] = c.sources[static_cast<std::size_t> (c.firstInput + k)];
    std::vector<double> out (static_cast<std::size_t> (c.portCount), 0.0);
    for (int p = 0; p < c.portCount; ++p)
    {
        double t = level.openConst[static_cast<std::size_t> (p)];
        for (int j = 0; j < nC + nI; ++j)
            t += level.openRows[static_cast<std::size_t> (p * (nC + nI) + j)] * x[static_cast<std::size_t> (j)];
        out[static_cast<std::size_t> (p)] = t;
    }
    return out;
}

// A circuit with its full-step level built and the port state at zero.
inline Circuit built (const std::string& text)
{
    Circuit c = loadText (text);
    c.build();
    return c;
}

} // namespace h5
