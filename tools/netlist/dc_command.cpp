// "netlist dc FILE": solves the DC operating point and prints the voltage of
// every node and every port.
#include "dc_command.h"
#include "tool_common.h"

#include "circuit/circuit.h"
#include "circuit/lu.h"
#include "circuit/netlist.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using do909::circuit::Circuit;
using do909::circuit::Netlist;

// The nodal variables of the installed operating point: the network (with
// its capacitors open) driven by the sources and by the port currents.
bool nodalSolution (const Circuit& c, std::vector<double>& x)
{
    const auto n = static_cast<size_t> (c.nodalSize);
    const auto nS = static_cast<size_t> (c.sourceCount);
    const auto nP = static_cast<size_t> (c.portCount);
    std::vector<double> matrix (c.nodal);
    std::vector<int> pivots (n, 0);
    if (! do909::circuit::luDecompose (matrix.data(), c.nodalSize, pivots.data()))
        return false;
    x.assign (n, 0.0);
    for (size_t r = 0; r < n; ++r)
    {
        double sum = 0;
        for (size_t j = 0; j < nS; ++j)
            sum += c.sourceIncidence[r * nS + j] * c.sources[j];
        for (size_t k = 0; k < nP; ++k)
            sum += c.portIncidence[r * nP + k] * c.portCurrents[k];
        x[r] = sum;
    }
    do909::circuit::luSolve (matrix.data(), c.nodalSize, pivots.data(), x.data());
    return true;
}

} // namespace

int dcCommand (int argc, char** argv)
{
    return netlist_tool::withNetlistFile (argc, argv, "netlist dc FILE", [] (const char* path, const std::string& text) {
        Circuit circuit (Netlist::parse (text));
        std::vector<double> x;
        if (! circuit.solveDc() || ! nodalSolution (circuit, x))
        {
            std::fprintf (stderr, "netlist: no DC operating point found for %s\n", path);
            return 1;
        }
        const Netlist& net = circuit.netlist;
        for (size_t k = 0; k < net.nodes.size(); ++k)
            std::printf ("node %s %.12g\n", net.nodes[k].c_str(), k == 0 ? 0.0 : x[k - 1]);
        for (int p = 0; p < circuit.portCount; ++p)
            std::printf ("port %d %.12g\n", p, circuit.portVoltages[static_cast<size_t> (p)]);
        return 0;
    });
}
