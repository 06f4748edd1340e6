/*
 * Builds machines from their ROM folders, swaps them under the callback lock and saves and
 * restores their state. createMachine yields a processor or null and install makes it current;
 * selectMachine, reloadWithRoms and applyMachineState run that pair in order, the last two loading
 * state in between. A replaced machine moves to `retired` and lives until the destructor. Saved
 * bytes pass through the bounded reader below before they change anything. If no machine could be
 * built, the wanted id and state wait in pendingId and pendingState, and a save writes them back.
 */
#include "ZorvaProcessor.h"

#include "Artwork.h"
#include "PlainEditor.h"
#include "Settings.h"
#include "Updates.h"

#include <cmath>
#include <cstring>

namespace zorva {

// These strings are part of the saved form. With another type name setStateInformation would
// reject existing saves, and with another property name the stored value would be passed over.
const juce::Identifier kStateType ("ZORVA");
const juce::Identifier kVersion ("version");
const juce::Identifier kSavedBy ("savedBy");
const juce::Identifier kMachine ("machine");
const juce::Identifier kMachineState ("state");
const juce::Identifier kSlotValues ("slots");

namespace {

// A bounded reader of the framework's binary value-tree form.
struct Reader
{
    const juce::uint8* p;
    size_t left;

    bool byte (juce::uint8& b)
    {
        if (left == 0)
            return false;
        b = *p++;
        --left;
        return true;
    }

    // One count byte (bit 7: negative), then up to four magnitude bytes.
    bool compressedInt (int& value)
    {
        juce::uint8 count = 0;
        if (! byte (count))
            return false;
        // The bytes 01 05 read as 5, 81 05 as -5, and a lone 00 as 0. The length test comes before
        // the loop because the loop indexes p directly.
        const int n = count & 0x7f;
        if (n > 4 || (size_t) n > left)
            return false;
        juce::uint32 magnitude = 0;
        for (int i = 0; i < n; ++i)
            magnitude |= (juce::uint32) p[i] << (8 * i);
        p += n;
        left -= (size_t) n;
        // A larger magnitude does not fit an int, so it is refused before the cast and the
        // negation below.
        if (magnitude > 0x7fffffffu)
            return false;
        value = (count & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // A zero-terminated UTF-8 text.
    bool text (juce::String& result)
    {
        // The search for the terminator stops at the last remaining byte. Without one the read
        // fails and the position stays where it was.
        for (size_t i = 0; i < left; ++i)
            if (p[i] == 0)
            {
                result = juce::String::fromUTF8 ((const char*) p, (int) i);
                p += i + 1;
                left -= i + 1;
                return true;
            }
        return false;
    }

    bool skip (size_t n)
    {
        // Comparing the counts first means no pointer past the end of the data is ever formed.
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    }
};

// The root is depth 0, so 33 levels pass and the next one fails. This bounds the recursion in
// readTree, whose nesting is dictated by the input.
constexpr int kMaxTreeDepth = 32;

// A value: its byte count, then that many bytes (type byte and payload).
bool readValue (Reader& in, const juce::uint8*& start, int& size)
{
    // The size includes the type byte, so a 32-bit integer has size 5. Size 0 is accepted, and
    // then `start` may point at the next item or the end of the data: a receiver must test the
    // size before reading the first byte.
    if (! in.compressedInt (size) || size < 0 || (size_t) size > in.left)
        return false;
    start = in.p;
    return in.skip ((size_t) size);
}

// Properties of a tree whose values nobody looks at.
struct IgnoreProperties
{
    void operator() (const juce::String&, const juce::uint8*, int) const noexcept {}
};

// One tree: its non-empty type, its properties (each handed to `property` with
// its name and value bytes, in stored order), then its children, walked to a
// bounded depth and checked to be complete but otherwise ignored.
template <typename OnProperty>
bool readTree (Reader& in, int depth, juce::String& type, OnProperty&& property)
{
    if (depth > kMaxTreeDepth)
        return false;
    int count = 0;
    if (! in.text (type) || type.isEmpty() || ! in.compressedInt (count) || count < 0)
        return false;
    // A huge count cannot keep this loop running: each property takes at least three bytes (a
    // letter, its terminator and a count byte), so the read fails as soon as the data runs out.
    for (int i = 0; i < count; ++i)
    {
        juce::String name;
        const juce::uint8* value = nullptr;
        int size = 0;
        if (! in.text (name) || name.isEmpty() || ! readValue (in, value, size))
            return false;
        // Properties are handed over while the walk is still going on, so a receiver may already
        // have taken some when a later part makes the whole read fail.
        property (name, value, size);
    }
    if (! in.compressedInt (count) || count < 0)
        return false;
    for (int i = 0; i < count; ++i)
    {
        juce::String childType;
        if (! readTree (in, depth + 1, childType, IgnoreProperties {}))
            return false;
    }
    // Success means one complete tree was found; bytes left over after it are not examined.
    return true;
}

// The first byte is the framework's type marker: 1 for a 32-bit integer, 6 for a 64-bit one, 5 for
// text. Other types, and integers of the wrong length, give an empty string.
juce::String valueAsText (const juce::uint8* v, int size)
{
    if (size <= 0)
        return {};
    switch (v[0])
    {
        case 1: return size == 5 ? juce::String ((int) juce::ByteOrder::littleEndianInt (v + 1)) : juce::String();
        case 6: return size == 9 ? juce::String ((juce::int64) juce::ByteOrder::littleEndianInt64 (v + 1)) : juce::String();
        // The text ends at its first zero byte or at the end of the value, whichever comes first,
        // so a missing terminator does not lead into the following data.
        case 5: return juce::String::fromUTF8 ((const char*) v + 1, (int) strnlen ((const char*) v + 1, (size_t) size - 1));
        default: return {};
    }
}

// A disabled bus is neither mono nor stereo, so callers that permit one test for it separately.
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

// Writes the blank artwork file into a folder that has none anywhere below it.
void writeTemplate (const juce::File& folder, const ArtworkSpec& spec)
{
    if (spec.file.isEmpty() || spec.templateText == nullptr)
        return;

    if (! folder.isDirectory())
    {
        // A folder that does not exist is created only at the default location. Any other absent
        // path, such as one on a drive that is not connected, is left alone.
        if (! folder.getFullPathName().equalsIgnoreCase (romfolder::defaultLocation().getFullPathName()))
            return;
        if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
            return;
    }

    bool exists = false;
    romfolder::forEachFile (folder, [&] (const juce::File& file, juce::int64)
    {
        // Each file overwrites `exists`, so the result relies on the walk ending once the callback
        // returns false.
        exists = file.getFileName().equalsIgnoreCase (spec.file);
        return ! exists;
    });
    if (exists)
        return;

    // The pair is replaced first; the other way round, one "\r\n" would turn into two line breaks.
    auto text = juce::String::fromUTF8 (spec.templateText).replace ("\r\n", "\n").replace ("\r", "\n");
    const auto target = folder.getChildFile (spec.file);
    // The text goes to a temporary name and is then moved, so a half-written file does not appear
    // under the real name. The delete below clears up after a failed write or move and finds
    // nothing after a successful one.
    const auto temporary = folder.getChildFile ("." + spec.file + ".tmp");
    if (temporary.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        temporary.moveFileTo (target);
    temporary.deleteFile();
}

bool foundSomething (const romfolder::ArtworkFound& found)
{
    return found.path.isNotEmpty() || found.svg.getSize() > 0 || ! found.places.empty();
}

} // namespace

namespace {

// The "slots" value: five bytes per slot, its number (1 to 128) and its value
// as a little-endian 32-bit float from 0 to 1. Anything else makes the whole
// list void.
constexpr size_t kSlotRecordBytes = 5;

// The bytes 03 00 00 00 3F give slot 3 the value 0.5. Repeated numbers are kept in order, and
// restoreSlots lets the last one win.
std::vector<Envelope::SlotValue> slotValuesOf (const juce::uint8* v, size_t size)
{
    std::vector<Envelope::SlotValue> values;
    if (size % kSlotRecordBytes != 0)
        return values;
    for (size_t at = 0; at < size; at += kSlotRecordBytes)
    {
        const int number = v[at];
        const auto bits = juce::ByteOrder::littleEndianInt (v + at + 1);
        float value = 0;
        // The integer is already in native byte order, and copying its bits yields the float
        // without an aliasing cast.
        std::memcpy (&value, &bits, sizeof (value));
        // restoreSlots uses number - 1 as an array index without a further test, so it depends on
        // this range check.
        if (number < 1 || number > SlotParameter::kNumSlots || ! std::isfinite (value) || value < 0.0f || value > 1.0f)
            return {};
        values.push_back ({ number, value });
    }
    return values;
}

} // namespace

bool Envelope::read (const void* data, size_t size, Envelope& result)
{
    // The result is cleared first but may be partly filled when the read fails, so use it only
    // after true. The type is returned unchecked; setStateInformation compares it.
    result = {};
    if (data == nullptr || size == 0)
        return false;

    Reader in { static_cast<const juce::uint8*> (data), size };
    return readTree (in, 0, result.type, [&result] (const juce::String& name, const juce::uint8* value, int length)
    {
        // A later property of the same name replaces an earlier one, as in the tree.
        if (name == kMachine.toString())
            result.machine = valueAsText (value, length);
        else if (name == kMachineState.toString())
        {
            // append adds to the end, so without the reset a repeated property would join two
            // states together. Marker 8 means binary data, and a later value of another type
            // leaves the state empty.
            result.state.reset();
            if (length > 0 && value[0] == 8)
                result.state.append (value + 1, (size_t) length - 1);
        }
        else if (name == kSlotValues.toString())
        {
            result.slots.clear();
            if (length > 0 && value[0] == 8)
                result.slots = slotValuesOf (value + 1, (size_t) length - 1);
        }
    });
}

} // namespace zorva

using namespace zorva;

// This runs while the base class is being constructed, before the `registry` member is set, hence
// the argument. The layout follows the default machine whatever is installed later; its extra
// outputs and its input start disabled. Without a default machine only the stereo output remains.
juce::AudioProcessor::BusesProperties ZorvaProcessor::busesFor (const std::vector<MachineInfo>& registry)
{
    auto buses = juce::AudioProcessor::BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (const auto* found = findMachine (registry, zorva::kDefaultMachine))
    {
        const auto set = found->stereoOutputs ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        for (const auto& name : found->outputs)
            buses = buses.withOutput (name, set, false);
        if (found->inputName.isNotEmpty())
            buses = buses.withInput (found->inputName, juce::AudioChannelSet::stereo(), false);
    }
    return buses;
}

//==============================================================================
ZorvaProcessor::ZorvaProcessor() : ZorvaProcessor (machines()) {}

ZorvaProcessor::ZorvaProcessor (const std::vector<MachineInfo>& machineList)
    : juce::AudioProcessor (busesFor (machineList)), registry (machineList)
{
    // addParameter takes ownership, so `slots` holds plain pointers that the base class frees.
    // Slot n sits at index n - 1, and the order of adding is the parameter order hosts see. The
    // slots must exist before install binds them.
    for (int n = 1; n <= SlotParameter::kNumSlots; ++n)
    {
        auto* slot = new SlotParameter (n);
        slots[(size_t) n - 1] = slot;
        addParameter (slot);
    }

    if (const auto* found = findMachine (registry, kDefaultMachine))
    {
        if (auto built = createMachine (*found))
            install (*found, std::move (built), false);
        else
            pendingId = found->id;
    }
}

ZorvaProcessor::~ZorvaProcessor()
{
    // The listener and the slot targets are detached while the machine still exists; the targets
    // point at parameters the machine owns, and the slots themselves outlive it.
    if (machine != nullptr)
        machine->removeListener (this);
    for (auto* slot : slots)
        slot->setTarget (nullptr);

    // The most recently retired machine goes first, the installed one last.
    while (! retired.empty())
        retired.pop_back();
    machine.reset();
}

//==============================================================================
std::unique_ptr<juce::AudioProcessor> ZorvaProcessor::createMachine (const MachineInfo& description)
{
    const auto folder = romfolder::location (description.id);
    std::vector<RomSpec> missing;
    auto images = romfolder::load (folder, description.roms, &missing);

    // A required ROM missing: nothing changes, not even the settings file.
    for (const auto& spec : missing)
        if (! spec.optional)
            return nullptr;

    // Finding at least one listed ROM is enough to remember the folder: with three listed and one
    // missing, 2 were found and it is kept. A machine that lists none does not pass this test.
    if (missing.size() < description.roms.size())
        romfolder::keepLocation (description.id, folder);

    if (missing.empty() && ! description.roms.empty() && romPromptAnswered (description.id))
        setRomPromptAnswered (description.id, false);

    const auto found = romfolder::findAllArtwork (folder, description.artwork);
    if (foundSomething (found))
        romfolder::keepLocation (description.id, folder);

    romfolder::addArtwork (images, description.artwork, found);

    // A spec with places has the blank file removed; the template is written only for a spec
    // without places, and only when the search gave neither a path nor data.
    if (! description.artwork.places.empty())
        romfolder::removeBlankArtwork (folder, description.artwork);
    else if (found.path.isEmpty() && found.svg.getSize() == 0)
        writeTemplate (folder, description.artwork);

    // Unlike the early return for a missing ROM, a null from the factory can come after the
    // settings and the artwork folder have been changed.
    auto built = description.factory (images);
    if (built == nullptr)
        return nullptr;

    // Only optional ROMs can be missing here. The fields set below describe the new machine while
    // the old one is still installed, so a caller that gets a machine has to install it; the null
    // returns above leave them as they were.
    juce::StringArray lines;
    for (const auto& spec : missing)
        lines.add ("Without " + spec.file + ": " + spec.effect + ".");
    romText = lines.joinIntoString ("\n");
    missingSpecs = missing;
    artworkText = artworkNote (description.artwork, found);
    artworkFingerprint = fingerprint (found);
    return built;
}

// `info` keeps the address of `description`, so it must be an element of the registry, not a
// temporary. selectMachine also compares these addresses.
void ZorvaProcessor::install (const MachineInfo& description, std::unique_ptr<juce::AudioProcessor> newMachine, bool notify)
{
    jassert (newMachine != nullptr);
    if (newMachine == nullptr)
        return;

    newMachine->addListener (this);
    // Preparing happens before the lock is taken, so the audio thread does not wait for it. If the
    // host has not prepared the processor yet, prepareToPlay does this later.
    if (prepared)
        configure (*newMachine);

    std::unique_ptr<juce::AudioProcessor> old;
    {
        const juce::ScopedLock sl (getCallbackLock());
        // Targets and machine change under one lock, so no audio block sees slots bound to a
        // different machine. With 40 machine parameters, slots 1 to 40 are bound and 41 to 128 get
        // no target and keep their own values.
        const auto& params = newMachine->getParameters();
        for (int k = 0; k < SlotParameter::kNumSlots; ++k)
            slots[(size_t) k]->setTarget (k < params.size() ? params[k] : nullptr);

        old = std::move (machine);
        machine = std::move (newMachine);
        info = &description;
        pendingId.clear();
        pendingState.reset();
    }

    if (old != nullptr)
    {
        // The old machine is already out of reach of processBlock, so it can release its resources
        // without the lock. It is kept rather than freed, and `retired` grows by one with each
        // replacement.
        old->removeListener (this);
        old->releaseResources();
        retired.push_back (std::move (old));
    }

    // Latency is read here because audioProcessorChanged ignored the new machine while it was
    // being configured. The tail is cached in an atomic so that getTailLengthSeconds need not
    // touch the machine.
    tail = machine->getTailLengthSeconds();
    setLatencySamples (machine->getLatencySamples());
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true).withNonParameterStateChanged (true));

    // Start-up and restored state pass false; a selection or a ROM reload passes true, and each
    // bound slot then reports its new value as one complete gesture.
    if (notify)
        for (auto* slot : slots)
            if (auto* target = slot->getTarget())
            {
                slot->beginChangeGesture();
                slot->sendValueChangedMessageToListeners (target->getValue());
                slot->endChangeGesture();
            }

    sendChangeMessage();
}

void ZorvaProcessor::selectMachine (const juce::String& id)
{
    const auto* found = findMachine (registry, id);
    // An unknown id and the current machine are both ignored. If the build fails, the current
    // machine stays.
    if (found == nullptr || found == info)
        return;
    if (auto built = createMachine (*found))
        install (*found, std::move (built), true);
}

bool ZorvaProcessor::reloadWithRoms()
{
    if (machine == nullptr || info == nullptr || missingSpecs.empty())
        return false;
    // Only the counts are compared: three missing before and two now leads to a rebuild, while an
    // equal number does not, even if the names differ.
    if (missingRoms (*info).size() >= missingSpecs.size())
        return false;

    // The state is taken from the running machine and loaded into its successor before install, so
    // the audio does not pass through the new machine's default settings.
    juce::MemoryBlock state;
    machine->getStateInformation (state);
    const auto* description = info;
    auto built = createMachine (*description);
    if (built == nullptr)
        return false;
    built->setStateInformation (state.getData(), (int) state.getSize());
    install (*description, std::move (built), true);
    return true;
}

bool ZorvaProcessor::reloadArtwork()
{
    if (machine == nullptr || info == nullptr)
        return false;

    const auto folder = romfolder::location (info->id);
    const auto found = romfolder::findAllArtwork (folder, info->artwork);
    if (foundSomething (found))
        romfolder::keepLocation (info->id, folder);

    const auto print = fingerprint (found);
    // An unchanged fingerprint ends the call before any artwork is decoded or listeners are told.
    if (print == artworkFingerprint)
        return false;
    artworkFingerprint = print;

    // A machine that does not implement ArtworkUser skips this step, but the note and the counter
    // still change.
    if (auto* user = dynamic_cast<ArtworkUser*> (machine.get()))
    {
        RomSet set;
        romfolder::addArtwork (set, info->artwork, found);
        user->setArtwork (Artwork::load (set, info->artwork));
    }
    artworkText = artworkNote (info->artwork, found);
    ++artworkCount;
    sendChangeMessage();
    return true;
}

std::vector<RomSpec> ZorvaProcessor::missingRoms (const MachineInfo& description)
{
    std::vector<RomSpec> missing;
    // This is a full load whose images are thrown away; only the list of missing files is wanted.
    romfolder::load (romfolder::location (description.id), description.roms, &missing);
    return missing;
}

juce::String ZorvaProcessor::fingerprint (const romfolder::ArtworkFound& found)
{
    // Each line is a path and a hash of the content, so moving, editing, adding or removing a file
    // changes the text. The order of the places counts too.
    juce::StringArray lines;
    lines.add (found.path + " " + sha1Hex (found.svg.getData(), found.svg.getSize()));
    for (const auto& place : found.places)
        lines.add (place.path + " " + sha1Hex (place.data.getData(), place.data.getSize()));
    return lines.joinIntoString ("\n");
}

juce::String ZorvaProcessor::artworkNote (const ArtworkSpec& spec, const romfolder::ArtworkFound& found)
{
    const bool pack = found.path.isNotEmpty();
    const juce::String ending = " in your ROM folder (ROMs on the bar lists them).";

    if (spec.file.isEmpty())
        return {};
    if (spec.places.empty())
        return pack ? "Artwork: " + found.path + "."
                    : "No artwork pack: the panel's brand marks come from " + spec.file + " in your ROM folder.";
    if (! pack && found.places.empty())
    {
        // Without a prefix the files are expected in a folder named after the pack file:
        // "logo.svg" gives "artwork/logo/".
        if (spec.prefix.isEmpty())
            return "No artwork: the panel's brand marks come from your own files, in artwork/"
                   + spec.file.upToLastOccurrenceOf (".", false, false) + "/" + ending;
        // front() is valid because a spec without places has already returned above.
        return "No artwork: the panel's brand marks come from your own files, named like "
               + spec.prefix + "-" + spec.places.front().id + ".svg," + ending;
    }
    if (found.places.empty())
        return "Artwork: " + found.path + ".";

    juce::StringArray sources;
    for (const auto& place : found.places)
    {
        juce::String source;
        if (place.file != juce::File())
        {
            // Either separator may occur. "art/a.svg" gives "art/", and a bare file name gives -1
            // and so the ROM folder's wording.
            const int slash = juce::jmax (place.path.lastIndexOfChar ('/'), place.path.lastIndexOfChar ('\\'));
            source = slash < 0 ? juce::String ("your ROM folder") : place.path.substring (0, slash + 1);
        }
        else
        {
            // For a place inside an archive, "pack.zip/a.svg" is cut to "pack.zip"; the 4 keeps
            // the extension.
            const int zip = place.path.indexOfIgnoreCase (".zip");
            source = zip < 0 ? place.path : place.path.substring (0, zip + 4);
        }
        sources.addIfNotAlreadyThere (source);
    }

    const auto count = (int) found.places.size();
    // With a pack and three of five places found, the note reads "Artwork: 3 of 5 places from
    // art/, the others from pack.zip."
    const auto tailText = pack && count != (int) spec.places.size()
                              ? ", the others from " + found.path + "."
                              : juce::String (".");
    return "Artwork: " + juce::String (count) + " of " + juce::String ((int) spec.places.size())
           + " places from " + sources.joinIntoString (" and ") + tailText;
}

//==============================================================================
const juce::String ZorvaProcessor::getName() const { return updates::kPluginName; }

void ZorvaProcessor::prepareToPlay (double rate, int samplesPerBlock)
{
    // The values are stored even when there is no machine, so that install can configure one that
    // arrives later.
    sampleRate = rate;
    blockSize = samplesPerBlock;
    prepared = true;
    if (machine != nullptr)
        configure (*machine);
}

void ZorvaProcessor::releaseResources()
{
    // From here until the next prepareToPlay, install leaves new machines unconfigured.
    prepared = false;
    if (machine != nullptr)
        machine->releaseResources();
}

void ZorvaProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    // The base class stores the flag first, and configure reads it from there for machines
    // installed later.
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    const juce::ScopedLock sl (getCallbackLock());
    if (machine != nullptr)
        machine->setNonRealtime (isNonRealtime);
}

void ZorvaProcessor::configure (juce::AudioProcessor& target)
{
    target.setNonRealtime (isNonRealtime());
    // The machine is offered the host's exact layout; if it refuses, it gets only the total
    // channel counts. The rate and block size are set afterwards for both cases, before
    // prepareToPlay.
    if (! target.setBusesLayout (getBusesLayout()))
        target.setPlayConfigDetails (getTotalNumInputChannels(), getTotalNumOutputChannels(), sampleRate, blockSize);
    target.setRateAndBufferSizeDetails (sampleRate, blockSize);
    target.prepareToPlay (sampleRate, blockSize);
}

void ZorvaProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // The wrapper holds the callback lock, under which machines are swapped.
    if (machine != nullptr)
    {
        // The play head is handed on with every block, so a newly installed machine has it without
        // extra work in install.
        machine->setPlayHead (getPlayHead());
        machine->processBlock (audio, midi);
    }
    else
    {
        // The buffer may still hold input or old samples, which would be heard if it were left as
        // it is.
        audio.clear();
    }
}

bool ZorvaProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The main output must be enabled: a missing or disabled one yields an empty set and is
    // refused. The other buses may be disabled.
    const auto main = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.outputBuses.getReference (0);
    if (! isMonoOrStereo (main))
        return false;
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        if (const auto& set = layout.outputBuses.getReference (i); ! set.isDisabled() && ! isMonoOrStereo (set))
            return false;
    for (const auto& set : layout.inputBuses)
        if (! set.isDisabled() && ! isMonoOrStereo (set))
            return false;
    return true;
}

juce::VST3ClientExtensions* ZorvaProcessor::getVST3ClientExtensions()
{
    return getBusCount (true) > 0 ? this : nullptr;
}

bool ZorvaProcessor::getPluginHasMainInput() const
{
    // With an input bus the host sees it as a side-chain; without one the
    // framework's default answer stands.
    return getBusCount (true) == 0;
}

double ZorvaProcessor::getTailLengthSeconds() const { return tail.load(); }
bool ZorvaProcessor::acceptsMidi() const { return true; }
bool ZorvaProcessor::producesMidi() const { return true; }
bool ZorvaProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* ZorvaProcessor::createEditor() { return new PlainEditor (*this); }
bool ZorvaProcessor::hasEditor() const { return true; }
int ZorvaProcessor::getNumPrograms() { return 1; }
int ZorvaProcessor::getCurrentProgram() { return 0; }
void ZorvaProcessor::setCurrentProgram (int) {}
// The one program has a name: hosts list it among the factory presets.
const juce::String ZorvaProcessor::getProgramName (int) { return "Default"; }
void ZorvaProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void ZorvaProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    juce::ValueTree tree (kStateType);
    tree.setProperty (kVersion, 1, nullptr);
    tree.setProperty (kSavedBy, juce::String (updates::kVersion), nullptr);

    if (machine != nullptr && info != nullptr)
    {
        juce::MemoryBlock state;
        machine->getStateInformation (state);
        tree.setProperty (kMachine, info->id, nullptr);
        tree.setProperty (kMachineState, state, nullptr);
    }
    else if (pendingId.isNotEmpty())
    {
        // The waiting machine is written back as it was read, so opening and saving a project
        // while its ROMs are absent does not lose the machine's settings.
        tree.setProperty (kMachine, pendingId, nullptr);
        tree.setProperty (kMachineState, pendingState, nullptr);
    }

    // Slots with no machine parameter behind them keep their own values here,
    // written only when one is off its default (0): an envelope without them
    // stays as older versions wrote it, and older readers pass them over.
    juce::MemoryOutputStream slotValues;
    for (int n = 1; n <= SlotParameter::kNumSlots; ++n)
    {
        const auto* slot = slots[(size_t) n - 1];
        if (slot->getTarget() != nullptr)
            continue;
        const float value = slot->getValue();
        if (value == slot->getDefaultValue())
            continue;
        // This is the record slotValuesOf reads: a number byte, then a little-endian float. Slot
        // 128 turns negative as a signed char, but its bit pattern reads back as 128.
        slotValues.writeByte ((char) n);
        slotValues.writeFloat (value);
    }
    if (slotValues.getDataSize() > 0)
        tree.setProperty (kSlotValues, slotValues.getMemoryBlock(), nullptr);

    // false replaces what `dest` held instead of appending. The stream may reserve more room than
    // it uses, so the block is cut to the bytes written.
    juce::MemoryOutputStream out (dest, false);
    tree.writeToStream (out);
    out.flush();
    dest.setSize (out.getDataSize());
}

void ZorvaProcessor::setStateInformation (const void* data, int size)
{
    Envelope envelope;
    if (size <= 0 || ! Envelope::read (data, (size_t) size, envelope))
        return;
    if (envelope.type != kStateType.toString())
        return;
    // The machine comes first, since installing it decides which slots have a target, and
    // restoreSlots writes only to those without one. Data that fails the checks above changes
    // nothing.
    applyMachineState (envelope);
    restoreSlots (envelope.slots);
}

void ZorvaProcessor::restoreSlots (const std::vector<Envelope::SlotValue>& values)
{
    // Every slot without a machine parameter takes its saved value, or its
    // default when the envelope holds none for it.
    std::array<float, SlotParameter::kNumSlots> wanted {};
    for (const auto& v : values)
        wanted[(size_t) v.number - 1] = v.value;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->getTarget() == nullptr)
            slots[i]->setValue (wanted[i]);
}

void ZorvaProcessor::applyMachineState (const Envelope& envelope)
{
    if (envelope.machine.isEmpty())
        return;

    // The machine already running takes the state in place, without a rebuild or a new install.
    if (machine != nullptr && info != nullptr && info->id == envelope.machine)
    {
        machine->setStateInformation (envelope.state.getData(), (int) envelope.state.getSize());
        return;
    }

    if (const auto* found = findMachine (registry, envelope.machine))
        if (auto built = createMachine (*found))
        {
            built->setStateInformation (envelope.state.getData(), (int) envelope.state.getSize());
            install (*found, std::move (built), false);
            return;
        }

    // This is reached when the id is unknown or the build failed. An installed machine stays as it
    // is; only without one is the envelope's machine held as pending.
    if (machine == nullptr)
    {
        pendingId = envelope.machine;
        // The framework's copy of an empty block copies from a null pointer.
        if (envelope.state.isEmpty())
            pendingState.reset();
        else
            pendingState = envelope.state;
        sendChangeMessage();
    }
}

//==============================================================================
void ZorvaProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // Machine parameter k belongs to slot index k, as bound in install, and parameters past the
    // last slot are not reported. A change made while a slot is forwarding is not echoed back to
    // the slot's listeners.
    if (index < 0 || index >= SlotParameter::kNumSlots || SlotParameter::isForwarding())
        return;
    slots[(size_t) index]->sendValueChangedMessageToListeners (value);
}

void ZorvaProcessor::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (index >= 0 && index < SlotParameter::kNumSlots)
        slots[(size_t) index]->beginChangeGesture();
}

void ZorvaProcessor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (index >= 0 && index < SlotParameter::kNumSlots)
        slots[(size_t) index]->endChangeGesture();
}

void ZorvaProcessor::audioProcessorChanged (juce::AudioProcessor* caller, const juce::AudioProcessorListener::ChangeDetails& details)
{
    // A machine still being configured or already replaced is ignored here; install reads the new
    // one's latency itself.
    if (caller == nullptr || caller != machine.get())
        return;
    if (details.latencyChanged)
        setLatencySamples (caller->getLatencySamples());
    // Latency is left out of these details because setLatencySamples tells the host about a change
    // itself.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                           .withParameterInfoChanged (details.parameterInfoChanged)
                           .withProgramChanged (details.programChanged)
                           .withNonParameterStateChanged (details.nonParameterStateChanged));
}
