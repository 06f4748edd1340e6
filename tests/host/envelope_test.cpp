// The saved-state envelope: its bytes checked by a decoder written here from
// the binary layout (not through JUCE), the four ways a loaded envelope is
// applied, and corrupt or truncated envelopes refused without harm.
#include "support/fake_machine.h"

#include "host/ZorvaProcessor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Property
{
    std::string name;
    int type = 0;          // the value's type byte
    Bytes payload;         // the bytes after the type byte
};

struct Tree
{
    std::string type;
    std::vector<Property> properties;
    int children = -1;
    size_t length = 0;     // bytes used
};

// A compressed integer: a count byte (bit 7: negative), then the magnitude,
// least significant byte first.
std::optional<long long> readCompressed (const Bytes& b, size_t& at)
{
    if (at >= b.size())
        return std::nullopt;
    const int count = b[at] & 0x7f;
    const bool negative = (b[at] & 0x80) != 0;
    ++at;
    if (at + (size_t) count > b.size())
        return std::nullopt;
    long long v = 0;
    for (int i = 0; i < count; ++i)
        v |= (long long) b[at + (size_t) i] << (8 * i);
    at += (size_t) count;
    return negative ? -v : v;
}

std::optional<std::string> readText (const Bytes& b, size_t& at)
{
    std::string s;
    while (at < b.size() && b[at] != 0)
        s += (char) b[at++];
    if (at >= b.size())
        return std::nullopt;
    ++at;
    return s;
}

std::optional<Tree> decode (const Bytes& b)
{
    Tree tree;
    size_t at = 0;
    auto type = readText (b, at);
    auto count = readCompressed (b, at);
    if (! type || ! count)
        return std::nullopt;
    tree.type = *type;
    for (long long i = 0; i < *count; ++i)
    {
        auto name = readText (b, at);
        auto size = readCompressed (b, at);
        if (! name || ! size || *size < 1 || at + (size_t) *size > b.size())
            return std::nullopt;
        Property p { *name, b[at], Bytes (b.begin() + (long) at + 1, b.begin() + (long) (at + (size_t) *size)) };
        at += (size_t) *size;
        tree.properties.push_back (p);
    }
    auto children = readCompressed (b, at);
    if (! children)
        return std::nullopt;
    tree.children = (int) *children;
    tree.length = at;
    return tree;
}

void putCompressed (Bytes& b, long long v)
{
    Bytes magnitude;
    for (unsigned long long m = (unsigned long long) (v < 0 ? -v : v); m != 0; m >>= 8)
        magnitude.push_back ((std::uint8_t) (m & 0xff));
    b.push_back ((std::uint8_t) (magnitude.size() | (v < 0 ? 0x80 : 0)));
    b.insert (b.end(), magnitude.begin(), magnitude.end());
}

void putText (Bytes& b, const std::string& s)
{
    b.insert (b.end(), s.begin(), s.end());
    b.push_back (0);
}

// An envelope written by hand from the layout.
struct Writer
{
    Bytes bytes;
    explicit Writer (const std::string& type, int count) { putText (bytes, type); putCompressed (bytes, count); }
    Writer& integer (const std::string& name, std::int32_t v)
    {
        putText (bytes, name);
        putCompressed (bytes, 5);
        bytes.push_back (1);
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) ((std::uint32_t) v >> (8 * i)));
        return *this;
    }
    Writer& text (const std::string& name, const std::string& v)
    {
        putText (bytes, name);
        putCompressed (bytes, (long long) v.size() + 2);
        bytes.push_back (5);
        putText (bytes, v);
        return *this;
    }
    Writer& binary (const std::string& name, const Bytes& v)
    {
        putText (bytes, name);
        putCompressed (bytes, (long long) v.size() + 1);
        bytes.push_back (8);
        bytes.insert (bytes.end(), v.begin(), v.end());
        return *this;
    }
    Bytes end() { auto b = bytes; b.push_back (0); return b; }
};

Bytes toBytes (const juce::MemoryBlock& m)
{
    auto* p = static_cast<const std::uint8_t*> (m.getData());
    return Bytes (p, p + m.getSize());
}

Bytes toBytes (const std::string& s) { return Bytes (s.begin(), s.end()); }

Bytes saved (ZorvaProcessor& p)
{
    juce::MemoryBlock block;
    block.append ("garbage that must go", 20);
    p.getStateInformation (block);
    return toBytes (block);
}

void load (ZorvaProcessor& p, const Bytes& b)
{
    p.setStateInformation (b.data(), (int) b.size());
}

struct EnvelopeTest : ::testing::Test
{
    fake::Record record, otherRecord;
    std::vector<zorva::MachineInfo> registry;
    std::unique_ptr<fake::RomFolder> roms;
    juce::MemoryBlock required = folders::randomBytes (64, 7);

    void SetUp() override
    {
        roms = std::make_unique<fake::RomFolder> (juce::StringArray { "do909", "other", "needy" });
        registry.push_back (fake::fakeInfo (record, "do909", {}, 4, {}, juce::MemoryBlock ("initial-state", 13)));
        registry.push_back (fake::fakeInfo (otherRecord, "other", {}, 2));
        registry.push_back (fake::fakeInfo (otherRecord, "needy", { fake::romSpec ("needed.bin", required, false) }));
    }
};

TEST_F (EnvelopeTest, BytesFollowTheLayoutAndRoundTripExactly)
{
    ZorvaProcessor p (registry);
    ASSERT_NE (p.machine, nullptr);
    const auto bytes = saved (p);

    const auto tree = decode (bytes);
    ASSERT_TRUE (tree.has_value());
    EXPECT_EQ (tree->length, bytes.size()) << "the block is cut to the envelope";
    EXPECT_EQ (tree->type, "ZORVA");
    EXPECT_EQ (tree->children, 0);
    ASSERT_EQ (tree->properties.size(), 4u);
    EXPECT_EQ (tree->properties[0].name, "version");
    EXPECT_EQ (tree->properties[0].type, 1);
    EXPECT_EQ (tree->properties[0].payload, (Bytes { 1, 0, 0, 0 }));
    EXPECT_EQ (tree->properties[1].name, "savedBy");
    EXPECT_EQ (tree->properties[1].type, 5);
    EXPECT_EQ (tree->properties[1].payload, toBytes (std::string ("0.2.2") + '\0'));
    EXPECT_EQ (tree->properties[2].name, "machine");
    EXPECT_EQ (tree->properties[2].payload, toBytes (std::string ("do909") + '\0'));
    EXPECT_EQ (tree->properties[3].name, "state");
    EXPECT_EQ (tree->properties[3].type, 8);
    EXPECT_EQ (tree->properties[3].payload, toBytes (std::string ("initial-state")));

    // "version" as the layout spells it.
    const Bytes version { 'v', 'e', 'r', 's', 'i', 'o', 'n', 0, 1, 5, 1, 1, 0, 0, 0 };
    EXPECT_NE (std::search (bytes.begin(), bytes.end(), version.begin(), version.end()), bytes.end());

    // The hand-written envelope of the same content is the same bytes.
    EXPECT_EQ (bytes, Writer ("ZORVA", 4).integer ("version", 1).text ("savedBy", "0.2.2")
                          .text ("machine", "do909").binary ("state", toBytes (std::string ("initial-state"))).end());

    // Save, load into a second instance, save again: identical.
    ZorvaProcessor q (registry);
    load (q, bytes);
    EXPECT_EQ (saved (q), bytes);
}

TEST_F (EnvelopeTest, WithoutAMachineOnlyVersionAndSavedBy)
{
    std::vector<zorva::MachineInfo> empty;
    ZorvaProcessor p (empty);
    const auto tree = decode (saved (p));
    ASSERT_TRUE (tree.has_value());
    ASSERT_EQ (tree->properties.size(), 2u);
    EXPECT_EQ (tree->properties[0].name, "version");
    EXPECT_EQ (tree->properties[1].name, "savedBy");
}

TEST_F (EnvelopeTest, StateForTheInstalledMachineGoesToIt)
{
    ZorvaProcessor p (registry);
    auto* first = p.machine.get();
    const Bytes state { 0, 1, 2, 250, 0, 9 };
    load (p, Writer ("ZORVA", 4).integer ("version", 7).text ("savedBy", "9.9").text ("machine", "do909")
                 .binary ("state", state).end());
    EXPECT_EQ (p.machine.get(), first) << "nothing is installed";
    EXPECT_TRUE (p.retired.empty());
    ASSERT_EQ (record.statesGiven.size(), 1u);
    EXPECT_EQ (toBytes (record.statesGiven[0]), state);

    // "machine" without "state": the machine gets an empty state.
    load (p, Writer ("ZORVA", 1).text ("machine", "do909").end());
    ASSERT_EQ (record.statesGiven.size(), 2u);
    EXPECT_EQ (record.statesGiven[1].getSize(), 0u);

    // Another type, or no machine named: ignored.
    load (p, Writer ("DO909", 2).text ("machine", "do909").binary ("state", state).end());
    load (p, Writer ("ZORVA", 1).integer ("version", 1).end());
    EXPECT_EQ (record.statesGiven.size(), 2u);
}

TEST_F (EnvelopeTest, AnotherBuildableMachineIsBuiltGivenItsStateAndInstalled)
{
    ZorvaProcessor p (registry);
    const Bytes state { 'o', 't', 'h' };
    load (p, Writer ("ZORVA", 2).text ("machine", "other").binary ("state", state).end());
    ASSERT_NE (p.info, nullptr);
    EXPECT_EQ (p.info->id, "other");
    ASSERT_EQ (otherRecord.statesGiven.size(), 1u);
    EXPECT_EQ (toBytes (otherRecord.statesGiven[0]), state);
    EXPECT_EQ (p.retired.size(), 1u);
    EXPECT_EQ (decode (saved (p))->properties[3].payload, state);
}

TEST_F (EnvelopeTest, AnUnbuildableMachineIsKeptPendingAndSavedBackUnchanged)
{
    // No default machine: nothing installed.
    std::vector<zorva::MachineInfo> list { registry[1], registry[2] };
    ZorvaProcessor p (list);
    ASSERT_EQ (p.machine, nullptr);

    int changes = 0;
    struct Counter final : juce::ChangeListener
    {
        int& n;
        explicit Counter (int& c) : n (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++n; }
    } counter (changes);
    p.addChangeListener (&counter);

    const Bytes state { 1, 2, 3, 0, 4 };
    const auto unknown = Writer ("ZORVA", 4).integer ("version", 1).text ("savedBy", "0.2.2")
                             .text ("machine", "tr808").binary ("state", state).end();
    load (p, unknown);
    EXPECT_EQ (p.pendingId, "tr808");
    EXPECT_EQ (toBytes (p.pendingState), state);
    fake::pumpUntil ([&] { return changes > 0; }, 1000);
    EXPECT_GE (changes, 1);
    EXPECT_EQ (saved (p), unknown) << "a pending state survives a save";

    // A registered machine whose required ROM is missing is pending too,
    // and replaces the older pending pair.
    load (p, Writer ("ZORVA", 2).text ("machine", "needy").binary ("state", { 9 }).end());
    EXPECT_EQ (p.pendingId, "needy");
    EXPECT_EQ (toBytes (p.pendingState), (Bytes { 9 }));

    // A buildable machine's envelope installs it and clears the pending pair.
    load (p, Writer ("ZORVA", 2).text ("machine", "other").binary ("state", state).end());
    ASSERT_NE (p.machine, nullptr);
    EXPECT_TRUE (p.pendingId.isEmpty());
    EXPECT_EQ (p.pendingState.getSize(), 0u);
    p.removeChangeListener (&counter);
}

TEST_F (EnvelopeTest, AnUnbuildableMachineWhileOneRunsChangesNothing)
{
    ZorvaProcessor p (registry);
    const auto before = saved (p);
    load (p, Writer ("ZORVA", 2).text ("machine", "tr808").binary ("state", { 1 }).end());
    load (p, Writer ("ZORVA", 2).text ("machine", "needy").binary ("state", { 1 }).end());
    EXPECT_EQ (p.info->id, "do909");
    EXPECT_TRUE (p.pendingId.isEmpty());
    EXPECT_TRUE (record.statesGiven.empty());
    EXPECT_EQ (saved (p), before);
}

TEST_F (EnvelopeTest, CorruptAndTruncatedEnvelopesAreRefused)
{
    std::vector<zorva::MachineInfo> list { registry[1] };
    ZorvaProcessor p (list);   // nothing installed, so any accepted envelope would leave a trace
    const auto good = Writer ("ZORVA", 4).integer ("version", 1).text ("savedBy", "0.2.2")
                          .text ("machine", "tr808").binary ("state", toBytes (std::string (300, 'x'))).end();

    for (size_t n = 0; n < good.size(); ++n)
    {
        Bytes prefix (good.begin(), good.begin() + (long) n);
        p.setStateInformation (prefix.empty() ? nullptr : prefix.data(), (int) n);
        ASSERT_TRUE (p.pendingId.isEmpty()) << "prefix of " << n << " bytes was accepted";
    }

    auto withCount = [] (std::initializer_list<std::uint8_t> count)
    {
        Bytes b;
        putText (b, "ZORVA");
        b.insert (b.end(), count);
        putText (b, "machine");
        return b;
    };
    std::vector<Bytes> absurd {
        withCount ({ 4, 0xff, 0xff, 0xff, 0x7f }),          // 2^31-1 properties
        withCount ({ 0x84, 0xff, 0xff, 0xff, 0x7f }),       // a negative count
        withCount ({ 9, 1, 2, 3, 4, 5, 6, 7, 8, 9 }),        // a count byte beyond four bytes
    };
    {
        // A value claiming 2 GB.
        Bytes b;
        putText (b, "ZORVA");
        putCompressed (b, 1);
        putText (b, "machine");
        b.insert (b.end(), { 4, 0xff, 0xff, 0xff, 0x7f, 5, 'x', 0 });
        absurd.push_back (b);
    }
    {
        // Children nested far deeper than any tree of ours, and an absurd child count.
        Bytes b = Writer ("ZORVA", 1).text ("machine", "tr808").bytes;
        for (int i = 0; i < 5000; ++i) { b.push_back (1); putText (b, "C"); b.push_back (0); }
        absurd.push_back (b);
        Bytes c = Writer ("ZORVA", 1).text ("machine", "tr808").bytes;
        c.insert (c.end(), { 4, 0xff, 0xff, 0xff, 0x7f });
        absurd.push_back (c);
    }
    {
        // A child tree without a type, and a nameless property, each beside a
        // valid "machine": refused whole, not read past.
        Bytes b = Writer ("ZORVA", 1).text ("machine", "tr808").bytes;
        b.insert (b.end(), { 1, 1, 0, 0, 0 });   // one child: type "", no properties, no children
        absurd.push_back (b);
        absurd.push_back (Writer ("ZORVA", 2).text ("", "x").text ("machine", "tr808").end());
    }
    absurd.push_back (Writer ("", 1).text ("machine", "tr808").end());                 // no type

    // Refused at once: none of these may make the reader allocate or loop by
    // what it claims (a hang here ends at the test's time limit).
    for (const auto& b : absurd)
    {
        load (p, b);
        EXPECT_TRUE (p.pendingId.isEmpty());
    }

    // The whole envelope is accepted, also with bytes after it.
    auto padded = good;
    padded.push_back (0x55);
    load (p, padded);
    EXPECT_EQ (p.pendingId, "tr808");
}

// Slots with no machine parameter behind them: the machine above has 4
// parameters, so slots 5 to 128 keep their own values.
TEST_F (EnvelopeTest, SlotsWithoutAMachineParameterAreSavedAndRestored)
{
    ZorvaProcessor p (registry);
    const auto untouched = saved (p);
    ASSERT_EQ (decode (untouched)->properties.size(), 4u) << "no slot off its default: no extra property";

    // Every slot a distinct value; slots 1 to 4 reach the machine's parameters.
    for (int n = 1; n <= 128; ++n)
        p.slots[(size_t) n - 1]->setValue ((float) n / 256.0f);
    const auto bytes = saved (p);
    const auto tree = decode (bytes);
    ASSERT_TRUE (tree.has_value());
    ASSERT_EQ (tree->properties.size(), 5u);
    EXPECT_EQ (tree->properties[4].name, "slots");
    EXPECT_EQ (tree->properties[4].type, 8);
    ASSERT_EQ (tree->properties[4].payload.size(), 124u * 5u);
    EXPECT_EQ (tree->properties[4].payload[0], 5) << "the first slot without a target";

    // A fresh instance reads every own value back; the others are the machine's.
    ZorvaProcessor q (registry);
    load (q, bytes);
    for (int n = 5; n <= 128; ++n)
        EXPECT_EQ (q.slots[(size_t) n - 1]->getValue(), (float) n / 256.0f) << n;

    // Loading an envelope without them puts them back to their default.
    load (q, untouched);
    for (int n = 5; n <= 128; ++n)
        EXPECT_EQ (q.slots[(size_t) n - 1]->getValue(), 0.0f) << n;
    EXPECT_EQ (saved (q), untouched);

    // A malformed list is passed over as a whole; the rest of the envelope holds.
    const auto writer = [] (const Bytes& list) {
        return Writer ("ZORVA", 3).text ("machine", "do909").binary ("state", { 1 }).binary ("slots", list).end();
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), two = 2.0f, half = 0.5f;
    const auto record5 = [] (int n, float v) {
        Bytes b { (std::uint8_t) n, 0, 0, 0, 0 };
        std::memcpy (b.data() + 1, &v, 4);
        return b;
    };
    for (const auto& list : { Bytes { 5, 0, 0 }, record5 (0, half), record5 (129, half), record5 (7, nan), record5 (7, two) })
    {
        q.slots[6]->setValue (0.25f);
        load (q, writer (list));
        EXPECT_EQ (q.slots[6]->getValue(), 0.0f);
    }
    load (q, writer (record5 (7, half)));
    EXPECT_EQ (q.slots[6]->getValue(), 0.5f);
}

TEST_F (EnvelopeTest, PendingWithAnEmptyStateCopiesNothing)
{
    std::vector<zorva::MachineInfo> list { registry[1] };
    ZorvaProcessor p (list);
    ASSERT_EQ (p.machine, nullptr);
    // A pending machine without state bytes, then with, then without again.
    load (p, Writer ("ZORVA", 1).text ("machine", "tr808").end());
    EXPECT_EQ (p.pendingId, "tr808");
    EXPECT_EQ (p.pendingState.getSize(), 0u);
    load (p, Writer ("ZORVA", 2).text ("machine", "tr808").binary ("state", { 1, 2 }).end());
    EXPECT_EQ (p.pendingState.getSize(), 2u);
    load (p, Writer ("ZORVA", 2).text ("machine", "tr808").binary ("state", {}).end());
    EXPECT_EQ (p.pendingState.getSize(), 0u);
    EXPECT_EQ (decode (saved (p))->properties.size(), 4u);
}

TEST_F (EnvelopeTest, TheOneProgramHasAName)
{
    ZorvaProcessor p (registry);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
}

} // namespace
