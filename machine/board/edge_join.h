// A unit's trigger-edge sample solved as one circuit: the blocks that step at the unit's
// own rate joined back into the circuit they were cut from, and the hand-over of state
// between those blocks and the joined circuit, mapped by element, port, input and output
// name once at load.
//
// At a sample in which a block's edge flag is set, Unit::step gives the joined circuit
// every member block's capacitor voltages and currents, device port voltages and currents
// and step control, takes the edge sample there (the circuit's own edge path: sixteen
// sub-steps at the new inputs), and hands the result back to every member block and to
// the boundary signals, so that the next sample goes on partitioned from where the whole
// circuit stands. An oversampled block is not joined (it runs at a multiple of the unit's
// rate): it steps on its own before the joined circuit when it reads nothing the joined
// blocks write, after it otherwise.
//
// Built on the loading thread (Unit::loadOrThrow, which allocates); Unit::settle brings
// the joined circuit's rate, pole rule and controls to its blocks' and builds its
// matrices, so that the edge sample on the audio thread allocates nothing.
#pragma once

#include "board/units.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace do909 {

struct EdgeJoin
{
    // A place in one block: the block's index and an index into one of its lists.
    struct Link
    {
        int32_t block = 0;
        int32_t index = 0;
    };

    Block whole;                               // the joined circuit, its bindings to the signals
    std::vector<int32_t> members;              // the joined blocks, in unit order
    std::vector<int32_t> before, after;        // the other blocks, stepped before or after it
    std::vector<std::vector<Link>> caps;       // per joined capacitor: the same element in each member
    std::vector<std::vector<Link>> ports;      // per joined port: the same device port in each member
    std::vector<std::vector<Link>> outputs;    // per joined output: the member outputs of that name
    std::vector<std::vector<Link>> inputs;     // per joined input: the member inputs of that name
    std::vector<Link> controls;                // per joined control: a member that has it
    // Per member: the joined circuit's output that reads each of its nodes (-1 for
    // ground), after the outputs bound to signals: what a probe output added to a member
    // later (a probe rebuild) reads at a sample the joined circuit takes.
    std::vector<std::vector<int32_t>> nodeOutputs;
    // Per member: its capacitor, port and output counts when joined; a member whose
    // circuit no longer has them (replaced) is not joined again.
    struct Shape
    {
        int capCount = 0, portCount = 0;
        size_t outputCount = 0;
    };
    std::vector<Shape> shapes;

    // The text of the joined partition of the unit text `text`: every partition whose
    // name is in `names` as one, its boundary nodes with each other inside it, the
    // boundary nodes it reads from the others as inputs, and every boundary node of its
    // members as an output. Throws std::runtime_error as Netlist::partitions does.
    static std::string joinedText (const std::string& text, const std::vector<std::string>& names);

    // Loads the joined circuit of the unit's blocks that step at its rate and maps it to
    // them; false (the join left empty) when fewer than two blocks would be joined.
    // Throws what Block::load throws, or std::runtime_error when an element, port or
    // output of the joined circuit has no counterpart in its members.
    bool build (const std::string& text, const std::vector<std::string>& partNames, std::vector<Block>& blocks,
                const std::string& label, Signals& signals, const std::map<std::string, double>& parameters);

    // Brings the joined circuit's rate, pole rule and controls to its members' and builds
    // every matrix the edge path uses (not for the audio thread).
    void prepare (const std::vector<Block>& blocks);

    // One sample of the members through the joined circuit: the edge sample when `edge`,
    // else one of the careful samples after it (quarter steps, from the inputs the members
    // last took). False when it did not converge: the members and their signals are then
    // as they were, and the caller steps them as partitions.
    bool step (std::vector<Block>& blocks, double* signals, bool edge);

private:
    // The members' state, step control and last inputs to the joined circuit, and this
    // sample's inputs from the signals.
    void handOver (std::vector<Block>& blocks, const double* signals);
};

} // namespace do909
