// Reading netlist texts: numbers, fields, logical lines, parameters,
// directives, model cards and element lines with their expansions.
#include "circuit/netlist.h"
#include "circuit/netlist_text.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <set>
#include <stdexcept>
#include <stdlib.h>

namespace do909::circuit {

namespace {

using text::isSpace;
using text::lower;
using text::lowerChar;
using text::upperChar;

// The equals sign is not a separator, so a name=value pair must be written without spaces around
// the sign to stay one field. The parameter loops below rely on that when they look for '=' inside
// a field.
bool isSeparator (char c) { return isSpace (c) || c == '(' || c == ')' || c == ','; }

// The "C" locale, so that numbers read the same whatever locale the host has set.
locale_t cLocale ()
{
    // Made on the first call and kept for the life of the program. If newlocale fails it stays
    // null, and parseValue then refuses every number rather than read it in the host's locale.
    static const locale_t c = newlocale (LC_ALL_MASK, "C", locale_t (0));
    return c;
}

// Writes a value as printf's "%.12g" does in the "C" locale.
std::string formatValue (double v)
{
    // Twelve significant digits with sign, point and exponent take about 20 characters, so 64
    // leave ample room and the result code needs no test. to_chars writes no terminating zero,
    // hence the string is built from the end pointer. 4700 gives "4700" and 1e-7 gives "1e-07".
    char buffer[64];
    auto result = std::to_chars (buffer, buffer + sizeof buffer, v, std::chars_format::general, 12);
    return std::string (buffer, result.ptr);
}

// Reports bad input by exception, so a netlist that fails part way is not handed to the caller. As
// noreturn it can end a branch that leaves a variable unset.
[[noreturn]] void fail (const std::string& message) { throw std::runtime_error (message); }

int32_t findName (const std::vector<std::string>& names, const std::string& name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return int32_t (i);
    return -1;
}

} // namespace

// Reads the longest leading number, then one scale suffix, and ignores any letters after that:
// "4.7k" is 4700, "10uF" is 1e-5 and "3ohm" is 3. Case does not count, so "1M" is 1e-3 and a
// million is written "1meg". "inf" and "nan" are accepted here, which is why fields go through
// Reader::number.
double parseValue (const std::string& text)
{
    const std::string s = lower (text);
    const locale_t c = cLocale();
    if (c == locale_t (0))
        fail ("not a number: " + text);

    // strtod_l reports a range error only through errno, so errno is cleared first and the
    // caller's value is put back afterwards. A number such as 1e400 sets ERANGE and is refused
    // instead of being read as infinity.
    const int savedErrno = errno;
    errno = 0;
    const char* begin = s.c_str();
    char* end = nullptr;
    const double number = strtod_l (begin, &end, c);
    const bool rangeError = errno == ERANGE;
    errno = savedErrno;
    if (end == begin || rangeError)
        fail ("not a number: " + text);

    const size_t at = size_t (end - begin);
    double factor = 1;
    // The three-letter suffixes must be tried before the single letters, or "meg" and "mil" would
    // both be taken for 'm', 1e-3. When nothing follows the number, at equals the length and
    // compare sees an empty rest, which is allowed and matches neither.
    if (s.compare (at, 3, "meg") == 0)
        factor = 1e6;
    else if (s.compare (at, 3, "mil") == 0)
        factor = 2.54e-5;
    else if (at < s.size())
    {
        switch (s[at])
        {
            case 'f': factor = 1e-15; break;
            case 'p': factor = 1e-12; break;
            case 'n': factor = 1e-9; break;
            case 'u': factor = 1e-6; break;
            case 'm': factor = 1e-3; break;
            case 'k': factor = 1e3; break;
            case 'g': factor = 1e9; break;
            case 't': factor = 1e12; break;
            default: break;
        }
    }
    return number * factor;
}

std::vector<std::string> split (const std::string& line)
{
    return text::runs (line, isSeparator);
}

// Cuts the text into lines, drops comments and blank lines, and joins each '+' line to the last
// line kept. Since dropped lines leave no entry, a comment between a line and its continuation
// does not separate them. The first line is read like the others, not as a title.
std::vector<std::string> logicalLines (const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t next = text.find ('\n', pos);
        if (next == std::string::npos)
            next = text.size();
        std::string line = text.substr (pos, next - pos);
        pos = next + 1;

        // The semicolon comment is cut before the blank test, so a line holding only such a
        // comment disappears too.
        const size_t semicolon = line.find (';');
        if (semicolon != std::string::npos)
            line.erase (semicolon);
        size_t first = 0;
        while (first < line.size() && isSpace (line[first]))
            ++first;
        line.erase (0, first);

        if (line.empty() || line[0] == '*')
            continue;
        // The '+' gives way to a space so that the fields on either side stay apart: "R1 a b"
        // followed by "+10k" becomes "R1 a b 10k". With no line before it, a '+' line is kept as
        // it is and later fails as an unknown element.
        if (line[0] == '+' && ! lines.empty())
            lines.back().append (" ").append (line, 1, std::string::npos);
        else
            lines.push_back (std::move (line));
    }
    return lines;
}

//==============================================================================
const char* Netlist::Model::kindName (int32_t kind)
{
    // Indexed by the kind itself, so the order must follow the values of the kind constants. A
    // kind outside the table gives "?".
    static const char* const names[] = { "D", "NPN", "PNP", "NJF", "PJF", "NMOS", "PMOS", "OTA", "CMP", "LIM", "SLEW" };
    return (kind >= 0 && kind < int32_t (std::size (names))) ? names[kind] : "?";
}

namespace {
using SlotPointer = double Netlist::Model::*;
// Pointers to members let slot reach the parameters by number. The order must match kSlotNames
// entry for entry, since checkValues takes the value from one table and the name from the other:
// index 5 is NF in both. An entry missing at the end would be a null member pointer, which slot
// would then dereference.
constexpr SlotPointer kSlotPointers[Netlist::Model::kSlots] = {
    &Netlist::Model::IS,   &Netlist::Model::N,      &Netlist::Model::RS,    &Netlist::Model::BF,
    &Netlist::Model::BR,   &Netlist::Model::NF,     &Netlist::Model::NR,    &Netlist::Model::VAF,
    &Netlist::Model::ISE,  &Netlist::Model::NE,     &Netlist::Model::ISC,   &Netlist::Model::NC,
    &Netlist::Model::VTO,  &Netlist::Model::BETA,   &Netlist::Model::LAMBDA, &Netlist::Model::KP,
    &Netlist::Model::W,    &Netlist::Model::L,      &Netlist::Model::GM,    &Netlist::Model::ISINK,
    &Netlist::Model::VG,   &Netlist::Model::VSAT,   &Netlist::Model::VCM,   &Netlist::Model::VOS,
};
constexpr const char* kSlotNames[Netlist::Model::kSlots] = {
    "IS", "N", "RS", "BF", "BR", "NF", "NR", "VAF", "ISE", "NE", "ISC", "NC",
    "VTO", "BETA", "LAMBDA", "KP", "W", "L", "GM", "ISINK", "VG", "VSAT", "VCM", "VOS",
};
} // namespace

double Netlist::Model::slot (int index) const
{
    return (index >= 0 && index < kSlots) ? this->*kSlotPointers[index] : 0.0;
}

const char* Netlist::Model::slotName (int index)
{
    return (index >= 0 && index < kSlots) ? kSlotNames[index] : "?";
}

//==============================================================================
int32_t Netlist::node (const std::string& name) const
{
    const std::string n = lower (name);
    if (n == "0" || n == "gnd")
        return 0;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i] == n)
            return int32_t (i);
    return -1;
}

// Names are stored in lower case by Reader, so lowering the one asked for makes the lookup ignore
// case. An unknown name gives -1.
int32_t Netlist::input (const std::string& name) const { return findName (inputs, lower (name)); }

int32_t Netlist::control (const std::string& name) const { return findName (controls, lower (name)); }

// If two .output lines share a name, the first one is found.
int32_t Netlist::output (const std::string& name) const
{
    const std::string n = lower (name);
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].name == n)
            return int32_t (i);
    return -1;
}

//==============================================================================
namespace {

// The record pass: turns logical lines (already substituted) into the netlist.
class Reader
{
public:
    Netlist net;

    // Takes one logical line with its parameters already substituted. The first character of the
    // first field decides between directive and element, and a line made only of separators is
    // skipped.
    void line (const std::string& text)
    {
        const auto f = split (text);
        if (f.empty())
            return;
        const std::string head = lower (f[0]);
        if (head[0] == '.')
            directive (head, f, text);
        else
            element (f, text);
    }

    // Runs after the last line has been read, because an element may stand above the .model card
    // it uses. The B elements pass the kind tests, as their models are generated together with
    // them.
    void checkModels() const
    {
        for (const auto& e : net.elements)
        {
            if (e.kind != 'B' && e.kind != 'D' && e.kind != 'J' && e.kind != 'M' && e.kind != 'Q')
                continue;
            const auto found = net.models.find (e.model);
            if (found == net.models.end())
                fail ("no model " + e.model + " for " + e.name);
            const int32_t kind = found->second.kind;
            const bool mos = kind == Netlist::Model::NMOS || kind == Netlist::Model::PMOS;
            // The MOSFET test works both ways: a D, J or Q may not name an NMOS or PMOS card, and
            // an M may name nothing else.
            if (mos && e.kind != 'M')
                fail (e.name + ": a MOSFET model on another element");
            if (e.kind == 'M' && ! mos)
                fail (e.name + ": not a MOSFET model");
            // A device takes its port count from its letter and its equations from
            // its model: the two must agree, or it writes outside its own ports.
            if (e.kind == 'D' && kind != Netlist::Model::D)
                fail (e.name + ": not a diode model");
            if (e.kind == 'Q' && kind != Netlist::Model::NPN && kind != Netlist::Model::PNP)
                fail (e.name + ": not a bipolar transistor model");
            if (e.kind == 'J' && kind != Netlist::Model::NJF && kind != Netlist::Model::PJF)
                fail (e.name + ": not a JFET model");
        }
    }

    // Every element and model value, written or derived, is finite: an
    // infinite capacitance passes "must be positive" and a step with it
    // gives NaN.
    void checkValues() const
    {
        for (const auto& e : net.elements)
            if (! std::isfinite (e.value) || ! std::isfinite (e.taper) || ! std::isfinite (e.ron)
                || ! std::isfinite (e.roff))
                fail (e.name + ": values must be finite");
        // Derived slots count as well: KP=1e200 with W=1e200 are both finite, but the BETA
        // computed from them overflows, and the message then names BETA.
        for (const auto& [name, m] : net.models)
            for (int i = 0; i < Netlist::Model::kSlots; ++i)
                if (! std::isfinite (m.slot (i)))
                    fail ("model " + name + ": " + Netlist::Model::slotName (i) + " must be finite");
        for (const double v : net.controlDefaults)
            if (! std::isfinite (v))
                fail ("control values must be finite");
    }

private:
    // Names already taken by B elements, written or generated, and by op-amps. Both derive further
    // names from their own, so a repeat would collide there.
    std::set<std::string> bNames, xNames;

    // A value field: a netlist number that is finite.
    static double number (const std::string& field, const std::string& text)
    {
        // parseValue can return infinity or NaN, from "inf" or "nan" or when a suffix overflows:
        // "1e300t" becomes 1e312, which a double cannot hold.
        const double v = parseValue (field);
        if (! std::isfinite (v))
            fail ("values must be finite: " + text);
        return v;
    }

    // Returns the node's index, creating the node at its first mention. Indices therefore follow
    // the order of these calls, and a misspelt name makes a new node instead of an error.
    int32_t nodeOf (const std::string& field)
    {
        const int32_t found = net.node (field);
        if (found >= 0)
            return found;
        // The solver's matrices grow with the square of the node count.
        if (net.nodes.size() >= size_t (Netlist::kMaxNodes))
            fail ("more than " + std::to_string (Netlist::kMaxNodes) + " nodes: " + field);
        net.nodes.push_back (lower (field));
        return int32_t (net.nodes.size() - 1);
    }

    int32_t inputOf (const std::string& field)
    {
        const int32_t found = net.input (field);
        if (found >= 0)
            return found;
        net.inputs.push_back (lower (field));
        return int32_t (net.inputs.size() - 1);
    }

    // controls and controlDefaults grow together, so one index serves both. A control first met in
    // an element starts at the middle, 0.5, until a .control line gives its value, which may come
    // before or after the element.
    int32_t controlOf (const std::string& field)
    {
        const int32_t found = net.control (field);
        if (found >= 0)
            return found;
        net.controls.push_back (lower (field));
        net.controlDefaults.push_back (0.5);
        return int32_t (net.controls.size() - 1);
    }

    // n counts the element name or directive as well: need (f, 4, text) makes f[0] to f[3] valid.
    // It must come before those fields are read.
    static void need (const std::vector<std::string>& f, size_t n, const std::string& text)
    {
        if (f.size() < n)
            fail ("too few fields: " + text);
    }

    // A B element, written or generated, must be the only one of its name:
    // its model is stored under that name.
    void claimB (const std::string& name, const std::string& text)
    {
        // Written and generated names meet in this one set: an op-amp X1 with saturation generates
        // bx1_out, so a written B element of that name is refused whichever comes first.
        if (! bNames.insert (name).second)
            fail ("duplicate B element " + name + ": " + text);
    }

    //--------------------------------------------------------------------------
    void directive (const std::string& head, const std::vector<std::string>& f, const std::string& text)
    {
        // The .param lines were already used up by parse before this pass. A .end line does not
        // stop the reading; lines below it are still taken.
        if (head == ".param" || head == ".part" || head == ".end")
            return;
        if (head == ".model")
        {
            need (f, 3, text);
            modelCard (f, text);
        }
        else if (head == ".control")
        {
            need (f, 3, text);
            const double value = number (f[2], text);
            // controlOf adds the default's entry along with the control, so the index is valid
            // even when this line is the first to name it. A later .control for the same name
            // replaces the value.
            net.controlDefaults[size_t (controlOf (f[1]))] = value;
        }
        else if (head == ".input")
        {
            need (f, 2, text);
            inputOf (f[1]);
        }
        else if (head == ".output")
        {
            need (f, 3, text);
            Netlist::Output out;
            out.name = lower (f[1]);
            out.node = nodeOf (f[2]);
            if (f.size() >= 4)
                out.ref = nodeOf (f[3]);
            net.outputs.push_back (out);
        }
        else
            fail ("unknown directive: " + text);
    }

    // Fills a model from a .model card: the type sets the kind, the kind sets the default
    // threshold, then the parameters are applied and checked. Parameter names outside the list are
    // passed over, unlike in behavioural, but their values must still be finite numbers.
    void modelCard (const std::vector<std::string>& f, const std::string& text)
    {
        using Model = Netlist::Model;
        const std::string type = lower (f[2]);
        Model m;
        if (type == "d") m.kind = Model::D;
        else if (type == "npn") m.kind = Model::NPN;
        else if (type == "pnp") m.kind = Model::PNP;
        else if (type == "njf") m.kind = Model::NJF;
        else if (type == "pjf") m.kind = Model::PJF;
        else if (type == "nmos") m.kind = Model::NMOS;
        else if (type == "pmos") m.kind = Model::PMOS;
        else fail ("unknown model type: " + text);

        const bool mos = m.kind == Model::NMOS || m.kind == Model::PMOS;
        // Set before the parameters are read, so that a VTO on the card wins over the default for
        // its kind.
        m.VTO = mos ? 0.0 : -2.0;

        for (size_t i = 3; i < f.size(); ++i)
        {
            const size_t eq = f[i].find ('=');
            if (eq == std::string::npos)
                fail ("bad model parameter: " + text);
            const double value = number (f[i].substr (eq + 1), text);
            const std::string name = lower (f[i].substr (0, eq));
            if (name == "is") m.IS = value;
            else if (name == "n") m.N = value;
            else if (name == "rs") m.RS = value;
            else if (name == "bf") m.BF = value;
            else if (name == "br") m.BR = value;
            else if (name == "nf") m.NF = value;
            else if (name == "nr") m.NR = value;
            else if (name == "va" || name == "vaf") m.VAF = value;
            else if (name == "ise") m.ISE = value;
            else if (name == "ne") m.NE = value;
            else if (name == "isc") m.ISC = value;
            else if (name == "nc") m.NC = value;
            else if (name == "vto") m.VTO = value;
            else if (name == "beta") m.BETA = value;
            else if (name == "lambda") m.LAMBDA = value;
            else if (name == "kp") m.KP = value;
            else if (name == "w") m.W = value;
            else if (name == "l") m.L = value;
            else if (name == "level")
            {
                if (value != 1)
                    fail ("only level-1 MOSFETs: " + text);
            }
        }

        if (mos)
        {
            if (! (m.KP > 0) || ! (m.W > 0) || ! (m.L > 0))
                fail ("KP, W and L must be positive: " + text);
            // For a MOSFET this replaces any BETA written on the card. With KP=20u, W=10u and L=5u
            // it is 2e-5 * 0.5 * 2 = 2e-5.
            m.BETA = m.KP * 0.5 * m.W / m.L;
        }
        // The junction equations divide by these and take the logarithm of IS.
        if ((m.kind == Model::D || m.kind == Model::NJF || m.kind == Model::PJF) && (! (m.IS > 0) || ! (m.N > 0)))
            fail ("IS and N must be positive: " + text);
        if ((m.kind == Model::NPN || m.kind == Model::PNP)
            && (! (m.IS > 0) || ! (m.NF > 0) || ! (m.NR > 0) || ! (m.NE > 0) || ! (m.NC > 0) || ! (m.BF > 0) || ! (m.BR > 0)))
            fail ("IS, NF, NR, NE, NC, BF and BR must be positive: " + text);

        const std::string name = lower (f[1]);
        // Generated models are stored as '#' plus the name of their B element. Keeping that prefix
        // away from cards means neither can overwrite the other.
        if (name[0] == '#')
            fail ("model names beginning with # are reserved: " + text);
        // A second card of the same name replaces the first, also for elements read before it,
        // since they keep only the name.
        net.models[name] = m;
    }

    //--------------------------------------------------------------------------
    void element (const std::vector<std::string>& f, const std::string& text)
    {
        Netlist::Element e;
        e.kind = upperChar (f[0][0]);
        e.name = lower (f[0]);

        switch (e.kind)
        {
            case 'R':
            case 'C':
                need (f, 4, text);
                // The entries of a braced list are evaluated from left to right, so new nodes are
                // numbered in the order they are written.
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]) };
                e.value = number (f[3], text);
                if (! (e.value > 0))
                    fail ("value must be positive: " + text);
                // Adds the extra branches to the netlist before the capacitor itself, which is
                // still the local e. Their push_back calls may move the element array without
                // disturbing it.
                if (e.kind == 'C')
                    capacitorOptions (e, f, text);
                break;

            case 'D':
                need (f, 4, text);
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]) };
                e.model = lower (f[3]);
                break;

            case 'E':
                need (f, 6, text);
                // The driven pair comes first, then the pair whose voltage is amplified, the order
                // opamp also uses for its E elements.
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]), nodeOf (f[3]), nodeOf (f[4]) };
                e.value = number (f[5], text);
                break;

            case 'V':
            case 'I':
            {
                need (f, 4, text);
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]) };
                // Accepts "input name", "dc 9" and plain "9". A "dc" without a value falls through
                // to the last branch and fails there, as it is not a number.
                const std::string source = lower (f[3]);
                if (source == "input")
                {
                    need (f, 5, text);
                    e.input = inputOf (f[4]);
                }
                else if (source == "dc" && f.size() >= 5)
                    e.value = number (f[4], text);
                else
                    e.value = number (f[3], text);
                break;
            }

            case 'J':
            case 'M':
            case 'Q':
                need (f, 5, text);
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]), nodeOf (f[3]) };
                e.model = lower (f[4]);
                break;

            case 'P':
                need (f, 6, text);
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]), nodeOf (f[3]) };
                e.value = number (f[4], text);
                e.control = controlOf (f[5]);
                if (f.size() >= 7)
                {
                    // 'a' gives the taper directly and 'c' counts it from the other end: "a0.15"
                    // is 0.15 and "c0.15" is 0.85. A letter without a number fails in number.
                    const std::string taper = lower (f[6]);
                    if (taper == "lin" || taper == "b")
                        e.taper = 0.5;
                    else if (taper[0] == 'a')
                        e.taper = number (taper.substr (1), text);
                    else if (taper[0] == 'c')
                        e.taper = 1 - number (taper.substr (1), text);
                    else
                        fail ("unknown taper: " + text);
                }
                break;

            case 'S':
            {
                need (f, 4, text);
                e.nodes = { nodeOf (f[1]), nodeOf (f[2]) };
                std::string control = f[3];
                // The mark is removed before the lookup, so "!mute" and "mute" share one control
                // and only the switch remembers the inversion.
                if (control[0] == '!')
                {
                    e.invert = true;
                    control.erase (0, 1);
                }
                e.control = controlOf (control);
                if (f.size() >= 5)
                    e.ron = number (f[4], text);
                if (f.size() >= 6)
                    e.roff = number (f[5], text);
                // The switch is stamped as a conductance, 1/ron or 1/roff.
                if (! (e.ron > 0) || ! (e.roff > 0))
                    fail ("switch resistances must be positive: " + text);
                break;
            }

            // B and X store their elements themselves and may move e away, so these cases return;
            // a break would push the emptied element again below.
            case 'B':
                behavioural (e, f, text);
                return;

            case 'X':
                opamp (e, f, text);
                return;

            default:
                fail ("unknown element: " + text);
        }
        net.elements.push_back (std::move (e));
    }

    void capacitorOptions (const Netlist::Element& cap, const std::vector<std::string>& f, const std::string& text)
    {
        for (size_t i = 4; i < f.size(); ++i)
        {
            // An option without '=' gets the value 0, and da and leak both do nothing at 0 or
            // below. An unknown option fails whatever its value.
            const size_t eq = f[i].find ('=');
            const std::string option = lower (f[i].substr (0, eq));
            const double value = eq == std::string::npos ? 0.0 : number (f[i].substr (eq + 1), text);
            if (option == "da")
            {
                if (! (value > 0))
                    continue;
                // Dielectric absorption: four RC branches of 10 ms to 10 s.
                const double cd = cap.value * value * 0.25;
                // The four branch capacitors together make da times the main one, and each
                // resistor is its time constant divided by cd. For 1 uF with da=0.02, cd is 5e-9 F
                // and the resistors run from 2 megohms to 2000 megohms. Each branch costs one node
                // of the limit.
                const double taus[4] = { 0.01, 0.1, 1, 10 };
                for (int k = 0; k < 4; ++k)
                {
                    const std::string nodeName = cap.name + "#da" + std::to_string (k);
                    const int32_t branch = nodeOf (nodeName);

                    Netlist::Element r;
                    r.kind = 'R';
                    r.name = "r" + nodeName;
                    r.nodes = { cap.nodes[0], branch };
                    r.value = taus[k] / cd;
                    net.elements.push_back (std::move (r));

                    Netlist::Element c;
                    c.kind = 'C';
                    c.name = "c" + nodeName;
                    c.nodes = { branch, cap.nodes[1] };
                    c.value = cd;
                    net.elements.push_back (std::move (c));
                }
            }
            else if (option == "leak")
            {
                if (! (value > 0))
                    continue;
                // leak is a resistance in ohms, placed straight across the capacitor, so it needs
                // no new node.
                Netlist::Element r;
                r.kind = 'R';
                r.name = "r" + cap.name + "#leak";
                r.nodes = cap.nodes;
                r.value = value;
                net.elements.push_back (std::move (r));
            }
            else
                fail ("unknown capacitor option " + f[i] + ": " + text);
        }
    }

    void behavioural (Netlist::Element& e, const std::vector<std::string>& f, const std::string& text)
    {
        using Model = Netlist::Model;
        Model m;
        size_t nodeCount = 0, firstKeyword = 0;
        // The position of the keyword tells how many nodes precede it: five for an OTA, four for a
        // comparator. IS starts from a value for that kind, and the parameters read afterwards may
        // replace it.
        if (f.size() >= 7 && lower (f[6]) == "ota")
        {
            m.kind = Model::OTA;
            m.IS = 5e-16;
            nodeCount = 5;
            firstKeyword = 7;
        }
        else if (f.size() >= 6 && lower (f[5]) == "comparator")
        {
            m.kind = Model::CMP;
            m.IS = 1e-14;
            nodeCount = 4;
            firstKeyword = 6;
        }
        else
            fail ("B elements are ota or comparator: " + text);

        for (size_t i = 1; i <= nodeCount; ++i)
            e.nodes.push_back (nodeOf (f[i]));

        for (size_t i = firstKeyword; i < f.size(); ++i)
        {
            const size_t eq = f[i].find ('=');
            if (eq == std::string::npos)
                fail ("bad parameter: " + text);
            const double value = number (f[i].substr (eq + 1), text);
            const std::string name = lower (f[i].substr (0, eq));
            if (name == "is") m.IS = value;
            else if (name == "rs") m.RS = value;
            else if (name == "gm") m.GM = value;
            else if (name == "vg") m.VG = value;
            else if (name == "isink") m.ISINK = value;
            else if (name == "vsat") m.VSAT = value;
            else if (name == "vcm") m.VCM = value;
            else if (name == "vos") m.VOS = value;
            else fail ("unknown parameter " + name + ": " + text);
        }
        // The comparator's logistic is scaled by VG and its output by VSAT.
        if (m.kind == Model::CMP && (! (m.VG > 0) || ! (m.VSAT > 0)))
            fail ("VG and VSAT must be positive: " + text);
        // The OTA's critical voltage divides by IS.
        if (m.kind == Model::OTA && ! (m.IS > 0))
            fail ("IS must be positive: " + text);

        // The name is claimed before the model is stored, so that a duplicate cannot overwrite the
        // first element's model.
        claimB (e.name, text);
        e.model = "#" + e.name;
        net.models[e.model] = m;
        net.elements.push_back (std::move (e));
    }

    // The fields after "opamp" are gain-bandwidth, gain, saturation and slew rate, each needing
    // those before it. With none the X element is kept as it is. Otherwise it is replaced by an
    // input stage, a pole resistor or slew limiter, a pole capacitor and an output stage, and the
    // X itself is not stored.
    void opamp (Netlist::Element& e, const std::vector<std::string>& f, const std::string& text)
    {
        using Model = Netlist::Model;
        need (f, 5, text);
        if (lower (f[4]) != "opamp")
            fail ("only op-amps (X ... opamp [gbw [gain]]): " + text);
        // Two op-amps of one name would share the inner nodes x#a and x#b and so be wired
        // together.
        if (! xNames.insert (e.name).second)
            fail ("duplicate op-amp " + e.name + ": " + text);

        e.nodes = { nodeOf (f[1]), nodeOf (f[2]), nodeOf (f[3]) };
        if (f.size() == 5)
        {
            net.elements.push_back (std::move (e));
            return;
        }

        const std::string& x = e.name;
        const int32_t in = e.nodes[0], inMinus = e.nodes[1], out = e.nodes[2];
        const double gbw = number (f[5], text);
        const double gain = f.size() >= 7 ? number (f[6], text) : 1e5;
        // Chosen so that the 1000 ohm pole times the gain gives the gain-bandwidth: 1e6 Hz with
        // gain 1e5 needs 15.9 uF, a corner at 10 Hz, and 10 Hz * 1e5 is 1e6 Hz. A zero gbw makes
        // this infinite or NaN, which the test below refuses.
        const double poleCap = gain / (gbw * 6.28318530717958 * 1000);
        // The pole capacitor is gain / gbw, and the slew limit divides by the gain.
        if (! (gbw > 0) || ! (gain > 0) || ! std::isfinite (gbw) || ! std::isfinite (gain)
            || ! (poleCap > 0) || ! std::isfinite (poleCap))
            fail ("op-amp gain-bandwidth and gain must be positive and finite: " + text);

        const int32_t a = nodeOf (x + "#a");
        const int32_t b = nodeOf (x + "#b");

        // A source of gain 1 puts the input difference on node a, so the pole draws its current
        // from this source and not from the circuit at the inputs.
        Netlist::Element input;
        input.kind = 'E';
        input.name = "e" + x + "_in";
        input.nodes = { a, 0, in, inMinus };
        input.value = 1;

        Netlist::Element pole;
        pole.nodes = { a, b };
        pole.value = 1000;
        const double slew = f.size() >= 9 ? number (f[8], text) : 0.0;
        if (slew > 0)
        {
            Model m;
            m.kind = Model::SLEW;
            // The slew rate is in volts per microsecond at the output. Node b moves gain times
            // more slowly, so the capacitor current is limited to C * slew * 1e6 / gain: 15.9 uF,
            // 13 V/us and gain 1e5 give about 2.07 mA.
            m.IS = (poleCap * slew * 1e6) / gain;
            // Near zero, IS * tanh (GM v / IS) has the slope GM, so for small signals the limiter
            // acts as the 1000 ohm resistor it replaces and the pole stays where it was.
            m.GM = 1.0 / 1000;
            // The limiter's current is tanh (GM v / IS) scaled by IS.
            if (! (m.IS > 0) || ! std::isfinite (m.IS))
                fail ("op-amp slew rate out of range: " + text);
            pole.kind = 'B';
            pole.name = "b" + x + "_slew";
            pole.model = "#" + pole.name;
            claimB (pole.name, text);
            net.models[pole.model] = m;
        }
        else
        {
            pole.kind = 'R';
            pole.name = "r" + x + "_pole";
        }

        Netlist::Element cap;
        cap.kind = 'C';
        cap.name = "c" + x + "_pole";
        cap.nodes = { b, 0 };
        cap.value = poleCap;

        Netlist::Element stage;
        if (f.size() < 8)
        {
            stage.kind = 'E';
            stage.name = "e" + x + "_out";
            stage.nodes = { out, 0, b, 0 };
            stage.value = gain;
        }
        else
        {
            const double sat = number (f[7], text);
            // Below 1.5 V the limiter's knee turns negative and its curve folds back.
            if (! (sat >= 1.5))
                fail ("op-amp saturation must be at least 1.5 V: " + text);
            Model m;
            m.kind = Model::LIM;
            // For the limiter GM carries the voltage gain. Its nodes are input then output, the
            // reverse of the E element in the other branch.
            m.GM = gain;
            m.VSAT = sat;
            stage.kind = 'B';
            stage.name = "b" + x + "_out";
            stage.nodes = { b, out };
            stage.model = "#" + stage.name;
            claimB (stage.name, text);
            net.models[stage.model] = m;
        }

        net.elements.push_back (std::move (input));
        net.elements.push_back (std::move (pole));
        net.elements.push_back (std::move (cap));
        net.elements.push_back (std::move (stage));
    }
};

} // namespace

// Works in passes: join the lines, collect the parameters, substitute them, read the records, then
// check what can only be judged once everything is read.
Netlist Netlist::parse (const std::string& text, const std::map<std::string, double>& overrides)
{
    std::vector<std::string> lines = logicalLines (text);

    // Parameters: every .param line first, so a name may be used above its definition.
    std::map<std::string, double> params;
    for (const auto& line : lines)
    {
        const auto f = split (line);
        if (f.empty() || lower (f[0]) != ".param")
            continue;
        for (size_t i = 1; i < f.size(); ++i)
        {
            const size_t eq = f[i].find ('=');
            if (eq == std::string::npos)
                fail ("bad .param: " + line);
            const std::string name = lower (f[i].substr (0, eq));
            // Substitution has not happened yet, so a value must be a plain number: ".param b={a}"
            // fails here. A repeated name keeps its last value.
            params[name] = parseValue (f[i].substr (eq + 1));
        }
    }
    // Applied after the text's own definitions so that they win. An override may also supply a
    // name the text uses but does not define.
    for (const auto& [name, value] : overrides)
        params[lower (name)] = value;

    // Textual substitution of {name}.
    for (auto& line : lines)
    {
        // Each round replaces one pair of braces by a number, which contains no brace, so the
        // search from the start of the line comes to an end. With r = 4.7, "{r}k" becomes "4.7k"
        // and reads as 4700.
        for (size_t open = line.find ('{'); open != std::string::npos; open = line.find ('{'))
        {
            const size_t close = line.find ('}', open);
            if (close == std::string::npos)
                fail ("unclosed {: " + line);
            const std::string name = lower (line.substr (open + 1, close - open - 1));
            const auto found = params.find (name);
            if (found == params.end())
                fail ("no parameter " + name + ": " + line);
            line.replace (open, close - open + 1, formatValue (found->second));
        }
    }

    Reader reader;
    for (const auto& line : lines)
        reader.line (line);
    reader.checkModels();
    reader.checkValues();
    // net is a member of reader, not a local variable, so without the move the whole netlist would
    // be copied.
    return std::move (reader.net);
}

} // namespace do909::circuit
