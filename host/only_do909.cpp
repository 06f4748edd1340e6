// The build's machine list: the TR-909 alone, its per-place pictures named after
// the plug-in.
#include "Machines.h"
#include "machine/do909.h"

namespace zorva {

namespace {
#ifdef JucePlugin_Name
const char* const kPluginName = JucePlugin_Name;
#else
const char* const kPluginName = "pulvex";
#endif
} // namespace

const std::vector<MachineInfo>& machines()
{
    static const std::vector<MachineInfo> list { withPluginName (drivers::do909(), kPluginName) };
    return list;
}

} // namespace zorva
