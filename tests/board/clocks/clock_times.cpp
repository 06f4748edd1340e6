// Prints the timing of a cymbal clock netlist at given tune positions, as the board times
// it (Cymbal::timeClock at 100 MHz on "models", a newline and the clock text), for
// compare_clocks.py.
//
//     board_clock_times NAME [--param NAME=VALUE ...] TUNE ...
//
// One line per tune position: "tune T reset R edges E1 E2 E3 E4 first a|b afterA X
// afterB Y" (seconds, 17 significant digits), or "tune T failed".
#include "board/clock_timing.h"
#include "board/netlists.h"
#include "circuit/netlist.h"
#include "tool_common.h"

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: board_clock_times NAME [--param NAME=VALUE ...] TUNE ...\n");
        return 2;
    }
    const char* models = do909::netlists::find ("models");
    const char* clock = do909::netlists::find (argv[1]);
    if (models == nullptr || clock == nullptr)
    {
        std::fprintf (stderr, "no netlist text \"%s\"\n", argv[1]);
        return 2;
    }
    const std::string text = std::string (models) + "\n" + clock;
    std::map<std::string, double> parameters;
    std::vector<double> tunes;
    try
    {
        for (int a = 2; a < argc; ++a)
        {
            const std::string arg = argv[a];
            if (arg == "--param")
            {
                const auto [name, value] = netlist_tool::namedNumber (arg, netlist_tool::optionValue (argc, argv, a));
                parameters[name] = value;
            }
            else
                tunes.push_back (do909::circuit::parseValue (arg));
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 2;
    }
    for (const double tune : tunes)
    {
        do909::Cymbal::Timing t;
        if (! do909::Cymbal::timeClock (text, parameters, tune, do909::clocktiming::kSimulationRate, t))
        {
            std::printf ("tune %.17g failed\n", tune);
            continue;
        }
        std::printf ("tune %.17g reset %.17g edges %.17g %.17g %.17g %.17g first %s afterA %.17g afterB %.17g\n",
                     tune, t.resetTime, t.first, t.second, t.third, t.fourth, t.firstIsA ? "a" : "b",
                     t.afterA, t.afterB);
    }
    return 0;
}
