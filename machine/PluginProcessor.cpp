// The TR-909 processor's parameters and their texts, its construction in
// order, its worker threads and the framework overrides of its lifecycle.
// Message thread, but for `prepareToPlay` (the host's thread) and the worker
// hooks (the workers).
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <thread>

namespace {

// The type name of the value tree behind `parameters`; a tree copied from it carries this name.
const juce::Identifier kTreeType ("DO909");

// Keeps the characters a number can be typed with and reads them.
double numberIn (const juce::String& text)
{
    // Other characters are dropped rather than ending the number, so "25.5 %" reads as 25.5 and
    // "1e3" as 13. Text without digits reads as 0.
    return text.retainCharacters ("-+.0123456789").getDoubleValue();
}

float clamp01 (double v)
{
    // NaN fails both comparisons and gives 0, so unusable input cannot reach a parameter.
    return v > 1.0 ? 1.0f : v > 0.0 ? (float) v : 0.0f;
}

juce::ParameterID idOf (const char* id)
{
    // The 1 is JUCE's version hint for the parameter, the same for each parameter made here.
    return juce::ParameterID { id, 1 };
}

std::unique_ptr<juce::AudioParameterFloat> floatParameter (const char* id, const char* name, float defaultValue,
                                                           juce::String (*toText) (float),
                                                           float (*fromText) (const juce::String&))
{
    // The range has no step, so the host can set any value from 0 to 1. The lambdas capture plain
    // function pointers, and the length limit JUCE passes for the text is ignored.
    return std::make_unique<juce::AudioParameterFloat> (
        idOf (id), name, juce::NormalisableRange<float> (0.0f, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([toText] (float v, int) { return toText (v); })
            .withValueFromStringFunction ([fromText] (const juce::String& t) { return fromText (t); }));
}

} // namespace

//==============================================================================
const std::array<DO909Processor::Knob, 28> DO909Processor::knobs { {
    { "bd_tune", "BD Tune", 0.5f },
    { "bd_level", "BD Level", 0.75f },
    { "bd_attack", "BD Attack", 0.5f },
    { "bd_decay", "BD Decay", 0.5f },
    { "sd_tune", "SD Tune", 0.5f },
    { "sd_level", "SD Level", 0.75f },
    { "sd_tone", "SD Tone", 0.5f },
    { "sd_snappy", "SD Snappy", 0.5f },
    { "lt_tune", "LT Tune", 0.5f },
    { "lt_level", "LT Level", 0.75f },
    { "lt_decay", "LT Decay", 0.5f },
    { "mt_tune", "MT Tune", 0.5f },
    { "mt_level", "MT Level", 0.75f },
    { "mt_decay", "MT Decay", 0.5f },
    { "ht_tune", "HT Tune", 0.5f },
    { "ht_level", "HT Level", 0.75f },
    { "ht_decay", "HT Decay", 0.5f },
    { "rs_level", "RS Level", 0.75f },
    { "hc_level", "HC Level", 0.75f },
    { "hh_level", "HH Level", 0.75f },
    { "ch_decay", "CH Decay", 0.5f },
    { "oh_decay", "OH Decay", 0.5f },
    { "cr_level", "Crash Level", 0.75f },
    { "cr_tune", "Crash Tune", 0.5f },
    { "rd_level", "Ride Level", 0.75f },
    { "rd_tune", "Ride Tune", 0.5f },
    { "accent", "Total Accent", 0.5f },
    { "volume", "Master Volume", 0.7f },
} };

double DO909Processor::factoryTm()
{
    // Looked up once and then kept. The first call comes from `createLayout` during construction,
    // so the later calls from `currentControls` only read the stored number. 0.255 stands in when
    // the calibration has no "hc.tm".
    static const double tm = [] {
        const auto cal = do909::unitCalibration();
        const auto found = cal.parts.find ("hc.tm");
        return found != cal.parts.end() ? found->second : 0.255;
    }();
    return tm;
}

double DO909Processor::tempoBpm (double value)
{
    // Out-of-range values are clamped and NaN becomes 0, because `lround` has no defined result
    // for NaN.
    const double v = value > 1.0 ? 1.0 : value > 0.0 ? value : 0.0;
    // The position becomes a code from 0 to 255. The dead zone then moves codes up to 126 up by
    // one, 127 to 129 onto 128, and the rest down by one. The result runs from 1 to 254 and never
    // falls as the knob rises.
    long c = std::lround (v * 255.0);
    // The tempo pot's dead zone around its centre.
    if (c <= 126)
        c = c + 1;
    else if (c < 130)
        c = 128;
    else
        c = c - 1;
    c = juce::jlimit (0L, 255L, c);
    // The divisor runs from 32 to 255, so it is never zero. The integer shift drops the fraction:
    // code 128 gives 28800 >> 8 = 112, plus 32 = 144.
    const long d = ((c * 225) >> 8) + 32;
    // Integer division again, which is why the tempo moves in uneven steps. A divisor of 144 gives
    // 7632, then 366336 ticks and about 163.8 BPM; the knob's ends give about 36.4 and 290.0 BPM.
    // Floating point here would show tempos that differ from these steps.
    const long period = 1099138 / d;
    const long ticks = period * 48;
    return 60000000.0 / (double) ticks;
}

float DO909Processor::tempoDefault()
{
    // Because the tempo never falls as k rises, the first match is the slowest step that
    // qualifies: k = 84 gives about 120.55 BPM, while k = 83 stays near 119.4. The limit just
    // under 120 absorbs rounding in the division.
    for (int k = 0; k <= 255; ++k)
        if (tempoBpm (k / 255.0) >= 119.999999999)
            return (float) k / 255.0f;
    return 1.0f;
}

// Knobs read 0.0 to 10.0: 0.75 shows as "7.5", and typing "7.5" gives 0.75 back. Typed values
// beyond the scale are clamped.
juce::String DO909Processor::knobText (float value) { return juce::String (value * 10.0, 1); }
float DO909Processor::knobFromText (const juce::String& text) { return clamp01 (numberIn (text) / 10.0); }
juce::String DO909Processor::tempoText (float value) { return juce::String (tempoBpm (value), 1) + " BPM"; }
juce::String DO909Processor::percentText (float value) { return juce::String (value * 100.0, 1) + " %"; }
float DO909Processor::percentFromText (const juce::String& text) { return clamp01 (numberIn (text) / 100.0); }

float DO909Processor::tempoFromText (const juce::String& text)
{
    // A typed tempo goes to the first knob step that is not slower: "130" gives 94/255, which
    // plays about 130.8 BPM. Text without digits counts as 0 and gives the lowest step.
    const double wanted = numberIn (text);
    for (int k = 0; k <= 255; ++k)
        if (tempoBpm (k / 255.0) >= wanted - 1e-9)
            return (float) k / 255.0f;
    // Reached when the wanted tempo is above the fastest step, about 290 BPM.
    return 1.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout DO909Processor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& knob : knobs)
        layout.add (floatParameter (knob.id, knob.name, knob.defaultValue, knobText, knobFromText));
    layout.add (floatParameter ("tempo", "Tempo", tempoDefault(), tempoText, tempoFromText));
    layout.add (std::make_unique<juce::AudioParameterBool> (idOf ("sync"), "Sync to Host", false));
    // The default is rounded to float exactly as `currentControls` rounds it, so an untouched trim
    // compares equal there.
    layout.add (floatParameter ("tm", "Clap Trim (TM)", (float) factoryTm(), percentText, percentFromText));
    return layout;
}

int DO909Processor::workerCount (int hardwareThreads, const char* environment)
{
    if (environment != nullptr)
        return juce::jlimit (0, kWorkerLimit, std::atoi (environment));
    // Three hardware threads give 1 worker, and four or sixteen give 2. `hardware_concurrency` may
    // return 0 when the count is unknown, which gives no workers.
    return hardwareThreads < 2 ? 0 : juce::jmin (hardwareThreads, 4) - 2;
}

uint8_t DO909Processor::analogByte (float value) noexcept
{
    // Written as a negated test so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (! (value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
    return (uint8_t) (int) (value * 255.0f + 0.5f);
}

//==============================================================================
DO909Processor::DO909Processor (const juce::MemoryBlock* programRom,
                                const juce::MemoryBlock* hiHatRom,
                                const juce::MemoryBlock* crashRom,
                                const juce::MemoryBlock* rideRom,
                                zorva::Artwork artwork,
                                const juce::MemoryBlock* version1Rom)
    : juce::AudioProcessor (BusesProperties()
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("BD", juce::AudioChannelSet::mono(), false)
                                .withOutput ("SD", juce::AudioChannelSet::mono(), false)
                                .withOutput ("LT", juce::AudioChannelSet::mono(), false)
                                .withOutput ("MT", juce::AudioChannelSet::mono(), false)
                                .withOutput ("HT", juce::AudioChannelSet::mono(), false)
                                .withOutput ("RS", juce::AudioChannelSet::mono(), false)
                                .withOutput ("HC", juce::AudioChannelSet::mono(), false)
                                .withOutput ("HH", juce::AudioChannelSet::mono(), false)
                                .withOutput ("Crash", juce::AudioChannelSet::mono(), false)
                                .withOutput ("Ride", juce::AudioChannelSet::mono(), false)),
      parameters (*this, nullptr, kTreeType, createLayout()),
      marks (std::move (artwork.marks))
{
    // The pointers to the parameters' atomics are kept so that later reads need no lookup by name.
    // They must be in place before `warmStart`, which reads the tempo and accent through them.
    for (size_t i = 0; i < knobs.size(); ++i)
        knobValues[i] = parameters.getRawParameterValue (knobs[i].id);
    knobValues[kTempoValue] = parameters.getRawParameterValue ("tempo");
    // The same atomic as slot `kAccentKnob`, so both slots always read the same value.
    knobValues[kAccentValue] = parameters.getRawParameterValue ("accent");
    knobValues[kSyncValue] = parameters.getRawParameterValue ("sync");
    knobValues[kTmValue] = parameters.getRawParameterValue ("tm");
    // An id that matches no parameter gives a null pointer; debug builds stop here instead of at
    // the first read.
    jassert (std::find (knobValues.begin(), knobValues.end(), nullptr) == knobValues.end());

    // Without an accepted program ROM `hasProgram` stays false, and `warmStart` powers the machine
    // on without running it.
    if (programRom != nullptr)
        hasProgram = machine.setRom (static_cast<const uint8_t*> (programRom->getData()),
                                     (std::ptrdiff_t) programRom->getSize());

    // A sample ROM counts only when it has exactly 32768 bytes.
    do909::SampleRoms roms;
    // The hi-hat, crash, ride order must match `present` below, since one index picks the image,
    // its slot in `roms` and its flag.
    const juce::MemoryBlock* sampleImages[] { hiHatRom, crashRom, rideRom };
    bool* present[] { &hasHiHat, &hasCrash, &hasRide };
    for (size_t i = 0; i < 3; ++i)
        if (const auto* image = sampleImages[i]; image != nullptr && image->getSize() == do909::SampleRoms::kSize)
        {
            roms.images[i] = { static_cast<const uint8_t*> (image->getData()), image->getSize() };
            *present[i] = true;
        }
    board.setSampleRoms (roms);

    setSerial (do909::kLatestSerial);
    // Until the host prepares it, the processor runs at the rate the board was prepared at.
    sampleRate = board.rate;
    // Two milliseconds in samples, at least one: 88 at 44100 Hz and 96 at 48000 Hz.
    triggerLength = juce::jmax (1, (int) std::lround (sampleRate * 0.002));

    if (version1Rom != nullptr)
    {
        // Built in a zeroed buffer of its own and kept only if `factoryRam` succeeds, so a
        // non-null `factoryImage` means a usable image.
        auto image = std::make_unique<std::array<uint8_t, 8192>>();
        image->fill (0);
        if (do909::factoryRam (static_cast<const uint8_t*> (version1Rom->getData()),
                               (std::ptrdiff_t) version1Rom->getSize(), *image))
            factoryImage = std::move (image);
    }

    // The tokens get their final size before the pool exists, because workers index them through
    // `joinWorkgroup` and a later resize could move them during use.
    const int workers = workerCount ((int) std::thread::hardware_concurrency(), std::getenv ("DO909_WORKERS"));
    workerTokens.resize ((size_t) workers);
    pool = std::make_unique<do909::Parallel> (workers,
                                              [this] (int32_t worker) { startWorker (worker); },
                                              [this] (int32_t worker) { joinWorkgroup (worker); });
    board.setParallel (pool.get());

    // Loaded ahead of the warm start, which runs the program.
    if (factoryImage != nullptr)
        machine.setRam (factoryImage->data(), (std::ptrdiff_t) factoryImage->size());

    {
        const juce::ScopedLock sl (getCallbackLock());
        warmStart();
    }

    keyQueue.reserve (64);
    editorMidi.reserve (256);
    // `holdMidi` relies on this room to add events without allocating.
    heldMidi.ensureSize (kHeldMidiBytes);
}

DO909Processor::~DO909Processor()
{
    // The workers stop and are joined before anything they might touch goes.
    pool.reset();
    {
        // Memberships are given up before the group is cleared, so no token outlasts the group it
        // joined.
        const juce::SpinLock::ScopedLockType sl (workgroupLock);
        for (auto& token : workerTokens)
            token.reset();
        workgroup = {};
    }
}

//==============================================================================
void DO909Processor::startWorker (int)
{
    // Thread priorities are the platform's default on Linux.
}

void DO909Processor::joinWorkgroup (int worker)
{
    // Held for the whole method, so the group cannot be replaced between the validity test and the
    // join.
    const juce::SpinLock::ScopedLockType sl (workgroupLock);
    if (worker < 0 || (size_t) worker >= workerTokens.size())
        return;
    auto& token = workerTokens[(size_t) worker];
    // The old membership is left first. If the new group is not valid, the worker then belongs to
    // none.
    token.reset();
    if (workgroup.isValid())
        workgroup.join (token);
}

void DO909Processor::audioWorkgroupContextChanged (const do909::AudioWorkgroup& group)
{
    {
        const juce::SpinLock::ScopedLockType sl (workgroupLock);
        workgroup = group;
    }
    // Raised after the new group is stored and the lock released, so a worker that sees the new
    // epoch also finds the new group.
    if (pool != nullptr)
        pool->epoch.fetch_add (1);
}

//==============================================================================
void DO909Processor::warmStart()
{
    machine.powerOn();
    sequencerRunning = false;
    if (! hasProgram)
        return;

    // The knob positions are set before the run, so the program starts with the user's tempo and
    // accent rather than with whatever the inputs held.
    machine.analogInputs[0] = analogByte (knobValues[kTempoValue]->load());
    machine.analogInputs[3] = analogByte (knobValues[kAccentValue]->load());
    machine.run (4000000);
    // Taken only to be thrown away, so bytes sent during start-up do not wait for the first block.
    machine.takeMidiOutTimed();
}

do909::Controls DO909Processor::currentControls() const noexcept
{
    // The 26 voice knobs in do909::Controls order, then the master volume and the trim.
    static constexpr double do909::Controls::* fields[] {
        &do909::Controls::bdTune, &do909::Controls::bdLevel, &do909::Controls::bdAttack, &do909::Controls::bdDecay,
        &do909::Controls::sdTune, &do909::Controls::sdLevel, &do909::Controls::sdTone, &do909::Controls::sdSnappy,
        &do909::Controls::ltTune, &do909::Controls::ltLevel, &do909::Controls::ltDecay,
        &do909::Controls::mtTune, &do909::Controls::mtLevel, &do909::Controls::mtDecay,
        &do909::Controls::htTune, &do909::Controls::htLevel, &do909::Controls::htDecay,
        &do909::Controls::rsLevel, &do909::Controls::hcLevel,
        &do909::Controls::hhLevel, &do909::Controls::chDecay, &do909::Controls::ohDecay,
        &do909::Controls::crLevel, &do909::Controls::crTune, &do909::Controls::rdLevel, &do909::Controls::rdTune,
    };
    // Catches a knob added to or removed from only one of the two tables. It checks the count
    // alone; the order must be kept by hand, as the loop below pairs entry i with knob i.
    static_assert (std::size (fields) == kAccentKnob);

    do909::Controls c;
    for (size_t i = 0; i < std::size (fields); ++i)
        c.*fields[i] = knobValues[i]->load();
    c.volume = knobValues[kVolumeKnob]->load();
    const float tm = knobValues[kTmValue]->load();
    // Both sides are floats because 0.255 as a double differs from its float value. At the default
    // the trim is passed as -1.0, which no knob position can produce.
    c.tm = tm == (float) factoryTm() ? -1.0 : (double) tm;
    return c;
}

void DO909Processor::prepareToPlay (double rate, int samplesPerBlock)
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return;

    // Taken before the first write and held to the end, so no block runs with the new rate and old
    // buffers. A refused rate returns earlier and silences no block.
    const LongWork work (*this);
    sampleRate = rate;
    controls = currentControls();
    board.setControls (controls);
    board.prepare (rate);
    asleep = false;
    releaseCountdown.fill (0);
    triggerLength = juce::jmax (1, (int) std::lround (rate * 0.002));
    setLatencySamples (0);
    prepareBlockProcessing (rate, samplesPerBlock);
}

// Nothing is freed here: the buffers and workers stay until destruction.
void DO909Processor::releaseResources() {}

//==============================================================================
DO909Processor::LongWork::LongWork (DO909Processor& p) : owner (p)
{
    // Counted before the lock is requested, so a block already waiting in `enterBlock` gives up at
    // once. A counter rather than a flag lets scopes nest or overlap between threads.
    owner.longWork.fetch_add (1);
    owner.getCallbackLock().enter();
}

DO909Processor::LongWork::~LongWork()
{
    // The lock goes first, so the count is above zero for as long as the lock is held.
    owner.getCallbackLock().exit();
    owner.longWork.fetch_sub (1);
}

bool DO909Processor::enterBlock() noexcept
{
    // The lock is tried before `longWork` is looked at, so a block still enters when the work is
    // announced but does not hold the lock yet.
    auto& lock = getCallbackLock();
    if (lock.tryEnter())
        return true;
    // Short work (a copy) holds the lock: wait for it, but never behind long work.
    const double start = juce::Time::getMillisecondCounterHiRes();
    // Both conditions are tested on every turn, so work announced during the wait ends it early.
    while (longWork.load() == 0 && juce::Time::getMillisecondCounterHiRes() - start < 1.0)
    {
        if (lock.tryEnter())
            return true;
        std::this_thread::yield();
    }
    // The lock is not held here, so the caller must not call `leaveBlock`.
    return false;
}

void DO909Processor::leaveBlock() noexcept
{
    getCallbackLock().exit();
}

void DO909Processor::holdMidi (const juce::MidiBuffer& midi) noexcept
{
    // Room is counted as the message plus 8 bytes, a little more than the 6 JUCE stores beside
    // each event. With 4080 bytes held, a 3-byte message still fits (4091), but a 10-byte one does
    // not.
    for (const auto meta : midi)
    {
        // The buffer's room was reserved at construction: an event that would grow it is dropped.
        if (heldMidi.data.size() + meta.numBytes + 8 > kHeldMidiBytes)
        {
            heldMidiDropped.fetch_add (1);
            // The loop goes on because a shorter event later in the buffer may still fit.
            continue;
        }
        // The original offsets belong to a block that was skipped, so all events move to sample 0.
        // JUCE places events of equal time in order of arrival, which keeps a note-on ahead of its
        // note-off.
        heldMidi.addEvent (meta.data, meta.numBytes, 0);
    }
}

//==============================================================================
const juce::String DO909Processor::getName() const { return "TR-909 Rhythm Composer"; }
double DO909Processor::getTailLengthSeconds() const { return 2.0; }
bool DO909Processor::acceptsMidi() const { return true; }
bool DO909Processor::producesMidi() const { return true; }
bool DO909Processor::isMidiEffect() const { return false; }
bool DO909Processor::hasEditor() const { return true; }
// The TR-909's own editor is not built yet: the framework's editor of the parameters stands in.
juce::AudioProcessorEditor* DO909Processor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
// One program is reported rather than none, since some hosts handle a count of 0 badly.
int DO909Processor::getNumPrograms() { return 1; }
int DO909Processor::getCurrentProgram() { return 0; }
void DO909Processor::setCurrentProgram (int) {}
const juce::String DO909Processor::getProgramName (int) { return {}; }
void DO909Processor::changeProgramName (int, const juce::String&) {}

bool DO909Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.outputBuses.isEmpty())
        return false;
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    // The main output cannot be switched off: a disabled set is neither mono nor stereo.
    if (! monoOrStereo (layout.outputBuses.getReference (0)))
        return false;
    // The separate voice outputs may each be disabled, mono or stereo, so a host can open just the
    // ones it wants.
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        if (const auto& set = layout.outputBuses.getReference (i); ! set.isDisabled() && ! monoOrStereo (set))
            return false;
    return true;
}

void DO909Processor::setArtwork (zorva::Artwork artwork)
{
    marks = std::move (artwork.marks);
}

bool DO909Processor::lastStateLoaded() const { return stateLoaded.load(); }
