// The TR-909 machine state: the saved block read by an independent decoder,
// round trips, the blocks that are refused whole, the values made usable on
// the way in, what a load does to the power, and saving beside a running CPU.
#include "support/processor_fixture.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

juce::MemoryBlock saved (DO909Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Gives null when the block is not in JUCE's binary XML format. Callers dereference the result
// directly, so this is for blocks known to be good.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// A saved block with one change made to its XML.
template <typename Edit>
juce::MemoryBlock edited (DO909Processor& p, Edit edit)
{
    // The edit works on a fresh save, so p itself stays as it is, and encoding again through
    // blockOf writes a header whose length fits the changed text.
    auto xml = xmlOf (saved (p));
    edit (*xml);
    return blockOf (*xml);
}

void load (DO909Processor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// The pointer belongs to xml and lasts only as long as it does; null means that no child has this
// id.
juce::XmlElement* paramElement (juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// The i >> 8 term keeps the 256-byte pages apart, since i * 7 alone repeats every 256 bytes. With
// seed 1, byte 0 is 13, byte 1 is 20 and byte 256 is 14, so swapped pages would show.
std::array<uint8_t, 8192> pattern (int seed)
{
    std::array<uint8_t, 8192> ram;
    for (size_t i = 0; i < ram.size(); ++i)
        ram[i] = (uint8_t) ((i * 7 + (size_t) seed * 13 + (i >> 8)) & 0xff);
    return ram;
}

float value (DO909Processor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

void set (DO909Processor& p, const char* id, float v)
{
    auto* param = p.parameters.getParameter (id);
    // setValueNotifyingHost takes 0 to 1, so the value in the parameter's own range is converted
    // first.
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

// What the independent decoder reads from a block, or a void var when it refuses it.
juce::var decoded (const juce::MemoryBlock& block)
{
    // The file is deleted when this object goes out of scope, so it has to live until the decoder
    // has finished.
    juce::TemporaryFile file (".state");
    if (! file.getFile().replaceWithData (block.getData(), block.getSize()))
        return {};
    juce::ChildProcess python;
    if (! python.start (juce::StringArray { "python3", PULVEX_SOURCE_DIR "/tests/machine/support/decode_state.py",
                                            file.getFile().getFullPathName() }))
        return {};
    // The output is read before the wait, because a full pipe would hold up the decoder, and the
    // RAM in hex alone is 16384 characters.
    const auto out = python.readAllProcessOutput();
    python.waitForProcessToFinish (20000);
    if (python.getExitCode() != 0)
    {
        // A decoder that fails is reported here with its output. The other early returns give only
        // a void var, which the callers catch with isObject.
        ADD_FAILURE() << "decoder: " << out;
        return {};
    }
    return juce::JSON::parse (out);
}

} // namespace

//==============================================================================
TEST (State, ASavedBlockReadsRightWithAnIndependentDecoder)
{
    auto p = fixture::processor();
    const auto fresh = decoded (saved (*p));
    ASSERT_TRUE (fresh.isObject());
    EXPECT_EQ (fresh["model"].toString(), "1");
    EXPECT_EQ (fresh["cables"].toString(), "");
    EXPECT_EQ (fresh["serial"].toString(), "426700");
    EXPECT_EQ (fresh["ram"].toString(), juce::String::toHexString (p->machine.ram.data(), 8192, 0))
        << "the RAM as the constructor left it";

    const auto ram = pattern (1);
    p->machine.ram = ram;
    p->cables[0] = true;
    p->cables[9] = true;
    set (*p, "bd_tune", 0.25f);
    set (*p, "sync", 1.0f);
    const auto found = decoded (saved (*p));
    ASSERT_TRUE (found.isObject());
    EXPECT_EQ (found["root"].toString(), "DO909");
    EXPECT_EQ (found["attributes"].toString(), juce::var (juce::StringArray { "model", "cables", "serial", "ram" }).toString());
    EXPECT_EQ (found["cables"].toString(), "BD,Ride");
    // Base64 turns 3 bytes into 4 characters and pads the last group: 8192 bytes make 2731 groups,
    // so 10924 characters.
    EXPECT_EQ ((int) found["ramChars"], 10924);
    EXPECT_EQ (found["ram"].toString(), juce::String::toHexString (ram.data(), (int) ram.size(), 0));

    const auto* params = found["params"].getArray();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->size(), 31);
    const auto& layout = p->getParameters();
    // The rows must come in the order of getParameters, each with the id and the value in the
    // parameter's own range, not the 0 to 1 one.
    for (int i = 0; i < 31; ++i)
    {
        const auto& row = (*params)[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (layout[i]);
        EXPECT_EQ (row[0].toString(), ranged->getParameterID()) << i;
        EXPECT_FLOAT_EQ ((float) (double) row[1], ranged->convertFrom0to1 (ranged->getValue())) << i;
    }
    // 0.25 is exact in binary, so plain equality holds even after the trip through text.
    EXPECT_EQ ((double) (*params)[0][1], 0.25);
    EXPECT_EQ ((double) (*params)[29][1], 1.0) << "sync as 1";
}

TEST (State, ARoundTripRestoresEverythingAndSavesTheSameBytes)
{
    auto a = fixture::processor();
    a->machine.ram = pattern (2);
    a->cables[3] = true;
    set (*a, "volume", 0.4f);
    set (*a, "tempo", 0.9f);
    // scale is a property of the state tree, set and read there and not through a parameter. 1.5
    // lies within the limits a load applies, so it must come back unchanged.
    a->parameters.state.setProperty ("scale", 1.5, nullptr);
    a->setSerial (415300);
    const auto block = saved (*a);

    auto b = fixture::processor();
    load (*b, block);
    EXPECT_TRUE (b->lastStateLoaded());
    EXPECT_EQ (b->machine.ram, pattern (2));
    EXPECT_EQ (b->serial, 415300);
    EXPECT_EQ (b->board.calibration.parts, do909::calibrationFor (415300).parts);
    // All ten cables are checked, so one plugged by mistake fails as well.
    for (size_t v = 0; v < 10; ++v)
        EXPECT_EQ (b->cables[v].load(), v == 3) << v;
    EXPECT_FLOAT_EQ (value (*b, "volume"), 0.4f);
    EXPECT_FLOAT_EQ (value (*b, "tempo"), 0.9f);
    EXPECT_EQ ((double) b->parameters.state.getProperty ("scale"), 1.5);
    // Comparing bytes also covers what is not checked one by one above, such as the order of the
    // attributes and the way numbers are written.
    EXPECT_EQ (saved (*b), block) << "saved again, byte for byte";
}

TEST (State, ARefusedBlockChangesNothingAndSaysSo)
{
    // other differs from p in its RAM, a parameter and a cable, so a block applied in part before
    // it was refused would alter the next save of p.
    auto other = fixture::processor();
    other->machine.ram = pattern (3);
    set (*other, "bd_level", 0.1f);
    other->cables[1] = true;

    auto p = fixture::processor();
    p->machine.ram = pattern (4);
    const auto before = saved (*p);
    const auto good = saved (*other);

    // Only the ram attribute is replaced, so a refusal can come from nothing else.
    const auto withRam = [&] (const juce::String& text) {
        return edited (*other, [&] (juce::XmlElement& x) { x.setAttribute ("ram", text); });
    };
    const auto ramOf = [] (size_t bytes) {
        juce::MemoryBlock ram (bytes, true);
        return juce::Base64::toBase64 (ram.getData(), ram.getSize());
    };
    // None of these tags is closed, so each one nests inside the one before it.
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";
    // Builds by hand the layout that copyXmlToBinary writes: a magic number, the length of the
    // text in bytes, the text, and a closing zero that the length leaves out. The default magic is
    // the one JUCE expects.
    const auto textBlock = [] (const juce::String& xml, juce::uint32 magic = 0x21324356) {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine());

    struct Case { const char* what; juce::MemoryBlock block; };
    // 8191, 8192 and 8193 bytes all encode to 10924 characters, so only the decoded size can tell
    // them apart. The Base64 case swaps two characters for !! and keeps the length. The byte 0xff
    // occurs in no valid UTF-8. The document type case cuts off the XML declaration, which may
    // only stand at the very start.
    const Case cases[] {
        { "no bytes", juce::MemoryBlock() },
        { "only a header", juce::MemoryBlock (good.getData(), 8) },
        { "another magic number", textBlock (goodText, 0x12345678) },
        { "a length of 0", [&] { auto b = good; static_cast<juce::uint32*> (b.getData())[1] = 0; return b; }() },
        { "text that is not XML", textBlock ("not xml at all <<") },
        { "a byte that is not UTF-8", [&] { auto b = good; static_cast<char*> (b.getData())[(size_t) b.getSize() - 12] = (char) 0xff; return b; }() },
        { "another root", edited (*other, [] (juce::XmlElement& x) { x.setTagName ("DO808"); }) },
        { "a RAM one byte short", withRam (ramOf (8191)) },
        { "a RAM one byte long", withRam (ramOf (8193)) },
        { "a RAM that is not Base64", withRam ("!!" + ramOf (8192).substring (2)) },
        { "XML nested past any state", textBlock ("<DO909>" + deep + "</DO909>") },
        { "a document type", textBlock ("<!DOCTYPE DO909 [<!ENTITY x \"y\">]>" + goodText.fromFirstOccurrenceOf ("?>", false, false)) },
    };
    // The cases share one p and before is taken only once, so a change that slipped through would
    // go on failing in later cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        load (*p, c.block);
        EXPECT_FALSE (p->lastStateLoaded());
        EXPECT_EQ (saved (*p), before);
    }
    // The unedited block loads on the same processor, which shows that the cases fail because of
    // their edits and that a refusal does not stop later loads.
    load (*p, good);
    EXPECT_TRUE (p->lastStateLoaded());
    EXPECT_EQ (p->machine.ram, pattern (3));
}

TEST (State, StoredValuesAreMadeUsable)
{
    auto p = fixture::processor();
    struct Case { const char* what; const char* id; const char* stored; float loaded; };
    const Case cases[] {
        { "nan takes the default", "bd_tune", "nan", 0.5f },
        { "infinity takes the default", "volume", "inf", 0.7f },
        { "a text takes the default", "tempo", "fast", 84.0f / 255.0f },
        { "above the range is clamped", "sd_level", "5", 1.0f },
        { "below the range is clamped", "sync", "-2", 0.0f },
        { "a value in range stays", "tm", "0.25", 0.25f },
    };
    // All six edits go into one block, so a bad value must neither refuse the load nor spoil the
    // values beside it.
    const auto block = edited (*p, [&] (juce::XmlElement& x) {
        for (const auto& c : cases)
            paramElement (x, c.id)->setAttribute ("value", c.stored);
    });
    // Moved after the block was made, so ending at 0.5 shows that the default was applied and the
    // old value was not simply kept.
    set (*p, "bd_tune", 0.9f);
    load (*p, block);
    ASSERT_TRUE (p->lastStateLoaded());
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (value (*p, c.id), c.loaded) << c.what;
    const auto controls = p->currentControls();
    const auto* field = &controls.bdTune;
    for (int i = 0; i < 28; ++i)
        EXPECT_TRUE (std::isfinite (field[i])) << i;

    struct Scale { const char* stored; double loaded; };
    // What is not a number gives 1, and the rest is held between 607/1215, about 0.4996, and 2:
    // 0.1 goes up, 100 comes down and 1.25 stays.
    for (const auto& s : { Scale { "nan", 1.0 }, Scale { "abc", 1.0 }, Scale { "100", 2.0 },
                           Scale { "0.1", 607.0 / 1215.0 }, Scale { "1.25", 1.25 } })
    {
        load (*p, edited (*p, [&] (juce::XmlElement& x) { x.setAttribute ("scale", s.stored); }));
        EXPECT_DOUBLE_EQ ((double) p->parameters.state.getProperty ("scale"), s.loaded) << s.stored;
    }

    struct Serial { const char* what; const char* stored; int loaded; };
    // The order matters: 371500 is in place when abc loads, and 360100 when the attribute is
    // missing, so 426700 shows a return to the default and not a serial left alone.
    for (const auto& s : { Serial { "a number", "371500", 371500 }, Serial { "not a number", "abc", 426700 },
                           Serial { "below the oldest", "12", 360100 }, Serial { "missing", nullptr, 426700 } })
    {
        load (*p, edited (*p, [&] (juce::XmlElement& x) {
            if (s.stored != nullptr)
                x.setAttribute ("serial", s.stored);
            else
                x.removeAttribute ("serial");
        }));
        EXPECT_EQ (p->serial, s.loaded) << s.what;
    }
}

TEST (State, RootInAnyCaseAndCablesByTheirExactNames)
{
    auto p = fixture::processor();
    struct Case { const char* what; const char* root; const char* cables; std::array<bool, 10> plugged; };
    const Case cases[] {
        { "BD and Ride", "DO909", "BD,Ride", { true, false, false, false, false, false, false, false, false, true } },
        { "names in lower case plug nothing", "DO909", "bd,ride", {} },
        { "no cables property unplugs all", "DO909", nullptr, {} },
        { "a lower-case root loads", "do909", "HH", { false, false, false, false, false, false, false, true, false, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Plugged again before each load and in none of the expected lists, so a load has to clear
        // cables as well as set them.
        p->cables[2] = true;
        load (*p, edited (*p, [&] (juce::XmlElement& x) {
            x.setTagName (c.root);
            if (c.cables != nullptr)
                x.setAttribute ("cables", c.cables);
            else
                x.removeAttribute ("cables");
        }));
        EXPECT_TRUE (p->lastStateLoaded());
        for (size_t v = 0; v < 10; ++v)
            EXPECT_EQ (p->cables[v].load(), c.plugged[v]) << v;
        // Saving writes the root in capitals, even after a lower-case one was loaded.
        EXPECT_EQ (xmlOf (saved (*p))->getTagName(), "DO909");
    }
}

// A load leaves the machine on; turning it on raises the power request so the
// board is powered on too. RAM restarts the CPU; no RAM leaves it running.
TEST (State, ALoadLeavesTheMachineOnAndRestartsItOnlyWithRam)
{
    const auto program = fixture::image (8192);
    auto p = fixture::processor ({ &program });
    const auto withRam = saved (*p);
    const auto withoutRam = edited (*p, [] (juce::XmlElement& x) { x.removeAttribute ("ram"); });

    struct Case { const char* what; bool off; const juce::MemoryBlock* block; bool restarted; };
    // Being off is enough for a restart, with or without RAM; only a machine that is on and gets
    // no RAM keeps running.
    const Case cases[] {
        { "on, without RAM: left running", false, &withoutRam, false },
        { "on, with RAM: restarted", false, &withRam, true },
        { "off, without RAM: switched on", true, &withoutRam, true },
        { "off, with RAM: switched on", true, &withRam, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p->powered = ! c.off;
        // Cleared first, so a request found raised below comes from this load.
        p->powerRequest = false;
        // Taken just before the load: a restart moves the count by exactly 4000000, and a load
        // that leaves the CPU running must not move it at all.
        const auto states = p->machine.stateCount;
        load (*p, *c.block);
        EXPECT_TRUE (p->powered.load());
        EXPECT_EQ (p->powerRequest.load(), c.off);
        EXPECT_EQ (p->machine.stateCount - states, c.restarted ? 4000000u : 0u);
    }
}

// The RAM is never copied while a block changes it: a block that rewrites the
// whole RAM with one byte value races the saves, and each save holds one value.
TEST (State, SavingNeverTearsTheRam)
{
    auto p = fixture::processor();
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        // The RAM is written only between enterBlock and leaveBlock. When enterBlock gives false
        // the pass is skipped, but k still moves on, wrapping from 255 to 0.
        for (uint8_t k = 0; ! stop; ++k)
            if (p->enterBlock())
            {
                for (auto& byte : p->machine.ram)
                    byte = k;
                p->leaveBlock();
            }
    });
    int torn = 0;
    for (int i = 0; i < 200; ++i)
    {
        const auto xml = xmlOf (saved (*p));
        juce::MemoryOutputStream ram;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (ram, xml->getStringAttribute ("ram")));
        const auto* bytes = static_cast<const uint8_t*> (ram.getData());
        // A whole save repeats its first byte throughout, so a single byte that differs counts
        // that save as torn, once however many bytes are wrong.
        torn += std::any_of (bytes, bytes + ram.getDataSize(), [&] (uint8_t b) { return b != bytes[0]; }) ? 1 : 0;
    }
    // stop has to be set before the join, or the loop would never end, and the join has to come
    // before p is destroyed, because the thread uses it by reference.
    stop = true;
    audio.join();
    EXPECT_EQ (torn, 0);
}
