// The machine registry and the TR-909's description.
#include "support/stub_processor.h"
#include "support/rom_folders.h"
#include "machine/do909.h"

namespace {

using zorva::MachineInfo;

TEST (Machines, RegistryHoldsTheTr909WithThePluginsPrefix)
{
    const auto& list = zorva::machines();
    // Comparing addresses shows that each call returns the same list, not a fresh copy. Pointers
    // into it, such as those from findMachine, can therefore be kept and compared.
    EXPECT_EQ (&list, &zorva::machines());
    ASSERT_EQ (list.size(), 1u);

    const auto& entry = list[0];
    const auto& definition = zorva::drivers::do909();
    EXPECT_EQ (&definition, &zorva::drivers::do909());
    EXPECT_EQ (entry.id, "do909");
    // The prefix is set on the registered copy, while the shared definition keeps its own empty
    // one. Writing it into the definition would make the next line fail.
    EXPECT_EQ (entry.artwork.prefix, "pulvex");
    EXPECT_EQ (definition.artwork.prefix, "");
    // Otherwise the registered entry is the definition's description.
    EXPECT_EQ (entry.name, definition.name);
    EXPECT_EQ (entry.roms.size(), definition.roms.size());
    EXPECT_EQ (entry.artwork.templateText, definition.artwork.templateText);
    EXPECT_EQ (entry.outputs, definition.outputs);
}

TEST (Machines, FindMachineComparesExactly)
{
    // The near misses cover letter case, a space on either side, no text and a shortened id, so
    // trimming, case folding or prefix matching in the lookup would each be caught.
    const std::pair<const char*, bool> cases[] = {
        { "do909", true }, { "DO909", false }, { "do909 ", false }, { " do909", false }, { "", false }, { "do90", false },
    };
    for (const auto& [id, found] : cases)
    {
        const auto* info = zorva::findMachine (id);
        EXPECT_EQ (info != nullptr, found) << "'" << id << "'";
        if (info != nullptr)
        {
            // The result points into the registry itself and is not a temporary copy.
            EXPECT_EQ (info, &zorva::machines()[0]);
        }
    }
}

// A machine of the test's own, to see that descriptions are plain values whose
// factory survives copies.
class Recorder final : public StubProcessor
{
public:
    // The list arrives from the factory with the machine's name first and the ROM keys after it,
    // so one joined string tells which factory ran and what it was given.
    explicit Recorder (juce::StringArray seen) : images (std::move (seen)) {}
    juce::StringArray images;

    const juce::String getName() const override { return "recorder"; }
};

// Builds a description with one ROM, one artwork place and two outputs, so that a copy has
// something to lose in each of those lists.
MachineInfo testMachine (const juce::String& id, const juce::String& name)
{
    MachineInfo info;
    info.id = id;
    info.name = name;
    info.roms.push_back (folders::specFor ("a.rom", folders::randomBytes (16, 1)));
    info.artwork.file = "t.svg";
    info.artwork.places.push_back ({ "p", "slot", "Place", 1.0f, 2.0f });
    // The name is captured by value. The parameter is a reference that may be gone by the time the
    // factory runs, long after this function has returned.
    info.factory = [name] (const zorva::RomSet& roms) -> std::unique_ptr<juce::AudioProcessor> {
        juce::StringArray seen { name };
        for (const auto& [key, bytes] : roms.images)
            seen.add (key);
        return std::make_unique<Recorder> (seen);
    };
    info.outputs = { "One", "Two" };
    return info;
}

TEST (Machines, CopiesKeepEveryFieldAndBuildTheSameMachine)
{
    // Two entries share the id "m" on purpose: the lookup must return the first of them.
    const std::vector<MachineInfo> list { testMachine ("m", "first"), testMachine ("m", "second"),
                                          testMachine ("n", "third") };
    const auto* found = zorva::findMachine (list, "m");
    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found, &list[0]);
    EXPECT_EQ (zorva::findMachine (list, "N"), nullptr);

    // withPluginName returns a changed copy, so the source entry must still have its empty prefix
    // afterwards.
    const auto copy = zorva::withPluginName (*found, "plug");
    EXPECT_EQ (copy.artwork.prefix, "plug");
    EXPECT_EQ (found->artwork.prefix, "");
    EXPECT_EQ (copy.id, "m");
    EXPECT_EQ (copy.roms[0].sha1, found->roms[0].sha1);
    EXPECT_EQ (copy.artwork.places[0].slot, "slot");
    EXPECT_EQ (copy.outputs, found->outputs);

    zorva::RomSet roms;
    roms.images["a.rom"] = folders::randomBytes (16, 1);
    // Called through the copy, the factory still holds the captured "first" and sees the key
    // "a.rom", which gives "first,a.rom".
    auto built = copy.factory (roms);
    ASSERT_NE (built, nullptr);
    // The cast is to a reference, so a machine of the wrong type throws and fails the test instead
    // of yielding a null pointer.
    EXPECT_EQ (dynamic_cast<Recorder&> (*built).images.joinIntoString (","), "first,a.rom");
}

TEST (Tr909, Description)
{
    const auto& info = zorva::drivers::do909();
    EXPECT_EQ (info.id, "do909");
    EXPECT_EQ (info.name, "Roland TR-909");
    EXPECT_EQ (info.description, "Rhythm Composer drum machine (1984)");
    // Joining the names checks their number, spelling and order in one comparison. The order
    // counts because the host processor names its voice buses from this list.
    EXPECT_EQ (info.outputs.joinIntoString (","), "BD,SD,LT,MT,HT,RS,HC,HH,Crash,Ride");
    EXPECT_FALSE (info.stereoOutputs);
    EXPECT_TRUE (info.inputName.isEmpty());

    struct Rom { const char* file; juce::int64 size; const char* sha1; const char* crc; const char* effect; const char* mode; };
    const Rom roms[] = {
        { "do909_v4.ic609", 8192, "b94374e2cd6b5a6c405da4fa7793c98c0a6015c4", "a9b45f30",
          "voices only, played from MIDI, no sequencer", "Voice mode" },
        { "hn61256p__c43.ic69", 32768, "22a34d603e78673bb096f5e56a8971afe14d8fee", "2aaae11b", "no hi-hat", "No hi-hat" },
        { "hn61256p__c42.ic62", 32768, "bc730107b0c391f4879c9777a3e85f3e57f3aad6", "dc61cf1a", "no crash", "No crash" },
        { "hn61256p__c44.ic54", 32768, "daa54c58c7e3ae3398f125568537ec82d5bd1dfd", "01a9b435", "no ride", "No ride" },
        { "do909_v1.ic609", 8192, "bcd754900574d1861034af8056574ffa77db3067", "bfb9682b",
          "no factory patterns", "No factory patterns" },
    };
    // Stops here on a wrong count, because the loop below indexes both lists up to 4.
    ASSERT_EQ (info.roms.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
    {
        const auto& spec = info.roms[i];
        EXPECT_EQ (spec.file, roms[i].file);
        EXPECT_EQ (spec.size, roms[i].size) << spec.file;
        EXPECT_EQ (spec.sha1, roms[i].sha1) << spec.file;
        EXPECT_EQ (spec.crc32, roms[i].crc) << spec.file;
        EXPECT_TRUE (spec.optional) << spec.file;
        EXPECT_EQ (spec.effect, roms[i].effect);
        EXPECT_EQ (spec.modeTitle, roms[i].mode);
        EXPECT_TRUE (spec.about.endsWith ("Roland's copyrighted work, not included: Zorva uses your own dump."));
        EXPECT_FALSE (spec.stillWorks.isEmpty());
        EXPECT_FALSE (spec.lost.isEmpty());
    }
    EXPECT_EQ (info.roms[0].lost.size(), 4);
    EXPECT_EQ (info.roms[0].stillWorks[1], "MIDI: notes; velocity sets the accent");

    const auto& art = info.artwork;
    EXPECT_EQ (art.file, "do909.svg");
    EXPECT_EQ (art.pixelsPerMm, 10.0f);
    struct Place { const char* id; const char* slot; const char* label; float w, h; };
    const Place places[] = {
        { "maker", "roland", "Roland logo", 80.5f, 12.63f },
        { "model", "do909", "TR-909", 107.88f, 15.62f },
        { "name", "rhythm_composer", "Rhythm Composer", 135.5f, 6.88f },
        { "rear_maker", "rear_roland", "Roland logo, rear panel", 110.0f, 22.0f },
    };
    ASSERT_EQ (art.places.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (art.places[i].id, places[i].id);
        EXPECT_EQ (art.places[i].slot, places[i].slot);
        EXPECT_EQ (art.places[i].label, places[i].label);
        EXPECT_FLOAT_EQ (art.places[i].widthMm, places[i].w);
        EXPECT_FLOAT_EQ (art.places[i].heightMm, places[i].h);
    }
}

// Without any ROM the factory still builds the machine (in voice mode).
TEST (Tr909, FactoryBuildsTheMachineWithoutRoms)
{
    ASSERT_TRUE (zorva::drivers::do909().factory != nullptr);
    const auto built = zorva::drivers::do909().factory (zorva::RomSet {});
    ASSERT_NE (built, nullptr);
    EXPECT_EQ (built->getName(), "TR-909 Rhythm Composer");
}

// The template is a panel-sized SVG document that draws nothing; with its slots'
// comment markers removed, each slot is a group of one rectangle in its place.
TEST (Tr909, ArtworkTemplateHoldsNoMarkUntilItsSlotsAreUncommented)
{
    const juce::String text (zorva::drivers::do909().artwork.templateText);
    EXPECT_FALSE (text.contains ("\r"));
    // The slots are present but commented out, and that must not count as marks. The same check on
    // the uncommented text further down must say yes, which shows that comments are what makes the
    // difference.
    EXPECT_FALSE (zorva::romfolder::hasMarks (folders::bytesOf (text)));

    const auto root = juce::XmlDocument::parse (text);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "svg");
    EXPECT_EQ (root->getStringAttribute ("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_EQ (root->getStringAttribute ("width"), "486mm");
    EXPECT_EQ (root->getStringAttribute ("height"), "279.49mm");
    // 486 units span 486 mm, so one unit is one millimetre. That is why the rectangles can be
    // compared directly with widthMm and heightMm below.
    EXPECT_EQ (root->getStringAttribute ("viewBox"), "0 0 486 279.49");

    // Uncomment the three slots (the comments that hold a group).
    juce::String open = text;
    for (const char* slot : { "roland", "do909", "rhythm_composer" })
    {
        // Positions are looked up afresh for each slot, because every pass shortens the text by
        // seven characters.
        const auto group = open.indexOf (juce::String ("<g id=\"") + slot + "\"");
        ASSERT_GT (group, 0) << slot;
        // The last "<!--" before the group is the one that encloses it; searching from the start
        // could hit an unrelated earlier comment.
        const auto start = open.substring (0, group).lastIndexOf ("<!--");
        const auto end = open.indexOf (group, "-->");
        // Cuts out the four characters of "<!--" and the three of "-->" and keeps the group
        // between them.
        open = open.substring (0, start) + open.substring (start + 4, end) + open.substring (end + 3);
    }
    EXPECT_TRUE (zorva::romfolder::hasMarks (folders::bytesOf (open)));

    const auto opened = juce::XmlDocument::parse (open);
    ASSERT_NE (opened, nullptr);
    const auto& places = zorva::drivers::do909().artwork.places;
    int groups = 0;
    for (auto* g : opened->getChildWithTagNameIterator ("g"))
    {
        ++groups;
        // Starts at the first place as a fallback. If no slot matches the group's id, the place
        // keeps a different slot and the ASSERT after the loop stops the test.
        const auto* place = &places[0];
        for (const auto& p : places)
            if (p.slot == g->getStringAttribute ("id"))
                place = &p;
        ASSERT_EQ (place->slot, g->getStringAttribute ("id"));
        ASSERT_EQ (g->getNumChildElements(), 1);
        const auto* rect = g->getChildElement (0);
        EXPECT_EQ (rect->getTagName(), "rect");
        EXPECT_FLOAT_EQ ((float) rect->getDoubleAttribute ("width"), place->widthMm);
        EXPECT_FLOAT_EQ ((float) rect->getDoubleAttribute ("height"), place->heightMm);
        // at() throws for a slot that is not listed, so a group without an expected corner fails
        // the test rather than being compared with zeros.
        const std::map<juce::String, std::pair<double, double>> corners {
            { "roland", { 34.72, 14.22 } }, { "do909", { 34.90, 74.90 } }, { "rhythm_composer", { 305.90, 83.50 } } };
        EXPECT_DOUBLE_EQ (rect->getDoubleAttribute ("x"), corners.at (place->slot).first);
        EXPECT_DOUBLE_EQ (rect->getDoubleAttribute ("y"), corners.at (place->slot).second);
    }
    // The loop checks just the groups it meets, so this count is what notices a missing one.
    EXPECT_EQ (groups, 3);   // the rear place has no slot
}

} // namespace
