// The entry point the plug-in and standalone wrappers call: one host
// processor per plug-in instance or application.
#include "ZorvaProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZorvaProcessor();
}
