// Cutting a unit's netlist text into partitions, each a netlist text of its own.
// A node that one partition drives and another reads crosses by name: the
// driver writes ".output @n n", the reader follows "Vpart_n n 0 input @n".
#include "circuit/netlist.h"
#include "circuit/netlist_text.h"

#include <map>
#include <set>
#include <stdexcept>

namespace do909::circuit {

namespace {

// The highest oversampling factor a partition may ask for.
constexpr long kMaxOver = 16;
// The loosest linear bound a partition may ask for, in multiples of the layer's.
constexpr long kMaxLinFactor = 1000;

using text::isSpace;
using text::lower;

std::vector<std::string> words (const std::string& line) { return text::runs (line, isSpace); }

// The integer a text starts with (optional sign, then digits); 0 without digits.
// Saturates instead of overflowing.
long leadingInteger (const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    // The sign is consumed together with the test, so a text such as "-x" goes on to find no
    // digits and yields 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long value = 0;
    // A value below 1000000 may take one more digit, so the result never exceeds 9999999 and fits
    // even a 32-bit long; later digits are passed over. Both callers' limits lie far lower, so an
    // overlong number is still seen as out of range.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < 1000000)
            value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

// The node fields of an element line, by its letter.
std::vector<std::string> nodeFields (const std::vector<std::string>& f)
{
    // Stays 0 for a letter the switch does not know, which gives such an element no nodes. The
    // name f[0] must not be empty.
    size_t count = 0;
    switch (lower (f[0].substr (0, 1))[0])
    {
        case 'b':
        {
            // Five node fields, or four as soon as any field of the line is the word comparator,
            // wherever it stands.
            count = 5;
            for (const auto& field : f)
                if (lower (field) == "comparator")
                    count = 4;
            break;
        }
        case 'c': case 'd': case 'i': case 'r': case 's': case 'v': count = 2; break;
        case 'e': count = 4; break;
        case 'j': case 'm': case 'p': case 'q': case 'x': count = 3; break;
        default: break;
    }
    std::vector<std::string> nodes;
    // Field 0 is the element's name. A line with too few fields gives fewer nodes rather than an
    // error.
    for (size_t i = 1; i <= count && i < f.size(); ++i)
        nodes.push_back (lower (f[i]));
    return nodes;
}

// One parsed .part line. Names are held in lower case, as the lookups by element and node name
// compare them exactly.
struct Part
{
    std::string name;
    std::vector<std::string> elements;
    std::vector<std::string> inputs;
    bool sleep = false;
    int over = 1;
    int linFactor = 1;
};

// Expects a non-empty name already in lower case.
bool isSource (const std::string& name) { return name[0] == 'v' || name[0] == 'i'; }

} // namespace

// Gives one netlist text per .part line, in the order of those lines, or an empty list when there
// are none. Malformed options, unknown element names and non-source elements left out of every
// .part throw std::runtime_error.
std::vector<Netlist::Partition> Netlist::partitions (const std::string& text)
{
    const std::vector<std::string> lines = logicalLines (text);
    // Runs parallel to lines: index l means the same line in both, and an output copies the text
    // of lines[l] while the decisions use fields[l].
    std::vector<std::vector<std::string>> fields;
    fields.reserve (lines.size());
    for (const auto& line : lines)
        fields.push_back (split (line));

    // The .part lines.
    std::vector<Part> parts;
    for (size_t l = 0; l < lines.size(); ++l)
    {
        const auto& f = fields[l];
        if (f.empty() || lower (f[0]) != ".part")
            continue;
        if (f.size() < 3)
            throw std::runtime_error ("bad .part: " + lines[l]);
        Part part;
        part.name = lower (f[1]);
        const auto w = words (lines[l]);
        for (size_t i = 2; i < w.size(); ++i)
        {
            const std::string word = lower (w[i]);
            if (word.rfind ("in=", 0) == 0)
            {
                size_t start = 3;
                // Empty pieces are skipped: "in=a,,b" gives a and b. With start equal to the size,
                // substr still yields an empty piece, and the next step past the end stops the
                // loop.
                while (start <= word.size())
                {
                    size_t comma = word.find (',', start);
                    if (comma == std::string::npos)
                        comma = word.size();
                    const std::string piece = word.substr (start, comma - start);
                    if (piece == "0" || piece == "gnd")
                        throw std::runtime_error ("ground cannot be a .part input: " + lines[l]);
                    if (! piece.empty())
                        part.inputs.push_back (piece);
                    start = comma + 1;
                }
            }
            else if (word == "sleep")
                part.sleep = true;
            else if (word.rfind ("over=", 0) == 0)
            {
                const long over = leadingInteger (word.substr (5));
                if (over > kMaxOver)
                    throw std::runtime_error ("over= is at most 16: " + lines[l]);
                // Zero, a negative number or a text without digits all mean no oversampling, a
                // factor of 1.
                part.over = over < 2 ? 1 : int (over);
            }
            else if (word.rfind ("lin=", 0) == 0)
            {
                const std::string value = word.substr (4);
                const long factor = leadingInteger (value);
                // Stricter than over=: the digit test also refuses "5x" and "+5", which
                // leadingInteger alone would read as 5. An empty value reads as 0 and fails the
                // lower bound.
                if (factor < 1 || factor > kMaxLinFactor || value.find_first_not_of ("0123456789") != std::string::npos)
                    throw std::runtime_error ("lin= is a whole number from 1 to 1000: " + lines[l]);
                part.linFactor = int (factor);
            }
            else
                part.elements.push_back (word);
        }
        parts.push_back (std::move (part));
    }
    if (parts.empty())
        return {};

    // The element lines, by name.
    std::vector<std::string> order;
    std::map<std::string, size_t> lineOf;
    for (size_t l = 0; l < lines.size(); ++l)
    {
        const auto& f = fields[l];
        if (f.empty() || f[0][0] == '.')
            continue;
        const std::string name = lower (f[0]);
        order.push_back (name);
        lineOf[name] = l;
    }

    std::set<std::string> listed;
    for (const auto& part : parts)
        listed.insert (part.elements.begin(), part.elements.end());
    // Sources may stay unlisted, because the copying below places them by the nodes they touch.
    for (const auto& name : order)
        if (! isSource (name) && listed.count (name) == 0)
            throw std::runtime_error ("element " + name + " is in no .part");

    // Node sets of every partition first: exports depend on the other partitions.
    std::vector<std::set<std::string>> nodeSets (parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
    {
        for (const auto& name : parts[p].elements)
        {
            const auto found = lineOf.find (name);
            // Any .part word that is not a known option was taken as an element name, so a
            // misspelled option ends up here too.
            if (found == lineOf.end())
                throw std::runtime_error (".part " + parts[p].name + ": no element " + name);
            for (auto& node : nodeFields (fields[found->second]))
                nodeSets[p].insert (std::move (node));
        }
    }

    std::vector<Partition> result;
    for (size_t p = 0; p < parts.size(); ++p)
    {
        const Part& part = parts[p];
        const std::set<std::string> elementSet (part.elements.begin(), part.elements.end());
        const std::set<std::string> inputSet (part.inputs.begin(), part.inputs.end());
        const auto& nodes = nodeSets[p];
        // A node listed as an input belongs to whoever drives it, even though elements of this
        // partition touch it.
        const auto inside = [&] (const std::string& node) { return nodes.count (node) != 0 && inputSet.count (node) == 0; };

        std::string out = "* partition " + part.name + "\n";
        for (size_t l = 0; l < lines.size(); ++l)
        {
            const auto& f = fields[l];
            if (f.empty())
                continue;
            const std::string head = lower (f[0]);
            bool copy = false;
            if (head == ".part")
                copy = false;
            else if (head == ".output")
            {
                copy = true;
                // Field 1 is the output's label, so the nodes start at field 2. One node from
                // outside is enough to keep the line out of this partition.
                for (size_t i = 2; i < f.size(); ++i)
                {
                    const std::string node = lower (f[i]);
                    if (node != "0" && ! inside (node))
                        copy = false;
                }
            }
            else if (head[0] == '.')
                copy = true;
            else if (elementSet.count (head) != 0)
                copy = true;
            else if (isSource (head))
            {
                // One inside node is enough, so a supply shared by two partitions is copied into
                // both. A source on an input node is not copied on that node's account, which
                // would put it in parallel with the Vpart_ source written below.
                for (const auto& node : nodeFields (f))
                    if (node != "0" && node != "gnd" && inside (node))
                        copy = true;
            }
            if (copy)
                out += lines[l] + "\n";
        }

        for (const auto& n : part.inputs)
            out += "Vpart_" + n + " " + n + " 0 input @" + n + "\n";

        // Keeps a node read by several partitions to a single line: if B and C both list n as an
        // input, A writes ".output @n n" once. A node that is an input here as well is not passed
        // on.
        std::set<std::string> exported;
        for (size_t q = 0; q < parts.size(); ++q)
        {
            if (q == p)
                continue;
            for (const auto& n : parts[q].inputs)
                if (nodes.count (n) != 0 && inputSet.count (n) == 0 && exported.insert (n).second)
                    out += ".output @" + n + " " + n + "\n";
        }

        result.push_back ({ part.name, std::move (out), part.sleep, part.over, part.linFactor });
    }
    return result;
}

} // namespace do909::circuit
