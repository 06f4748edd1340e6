// The machine registry's look-ups and the plug-in's name in a description.
#include "Machines.h"

namespace zorva {

const MachineInfo* findMachine (const std::vector<MachineInfo>& list, const juce::String& id)
{
    for (const auto& info : list)
        if (info.id == id)
            return &info;
    return nullptr;
}

const MachineInfo* findMachine (const juce::String& id)
{
    return findMachine (machines(), id);
}

MachineInfo withPluginName (MachineInfo info, const char* pluginName)
{
    info.artwork.prefix = juce::String::fromUTF8 (pluginName);
    return info;
}

} // namespace zorva
