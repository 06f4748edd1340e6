// The parsed form of a netlist text: nodes, elements, device models, inputs,
// controls and outputs, plus the reader of netlist numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace do909::circuit {

// Reads a netlist number with an optional engineering suffix
// (f p n u m k meg g t mil), the same in every locale (a '.' decimal mark).
// Throws std::runtime_error("not a number: " + text).
double parseValue (const std::string& text);

// Cuts a line into fields: maximal runs of characters other than ASCII white
// space, '(', ')' and ','. Case is kept; empty fields never appear.
std::vector<std::string> split (const std::string& line);

// The logical lines of a netlist text: each line cut at its first ';' and
// stripped of leading white space; empty lines and '*' comments dropped;
// a line starting with '+' appended, after one space, to the line before it.
std::vector<std::string> logicalLines (const std::string& text);

struct Netlist
{
    struct Element
    {
        char kind = 'R';             // upper-case element letter
        std::string name;            // whole first field, lower-case
        std::vector<int32_t> nodes;  // node numbers in field order
        double value = 0;
        std::string model;           // D J M Q: model name; B: "#" + name
        int32_t input = -1;          // V/I driven by an input
        int32_t control = -1;        // P and S
        bool invert = false;         // S: control written as "!name"
        double taper = 0.5;          // P
        double ron = 0.1;            // S
        double roff = 1e9;           // S
    };

    struct Model
    {
        enum Kind : int32_t { D = 0, NPN, PNP, NJF, PJF, NMOS, PMOS, OTA, CMP, LIM, SLEW };
        static constexpr int kSlots = 24;

        int32_t kind = D;
        double IS = 1e-14, N = 1, RS = 0, BF = 100, BR = 1, NF = 1, NR = 1, VAF = 0;
        double ISE = 0, NE = 1.5, ISC = 0, NC = 2, VTO = -2, BETA = 1e-4, LAMBDA = 0, KP = 2e-5;
        double W = 1e-4, L = 1e-4, GM = 1, ISINK = 0.016, VG = 0.0005, VSAT = 0.15, VCM = 1e9, VOS = 0;

        // The printed name of a kind ("D", "NPN", ... "SLEW").
        static const char* kindName (int32_t kind);

        // The 24 slots by number, IS (0) to VOS (23), and their upper-case names.
        double slot (int index) const;
        static const char* slotName (int index);
    };

    struct Output
    {
        std::string name;
        int32_t node = 0;
        int32_t ref = 0;
    };

    struct Partition
    {
        std::string name;
        std::string text;
        bool sleep = false;
        int over = 1;
        // "lin=N": the partition's linear models are made to N times the layer's
        // bound (Circuit::setLinTolerance); 1 without it.
        int linFactor = 1;
    };

    // The most nodes a netlist may have, ground and generated nodes counted:
    // the solver's memory grows with the square of the count.
    static constexpr int kMaxNodes = 2000;

    std::vector<std::string> nodes { "0" };
    std::vector<Element> elements;
    std::map<std::string, Model> models;
    std::vector<std::string> inputs;
    std::vector<std::string> controls;
    std::vector<double> controlDefaults;
    std::vector<Output> outputs;

    int32_t node (const std::string& name) const;
    int32_t input (const std::string& name) const;
    int32_t control (const std::string& name) const;
    int32_t output (const std::string& name) const;

    // Parses a whole netlist text; overrides replace (or add) .param values.
    // Throws std::runtime_error naming the offending line, field or name;
    // every element and model value must be finite, and there may be at most
    // kMaxNodes nodes.
    static Netlist parse (const std::string& text, const std::map<std::string, double>& overrides = {});

    // Cuts a unit's text into one netlist text per ".part" line (empty when none).
    static std::vector<Partition> partitions (const std::string& text);
};

} // namespace do909::circuit
