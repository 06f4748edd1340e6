// What a machine processor tells the host about the last state block it was
// given: a machine that checks its state and refuses a bad block reports it
// here, so that the host can tell the user instead of showing it as loaded.
// Read on the message thread, after setStateInformation returns.
#pragma once

namespace zorva {

class StateReport
{
public:
    virtual ~StateReport() = default;

    // False when the last setStateInformation refused its block and changed
    // nothing; true before any load.
    virtual bool lastStateLoaded() const = 0;
};

} // namespace zorva
