// "netlist dc FILE": solves the DC operating point and prints the voltage of
// every node and every port.
#include "dc_command.h"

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

bool readText (const char* path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return false;
    text = s.str();
    return true;
}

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
    if (argc != 1)
    {
        std::fprintf (stderr, "usage: netlist dc FILE\n");
        return 2;
    }
    std::string text;
    if (! readText (argv[0], text))
    {
        std::fprintf (stderr, "netlist: cannot read %s\n", argv[0]);
        return 1;
    }
    try
    {
        Circuit circuit (Netlist::parse (text));
        std::vector<double> x;
        if (! circuit.solveDc() || ! nodalSolution (circuit, x))
        {
            std::fprintf (stderr, "netlist: no DC operating point found for %s\n", argv[0]);
            return 1;
        }
        const Netlist& net = circuit.netlist;
        for (size_t k = 0; k < net.nodes.size(); ++k)
            std::printf ("node %s %.12g\n", net.nodes[k].c_str(), k == 0 ? 0.0 : x[k - 1]);
        for (int p = 0; p < circuit.portCount; ++p)
            std::printf ("port %d %.12g\n", p, circuit.portVoltages[static_cast<size_t> (p)]);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
