// The host processor with fake machines in a registry of the test's own:
// buses and slots, building from the ROM folder, install, replace, retire,
// the pending machine, the audio path and the machine's callbacks.
#include "support/fake_machine.h"

#include "host/PlainEditor.h"
#include "host/Settings.h"
#include "host/ZorvaProcessor.h"

#include <algorithm>
#include <thread>

namespace {

// The order is part of the expectation: output bus i + 1 must carry the name at index i, as bus 0
// is the main output.
const juce::StringArray kVoices { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };

// Each test gets a fresh fixture with empty counters and an empty registry. A test fills the
// registry, may alter its entries, and only then constructs a ZorvaProcessor from it, since the
// constructor already picks and builds the default machine. The fake machines report what happens
// to them through the shared record.
struct ProcessorTest : ::testing::Test
{
    fake::Record record;
    std::vector<zorva::MachineInfo> registry;
    std::unique_ptr<fake::RomFolder> roms;
    // Different sizes and different seeds keep the two images distinct, so one can't be mistaken
    // for the other when files are matched by content.
    juce::MemoryBlock program = folders::randomBytes (128, 1), samples = folders::randomBytes (256, 2);

    void SetUp() override
    {
        // Prepares a folder for these three ids. The id "fresh", used further down, is left out on
        // purpose.
        roms = std::make_unique<fake::RomFolder> (juce::StringArray { "do909", "other", "needy" });
    }

    // The default machine with two optional ROMs and 40 parameters; a second
    // machine with 3 parameters; a third that needs a ROM.
    void standardRegistry()
    {
        // This entry must stay first: several tests change the default machine through
        // registry[0].
        registry.push_back (fake::fakeInfo (record, "do909",
                                         { fake::romSpec ("program.bin", program, true), fake::romSpec ("samples.bin", samples, true) },
                                         40, kVoices, juce::MemoryBlock ("s909", 4)));
        registry.push_back (fake::fakeInfo (record, "other", {}, 3));
        registry.push_back (fake::fakeInfo (record, "needy", { fake::romSpec ("needed.bin", program, false) }, 200));
    }
};

TEST_F (ProcessorTest, BusesAndSlotsFollowTheDefaultMachine)
{
    standardRegistry();
    ZorvaProcessor p (registry);

    EXPECT_EQ (p.getName(), "pulvex");
    // One main output plus the ten voices.
    ASSERT_EQ (p.getBusCount (false), 11);
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    // The voice buses are declared but start switched off, so a host that asks for nothing more
    // gets plain stereo.
    for (int i = 0; i < 10; ++i)
    {
        auto* bus = p.getBus (false, i + 1);
        EXPECT_EQ (bus->getName(), kVoices[i]);
        EXPECT_FALSE (bus->isEnabled());
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::mono());
    }

    ASSERT_EQ (p.getParameters().size(), 128);
    // n counts from 1 while both arrays count from 0. For n = 7 the ID is "p007" and the name
    // "Knob 6"; for n = 41, past the machine's 40 parameters, the name falls back to "Slot 41".
    for (int n = 1; n <= 128; ++n)
    {
        auto* slot = p.slots[(size_t) n - 1];
        EXPECT_EQ (slot->getParameterID(), "p" + juce::String (n).paddedLeft ('0', 3));
        EXPECT_EQ (p.getParameters()[n - 1], slot);
        // A slot with a target answers with the machine parameter's name.
        EXPECT_EQ (slot->getName (100), n <= 40 ? "Knob " + juce::String (n - 1) : "Slot " + juce::String (n));
    }
    // 40 parameters: slots 1..40 forward, the rest have none.
    EXPECT_EQ (p.slots[39]->getTarget(), p.machine->getParameters()[39]);
    EXPECT_EQ (p.slots[40]->getTarget(), nullptr);
    // The tail goes with the installed machine: 2.0 seconds here, 0.0 for the processor without
    // one below.
    EXPECT_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_EQ (p.getVST3ClientExtensions(), nullptr);

    // With no default machine registered only "Output" is declared.
    std::vector<zorva::MachineInfo> none;
    // An empty registry is a valid case: no machine is built, and nothing is left pending since
    // there is no default to wait for.
    ZorvaProcessor bare (none);
    EXPECT_EQ (bare.getBusCount (false), 1);
    EXPECT_EQ (bare.machine, nullptr);
    EXPECT_TRUE (bare.pendingId.isEmpty());
    EXPECT_EQ (bare.getTailLengthSeconds(), 0.0);
}

TEST_F (ProcessorTest, MissingOptionalRomsAreListedAndTheRomPromptIsReset)
{
    standardRegistry();
    {
        // The inner scope ends this processor before the ROMs are put in place, so the second one
        // starts from a clean construction.
        ZorvaProcessor p (registry);
        ASSERT_NE (p.machine, nullptr);
        ASSERT_EQ (p.missingSpecs.size(), 2u);
        // One line for each missing ROM in the order of the specs, with no line break after the
        // last.
        EXPECT_EQ (p.romText, "Without program.bin: no program.bin.\nWithout samples.bin: no samples.bin.");
    }

    // Neither file has the expected name, and one lies in a subfolder, so they can only be found
    // by content.
    roms->put ("renamed-program", program);
    roms->put ("sub/whatever.rom", samples);
    // Set beforehand, as otherwise the reset to false could not be told from a flag that was never
    // set.
    zorva::setRomPromptAnswered ("do909", true);
    // Drops what the first processor's build recorded, so the entries checked below come from the
    // second.
    record.romsGiven.clear();

    ZorvaProcessor p (registry);
    EXPECT_TRUE (p.missingSpecs.empty());
    EXPECT_TRUE (p.romText.isEmpty());
    EXPECT_FALSE (zorva::romPromptAnswered ("do909")) << "all ROMs present: the prompt may ask again later";
    // The factory is given the names from the specs, not the names on disk: "program.bin" although
    // the file is called "renamed-program".
    EXPECT_NE (std::find (record.romsGiven.begin(), record.romsGiven.end(), "program.bin"), record.romsGiven.end());
    EXPECT_NE (std::find (record.romsGiven.begin(), record.romsGiven.end(), "samples.bin"), record.romsGiven.end());
}

TEST_F (ProcessorTest, AMachineThatCannotBeBuiltIsPendingAndTheHostIsSilent)
{
    registry.push_back (fake::fakeInfo (record, "do909", { fake::romSpec ("needed.bin", program, false) }));
    ZorvaProcessor p (registry);
    EXPECT_EQ (p.machine, nullptr);
    EXPECT_EQ (p.info, nullptr);
    EXPECT_EQ (p.pendingId, "do909");
    EXPECT_EQ (p.pendingState.getSize(), 0u);
    EXPECT_TRUE (p.romText.isEmpty());
    // The factory is not even called while a required ROM is missing.
    EXPECT_EQ (record.built, 0);
    EXPECT_FALSE (p.reloadWithRoms());

    p.prepareToPlay (48000.0, 64);
    // The buffer is filled with noise because a zeroed one would pass even if processBlock never
    // touched it.
    juce::AudioBuffer<float> audio (11, 64);
    juce::Random random (3);
    for (int c = 0; c < 11; ++c)
        for (int s = 0; s < 64; ++s)
            audio.setSample (c, s, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 90), 5);
    // Sample 63 is the last of the 64-sample block, so this covers an event at the very edge.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 63);
    // A copy taken before processing. Without a machine the MIDI must come through unchanged, in
    // number, position and content.
    const auto before = midi;
    p.processBlock (audio, midi);
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ (audio.getMagnitude (c, 0, 64), 0.0f);
    // Must be an ASSERT: the loop moves the iterator a in step with the copy and would run past
    // the end if events had gone missing.
    ASSERT_EQ (midi.getNumEvents(), before.getNumEvents());
    auto a = midi.begin();
    for (const auto meta : before)
    {
        EXPECT_EQ ((*a).samplePosition, meta.samplePosition);
        EXPECT_EQ ((*a).getMessage().getDescription(), meta.getMessage().getDescription());
        ++a;
    }

    // Once the ROM is there, a state load builds it.
    roms->put ("needed.bin", program);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // The state saved while the machine was pending is loaded back unchanged, so the newly found
    // ROM is the only difference.
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NE (p.machine, nullptr);
    EXPECT_TRUE (p.pendingId.isEmpty());
    // The earlier prepareToPlay had no machine to prepare. The single call counted here comes from
    // the installation, which uses the rate and block size remembered from then.
    EXPECT_EQ (record.prepared, 1) << "installed while prepared: prepared before the swap";
    EXPECT_EQ (record.preparedRate, 48000.0);
    EXPECT_EQ (record.preparedBlock, 64);
}

TEST_F (ProcessorTest, AMissingRequiredRomWritesNoSettings)
{
    // "fresh" has no folder of its own yet; one of its ROMs is found, the
    // required one is not: nothing is remembered, the file stays as it was.
    registry.push_back (fake::fakeInfo (record, "do909", {}));
    registry.push_back (fake::fakeInfo (record, "fresh", { fake::romSpec ("program.bin", program, true),
                                                          fake::romSpec ("needed.bin", samples, false) }));
    roms->put ("program.bin", program);
    ZorvaProcessor p (registry);
    // Read after the constructor, so that only what createMachine does can make the file differ.
    const auto before = zorva::settingsFile().loadFileAsString();
    EXPECT_EQ (p.createMachine (registry[1]), nullptr);
    EXPECT_EQ (zorva::settingsFile().loadFileAsString(), before);
    EXPECT_FALSE (zorva::settings()->containsKey (zorva::romFolderKey ("fresh")));

    // With it there, the folder is kept for the machine.
    roms->put ("needed.bin", samples);
    // The same call now succeeds because both ROMs are found, and only a success stores the folder
    // under the machine's key.
    EXPECT_NE (p.createMachine (registry[1]), nullptr);
    EXPECT_EQ (zorva::settings()->getValue (zorva::romFolderKey ("fresh")), roms->folder.getFullPathName());
}

TEST_F (ProcessorTest, AMachineThisBuildCannotMakeIsShownAsNotAvailable)
{
    registry.push_back (fake::fakeInfo (record, "do909", { fake::romSpec ("program.bin", program, true) }));
    // The ROM is optional, so nothing stops the attempt to build; it is the factory that returns
    // null. This separates the case from a missing required ROM, where the factory is not reached.
    registry[0].factory = [] (const zorva::RomSet&) -> std::unique_ptr<juce::AudioProcessor> { return nullptr; };
    ZorvaProcessor p (registry);
    ASSERT_EQ (p.pendingId, "do909");
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* plain = dynamic_cast<PlainEditor*> (editor.get());
    ASSERT_NE (plain, nullptr);
    // The whole text is compared. Although program.bin is absent, it is not listed as missing,
    // since it is not what keeps the machine from being built.
    EXPECT_EQ (plain->statusText(), "Fake do909 is not available in this build.\nROM folder: " + roms->folder.getFullPathName());
}

TEST_F (ProcessorTest, InstallReplacesAndRetiresMachines)
{
    standardRegistry();
    auto p = std::make_unique<ZorvaProcessor> (registry);
    p->prepareToPlay (44100.0, 256);
    EXPECT_EQ (record.prepared, 1);

    // The three slots sit around the edge of the second machine's three parameters: indices 0 and
    // 2 have a target there, index 3 has none.
    fake::HostListener host;
    p->slots[0]->addListener (&host);
    p->slots[2]->addListener (&host);
    p->slots[3]->addListener (&host);

    auto* first = p->machine.get();
    // Selecting the id that is already installed must not rebuild it, or the user's settings would
    // be replaced for nothing.
    p->selectMachine ("do909");                     // the installed one: nothing
    EXPECT_EQ (p->machine.get(), first);
    EXPECT_EQ (record.built, 1);
    p->selectMachine ("tr808");                     // unknown: nothing
    // This id is in the registry, but its required ROM is absent. The attempt fails before
    // anything is swapped, so the running machine stays.
    p->selectMachine ("needy");                     // cannot be built: nothing
    EXPECT_EQ (p->machine.get(), first);

    p->selectMachine ("other");
    EXPECT_EQ (p->info->id, "other");
    EXPECT_EQ (p->retired.size(), 1u);
    // The old machine is moved to the retired list, not copied or deleted, so the raw pointer
    // taken earlier is still valid to compare.
    EXPECT_EQ (p->retired[0].get(), first);
    // The outgoing machine is released once, and the incoming one is prepared because the host was
    // already prepared.
    EXPECT_EQ (record.released, 1);
    EXPECT_EQ (record.prepared, 2);
    // Three parameters: slots 1 and 3 report a gesture each, slot 4 has no target.
    EXPECT_EQ (host.gestureBegins.load(), 2);
    EXPECT_EQ (host.gestureEnds.load(), 2);
    EXPECT_EQ (host.values.load(), 2);
    EXPECT_EQ (p->slots[3]->getTarget(), nullptr);

    // Each switch builds a new machine even for an id used before. With the first two that makes
    // four built, three of them retired and one installed.
    p->selectMachine ("do909");
    p->selectMachine ("other");
    EXPECT_EQ (p->retired.size(), 3u);
    EXPECT_EQ (record.built, 4);
    EXPECT_EQ (record.destroyed, 0) << "retired machines live as long as the host processor";
    EXPECT_EQ (record.released, 3);

    // The listeners come off before p.reset(), which destroys the slots.
    p->slots[0]->removeListener (&host);
    p->slots[2]->removeListener (&host);
    p->slots[3]->removeListener (&host);
    p.reset();
    // Three retired machines and the installed one go together with the processor.
    EXPECT_EQ (record.destroyed, 4);
}

TEST_F (ProcessorTest, ReloadWithRomsRebuildsOnlyWhenFewerAreMissing)
{
    standardRegistry();
    ZorvaProcessor p (registry);
    ASSERT_EQ (p.missingSpecs.size(), 2u);
    auto* fake = dynamic_cast<fake::FakeMachine*> (p.machine.get());
    // A marker in the old machine's state, which must turn up again in the rebuilt one.
    fake->state = juce::MemoryBlock ("edited", 6);

    // Two ROMs were missing and two still are, so there is no gain and no rebuild.
    EXPECT_FALSE (p.reloadWithRoms());
    EXPECT_EQ (record.built, 1);

    fake::HostListener host;
    p.slots[0]->addListener (&host);
    roms->put ("program.bin", program);
    // Going from two missing ROMs to one is enough for a rebuild; they need not all be there.
    EXPECT_TRUE (p.reloadWithRoms());
    EXPECT_EQ (record.built, 2);
    EXPECT_EQ (p.missingSpecs.size(), 1u);
    EXPECT_EQ (p.romText, "Without samples.bin: no samples.bin.");
    auto* rebuilt = dynamic_cast<fake::FakeMachine*> (p.machine.get());
    // Comparing addresses is sound here because the old machine is retired, not freed, so its
    // address cannot have been reused.
    ASSERT_NE (rebuilt, fake);
    EXPECT_EQ (rebuilt->state.toString(), "edited");
    EXPECT_EQ (host.gestureBegins.load(), 1);
    p.slots[0]->removeListener (&host);

    // Another ROM missing instead of this one: the same count, no rebuild.
    roms->remove ("program.bin");
    roms->put ("samples.bin", samples);
    EXPECT_FALSE (p.reloadWithRoms());
    EXPECT_EQ (record.built, 2);
}

TEST_F (ProcessorTest, ConfigureHandsTheLayoutOrFallsBackToChannelCounts)
{
    standardRegistry();
    ZorvaProcessor p (registry);

    auto layout = p.getBusesLayout();
    // One mono main channel and ten stereo voices give 1 + 20 = 21 channels, the number expected
    // of the machine below. It differs from the default layout, so a machine left on its defaults
    // would be noticed.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    // The layout is set before prepareToPlay, which hands it on to the machine together with the
    // rate and block size.
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (96000.0, 128);
    EXPECT_EQ (p.machine->getTotalNumOutputChannels(), 21);
    EXPECT_EQ (p.machine->getSampleRate(), 96000.0);
    EXPECT_EQ (p.machine->getBlockSize(), 128);

    auto refusing = std::make_unique<fake::FakeMachine> (record, 1, juce::MemoryBlock(), kVoices, false);
    // Remembered because the first machine was prepared too; only the step of one made by this
    // installation matters.
    const int preparedBefore = record.prepared;
    // Installs a ready-made machine directly, skipping the registry's factory, since the fakes
    // from there are not set up to refuse layouts.
    p.install (registry[0], std::move (refusing), false);
    // A machine that refuses every layout keeps its own channels, but still
    // runs at the host's rate and block size and is prepared before the swap.
    EXPECT_EQ (p.machine->getSampleRate(), 96000.0);
    EXPECT_EQ (p.machine->getBlockSize(), 128);
    EXPECT_EQ (record.prepared, preparedBefore + 1);
    EXPECT_EQ (record.preparedRate, 96000.0);

    p.releaseResources();
    EXPECT_FALSE (p.prepared);
}

TEST_F (ProcessorTest, LayoutsOfMonoOrStereoBusesAreAccepted)
{
    standardRegistry();
    ZorvaProcessor p (registry);
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();

    // Builds a layout with the given main bus and ten equal voice buses, which matches the number
    // of buses declared by the default machine.
    auto layoutOf = [&] (juce::AudioChannelSet main, juce::AudioChannelSet voices)
    {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (main);
        for (int i = 0; i < 10; ++i)
            l.outputBuses.add (voices);
        return l;
    };
    struct Case { juce::AudioProcessor::BusesLayout layout; bool accepted; const char* what; };
    auto withInput = layoutOf (stereo, off);
    // The outputs of this layout are acceptable on their own, so the refusal can only come from
    // the input.
    withInput.inputBuses.add (juce::AudioChannelSet::create5point1());
    auto leftOnly = layoutOf (stereo, off);
    // A set with one channel that is "left" and not mono's centre. It shows that the channel set
    // itself is checked, not merely the number of channels.
    juce::AudioChannelSet left;
    left.addChannel (juce::AudioChannelSet::left);
    leftOnly.outputBuses.getReference (4) = left;
    const std::vector<Case> cases {
        { layoutOf (mono, stereo), true, "mono main, stereo voices" },
        { layoutOf (stereo, off), true, "stereo main, voices off" },
        { layoutOf (stereo, mono), true, "all mono voices" },
        { layoutOf (juce::AudioChannelSet::createLCR(), off), false, "three-channel main" },
        { layoutOf (off, mono), false, "main output off" },
        { juce::AudioProcessor::BusesLayout(), false, "no output bus" },
        { leftOnly, false, "a left-only voice output" },
        { withInput, false, "a surround input" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST_F (ProcessorTest, MachineParameterChangesReachTheSlotsButNotAsEchoes)
{
    standardRegistry();
    // 130 parameters are two more than the 128 slots, so the last two, indices 128 and 129, have
    // no slot. The entry is replaced before the processor is built from it.
    registry[0] = fake::fakeInfo (record, "do909", {}, 130);
    ZorvaProcessor p (registry);
    fake::HostListener slot1, slot5;
    p.slots[0]->addListener (&slot1);
    p.slots[4]->addListener (&slot5);

    auto& params = p.machine->getParameters();
    ASSERT_EQ (params.size(), 130);
    EXPECT_EQ (p.slots[127]->getTarget(), params[127]);

    params[129]->setValueNotifyingHost (0.3f);      // beyond the slots: no one hears it
    params[0]->setValueNotifyingHost (0.75f);       // machine's own change: Slot 1 reports it
    // Exactly one report: the change to parameter 129 just before must not have reached this slot.
    EXPECT_EQ (slot1.values.load(), 1);
    EXPECT_FLOAT_EQ (slot1.lastValue.load(), 0.75f);

    params[0]->beginChangeGesture();
    params[0]->endChangeGesture();
    EXPECT_EQ (slot1.gestureBegins.load(), 1);
    EXPECT_EQ (slot1.gestureEnds.load(), 1);

    // The host sets slot 5: the machine's report of it on this thread is an echo.
    p.slots[4]->setValue (0.5f);
    EXPECT_FLOAT_EQ (params[4]->getValue(), 0.5f);
    EXPECT_EQ (slot5.values.load(), 0);

    // The same change made on another thread (the machine's editor) is reported.
    std::thread editor ([&] { params[4]->setValueNotifyingHost (0.6f); });
    editor.join();
    EXPECT_EQ (slot5.values.load(), 1);

    p.slots[0]->removeListener (&slot1);
    p.slots[4]->removeListener (&slot5);
}

TEST_F (ProcessorTest, ArtworkIsReloadedOnlyWhenItsFilesChange)
{
    standardRegistry();
    // The folder name in the texts below, artwork/fake/, is this file's name without its
    // extension.
    registry[0].artwork.file = "fake.svg";
    registry[0].artwork.places = { { "maker", "logo", "Logo", 40.0f, 10.0f } };
    registry[0].artwork.pixelsPerMm = 10;
    ZorvaProcessor p (registry);
    EXPECT_EQ (p.artworkText, "No artwork: the panel's brand marks come from your own files, "
                              "in artwork/fake/ in your ROM folder (ROMs on the bar lists them).");

    // A reload with the same files as at construction reports no change and gives the machine
    // nothing new.
    EXPECT_FALSE (p.reloadArtwork());
    EXPECT_EQ (p.artworkCount, 0);

    const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 10\">"
                             "<rect x=\"0\" y=\"0\" width=\"40\" height=\"10\" fill=\"#000\"/></svg>";
    roms->folder.getChildFile ("artwork/fake").createDirectory();
    // The file is named after the place's id, "maker", not after its slot, "logo".
    roms->folder.getChildFile ("artwork/fake/maker.svg").replaceWithText (svg);
    EXPECT_TRUE (p.reloadArtwork());
    EXPECT_EQ (p.artworkCount, 1);
    // Counts the times artwork was handed to the machine: the reload that found nothing new added
    // none.
    EXPECT_EQ (record.artworkSet, 1);
    EXPECT_EQ (p.artworkText, "Artwork: 1 of 1 places from artwork/fake/.");
    EXPECT_FALSE (p.reloadArtwork());
    EXPECT_EQ (p.artworkCount, 1);
}

// A machine without places gets its blank artwork file written into its ROM
// folder, once, with line feeds only; never over one anywhere in the tree,
// and never into a folder that is missing unless it is the default one.
TEST_F (ProcessorTest, ABlankArtworkFileIsWrittenForAMachineWithoutPlaces)
{
    // Mixes a CR LF pair, a lone CR and a lone LF. Each must become a single line feed, so the
    // pair may not turn into two.
    static const char* const kTemplate = "<svg>\r\n<g/>\r</svg>\n";
    const juce::String written = "<svg>\n<g/>\n</svg>\n";
    standardRegistry();
    registry[0].artwork.file = "blank.svg";
    registry[0].artwork.templateText = kTemplate;

    // Constructs a processor and destroys it again, so each call is one complete start against the
    // folder as it stands then.
    const auto build = [this] { ZorvaProcessor p (registry); return p.machine != nullptr; };
    // Lists what is in the folder as one string. The second search adds names that begin with a
    // dot at the top level, so a hidden temporary file left behind by the writer would show up;
    // sorting removes the dependence on directory order.
    const auto folderFiles = [] (const juce::File& folder) {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true, "*"))
            names.add (f.getRelativePathFrom (folder));
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, ".*"))
            names.add (f.getFileName());
        names.sort (false);
        return names.joinIntoString (",");
    };

    // An existing folder without the file: written at its top, nothing else left.
    ASSERT_TRUE (build());
    EXPECT_EQ (folderFiles (roms->folder), "blank.svg");
    EXPECT_EQ (roms->folder.getChildFile ("blank.svg").loadFileAsString(), written);

    // One anywhere below the folder, in any case: nothing is written.
    roms->folder.getChildFile ("blank.svg").deleteFile();
    roms->folder.getChildFile ("deep/er").createDirectory();
    // The name differs in case and the file lies two folders down, yet it must count as the user's
    // own and stop the blank one from being written.
    roms->folder.getChildFile ("deep/er/BLANK.SVG").replaceWithText ("mine");
    ASSERT_TRUE (build());
    EXPECT_EQ (folderFiles (roms->folder), "deep/er/BLANK.SVG");

    // A missing folder that is not the default one is not made.
    const auto missing = roms->folder.getChildFile ("not-there");
    // A missing folder chosen by the user could be a drive that is not mounted, for example, and
    // must not be created in its place.
    zorva::romfolder::setLocation ("do909", missing);
    ASSERT_TRUE (build());
    EXPECT_FALSE (missing.exists());

    // The missing default folder is made and gets the file.
    const auto fallback = zorva::romfolder::defaultLocation();
    // Also protects what comes after: the folder is deleted with its contents at the end, so the
    // test must not go on if it existed before.
    ASSERT_FALSE (fallback.exists()) << "the default ROM folder lies below the test's own config home";
    zorva::romfolder::setLocation ("do909", fallback);
    ASSERT_TRUE (build());
    EXPECT_EQ (fallback.getChildFile ("blank.svg").loadFileAsString(), written);
    fallback.deleteRecursively();
}

TEST_F (ProcessorTest, ArtworkNotesAndFingerprint)
{
    zorva::ArtworkSpec spec;
    spec.file = "do909.svg";
    zorva::romfolder::ArtworkFound none, pack;
    // The path is shown in notes as it stands, relative to the ROM folder.
    pack.path = "packs/do909.svg";
    pack.svg.append ("abc", 3);

    // A default spec names no artwork file, so there is no note even though a pack was found.
    EXPECT_EQ (ZorvaProcessor::artworkNote ({}, pack), "");
    EXPECT_EQ (ZorvaProcessor::artworkNote (spec, pack), "Artwork: packs/do909.svg.");
    EXPECT_EQ (ZorvaProcessor::artworkNote (spec, none),
               "No artwork pack: the panel's brand marks come from do909.svg in your ROM folder.");

    // With places in the spec, the note switches from asking for one pack file to asking for
    // separate files, named here with the prefix and the place's id.
    spec.places = { { "maker", "roland", "", 1, 1 }, { "model", "do909", "", 1, 1 }, { "name", "x", "", 1, 1 },
                    { "rear_maker", "y", "", 1, 1 } };
    spec.prefix = "pulvex";
    EXPECT_EQ (ZorvaProcessor::artworkNote (spec, none),
               "No artwork: the panel's brand marks come from your own files, named like pulvex-maker.svg,"
               " in your ROM folder (ROMs on the bar lists them).");

    auto both = pack;
    both.path = "do909.svg";
    zorva::PlaceFile a { "maker", {}, "artwork/do909/maker.svg", juce::File ("/x/artwork/do909/maker.svg") };
    // This file lies inside an archive: it has no file on disk, and the note has to take the
    // archive's name from the path.
    zorva::PlaceFile z { "model", {}, "Logos.ZIP/model.png", juce::File() };
    zorva::PlaceFile top { "name", {}, "pulvex-name.svg", juce::File ("/x/pulvex-name.svg") };
    zorva::PlaceFile c { "rear_maker", {}, "artwork/do909/rear_maker.svg", juce::File ("/x/artwork/do909/rear_maker.svg") };
    // Two of four places have their own file, so the note also names the SVG that supplies the
    // rest.
    both.places = { a, c };
    EXPECT_EQ (ZorvaProcessor::artworkNote (spec, both),
               "Artwork: 2 of 4 places from artwork/do909/, the others from do909.svg.");
    // Four files but three sources: a and c share artwork/do909/, which is named once. With every
    // place filled, do909.svg is no longer mentioned.
    both.places = { a, z, top, c };
    EXPECT_EQ (ZorvaProcessor::artworkNote (spec, both),
               "Artwork: 4 of 4 places from artwork/do909/ and Logos.ZIP and your ROM folder.");

    const auto emptySha = zorva::sha1Hex (nullptr, 0);
    // The form is path, space, SHA-1 of the content. With nothing found the path is empty, which
    // leaves the leading space.
    EXPECT_EQ (ZorvaProcessor::fingerprint (none), " " + emptySha);
    zorva::romfolder::ArtworkFound withPlace = pack;
    withPlace.places = { a };
    // Each place file adds its own line of path and hash after the pack's, so a moved or an edited
    // file changes the text. The place has no bytes here, hence the hash of empty data.
    EXPECT_EQ (ZorvaProcessor::fingerprint (withPlace),
               "packs/do909.svg " + zorva::sha1Hex ("abc", 3) + "\nartwork/do909/maker.svg " + emptySha);
}

TEST_F (ProcessorTest, AMachineWithAnInputOffersItAsASideChain)
{
    registry.push_back (fake::fakeInfo (record, "do909", {}, 1));
    registry[0].inputName = "Sidechain";
    ZorvaProcessor p (registry);
    ASSERT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Sidechain");
    // Declared but off, so the machine runs without a side chain until the host switches the bus
    // on.
    EXPECT_FALSE (p.getBus (true, 0)->isEnabled());
    auto* extensions = p.getVST3ClientExtensions();
    ASSERT_NE (extensions, nullptr);
    // Tells a VST3 host that the first input bus is not the main input, so that it is offered as a
    // side chain.
    EXPECT_FALSE (extensions->getPluginHasMainInput());
}

TEST_F (ProcessorTest, WithAMachineBlocksGoThroughIt)
{
    standardRegistry();
    ZorvaProcessor p (registry);
    p.prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> audio (2, 32);
    // The buffer is silent and the MIDI empty, so the 0.5 and the one event found afterwards must
    // come from the fake machine.
    audio.clear();
    juce::MidiBuffer midi;
    p.processBlock (audio, midi);
    EXPECT_EQ (record.blocks, 1);
    EXPECT_EQ (audio.getSample (0, 0), 0.5f);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST_F (ProcessorTest, ThePlainEditorShowsTheStatusTexts)
{
    standardRegistry();
    // Turns one of the two ROMs into a required one before construction. The other stays optional,
    // which lets the checks below tell needed from merely useful.
    registry[0].roms[0].optional = false;       // the default machine cannot be built
    ZorvaProcessor p (registry);
    ASSERT_TRUE (p.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* plain = dynamic_cast<PlainEditor*> (editor.get());
    ASSERT_NE (plain, nullptr);
    EXPECT_TRUE (plain->statusText().contains ("Fake do909 cannot be built"));
    EXPECT_TRUE (plain->statusText().contains ("Missing: program.bin"));
    EXPECT_FALSE (plain->statusText().contains ("Missing: samples.bin")) << "only what it needs is listed";
    EXPECT_TRUE (plain->statusText().contains ("ROM folder: " + roms->folder.getFullPathName()));

    // What the editor shows: its text box and its title.
    const auto shown = [&] {
        juce::String text, title;
        for (auto* child : plain->getChildren())
        {
            if (auto* box = dynamic_cast<juce::TextEditor*> (child))
                text = box->getText();
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                title = label->getText();
        }
        return title + "|" + text;
    };
    EXPECT_EQ (shown(), "pulvex|" + plain->statusText());

    // A change of machine reaches the open editor.
    p.selectMachine ("other");
    ASSERT_NE (p.machine, nullptr);
    EXPECT_TRUE (plain->statusText().startsWith ("Fake other"));
    // The editor updates its components later, on the message loop, while statusText() is already
    // right. So messages are pumped until both agree.
    EXPECT_TRUE (fake::pumpUntil ([&] { return shown() == "Fake other|" + plain->statusText(); })) << shown();
    editor.reset();
}

TEST_F (ProcessorTest, TheBuildsRegistryGivesTheDrumMachinesBuses)
{
    // Built without a registry argument, so this one uses the real machine list and not the fakes.
    ZorvaProcessor p;
    ASSERT_EQ (p.getBusCount (false), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (p.getBus (false, i + 1)->getName(), kVoices[i]);
    if (p.machine == nullptr)
    {
        // Its processor cannot be built yet: pending, silent.
        EXPECT_EQ (p.pendingId, "do909");
    }
    else
    {
        // Every ROM is optional: built without any.
        EXPECT_EQ (p.info->id, "do909");
        // The fixture's ROM folder is empty, so each of the machine's five ROMs is missing and
        // gets its own line in romText.
        EXPECT_EQ (p.missingSpecs.size(), 5u);
        EXPECT_TRUE (p.romText.startsWith ("Without do909_v4.ic609: voices only, played from MIDI, no sequencer.\n"));
        EXPECT_EQ (juce::StringArray::fromLines (p.romText).size(), 5);
        EXPECT_EQ (p.getTailLengthSeconds(), 2.0);
    }
}

} // namespace
