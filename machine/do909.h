// The TR-909 as the host shell knows it: identifier, names, ROM table, panel
// artwork places, voice outputs and the factory of its machine processor.
#pragma once

#include "host/Machines.h"

namespace zorva::drivers {

// The TR-909's description, built once on first use and kept until the process ends.
const MachineInfo& do909();

} // namespace zorva::drivers
