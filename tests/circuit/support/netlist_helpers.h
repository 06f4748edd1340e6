// Small lookups shared by the netlist tests.
#pragma once

#include "circuit/netlist.h"

#include <stdexcept>
#include <string>

namespace test_netlist {

// The message of the runtime error that fn raises, or "" when it raises none.
template <typename Fn>
std::string errorOf (Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

inline const do909::circuit::Netlist::Element& element (const do909::circuit::Netlist& net, const std::string& name)
{
    for (const auto& e : net.elements)
        if (e.name == name)
            return e;
    throw std::runtime_error ("test: no element " + name);
}

} // namespace test_netlist
