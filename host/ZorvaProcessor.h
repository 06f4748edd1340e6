// The host processor: the audio processor the plug-in and standalone
// wrappers create. It never makes sound itself. It carries at most one
// machine processor, built by a machine's factory from the machine's ROM
// folder, presents 128 fixed slot parameters that forward to the machine's
// parameters, declares the buses the machine description names, passes
// audio, MIDI and the host's play head through to the machine, and wraps the
// machine's saved state in an envelope that names the machine.
#pragma once

#include "Machines.h"
#include "Roms.h"
#include "SlotParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace zorva {

// The machine built at start-up.
inline constexpr const char* kDefaultMachine = "do909";

// The envelope's type and property names.
extern const juce::Identifier kStateType;     // "ZORVA"
extern const juce::Identifier kVersion;       // "version"
extern const juce::Identifier kSavedBy;       // "savedBy"
extern const juce::Identifier kMachine;       // "machine"
extern const juce::Identifier kMachineState;  // "state"
// The own values of slots that have no machine parameter behind them, written
// only when one of them is off its default; older readers pass it over.
extern const juce::Identifier kSlotValues;    // "slots"

// The envelope, read without trusting it: the tree's type, then its
// properties, each checked against the bytes that remain, and the child
// count (children are walked, to a bounded depth, and must be complete).
// False when the bytes do not form a whole tree of that layout.
struct Envelope
{
    struct SlotValue
    {
        int number = 0;            // 1 to 128
        float value = 0;           // 0 to 1
    };

    juce::String type;
    juce::String machine;          // "machine" as text; empty when absent
    juce::MemoryBlock state;       // "state" when it holds binary data; empty otherwise
    std::vector<SlotValue> slots;  // "slots" when it is a well-formed list; empty otherwise

    static bool read (const void* data, size_t size, Envelope& result);
};

} // namespace zorva

class ZorvaProcessor : public juce::AudioProcessor,
                       public juce::ChangeBroadcaster,
                       // JUCE 7's VST3 client finds its extensions on the processor
                       // itself: only getPluginHasMainInput is answered.
                       public juce::VST3ClientExtensions,
                       private juce::AudioProcessorListener
{
public:
    // The build's registry (zorva::machines()).
    ZorvaProcessor();
    // Another registry, which must outlive the processor (tests).
    explicit ZorvaProcessor (const std::vector<zorva::MachineInfo>& registry);
    ~ZorvaProcessor() override;

    //==========================================================================
    const juce::String getName() const override;
    void prepareToPlay (double rate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& dest) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // The VST3 extensions: the processor itself while it has an input bus
    // (offered to the host as a side-chain), null otherwise.
    juce::VST3ClientExtensions* getVST3ClientExtensions();
    bool getPluginHasMainInput() const override;

    //==========================================================================
    // Machine operations, on the message thread.
    std::unique_ptr<juce::AudioProcessor> createMachine (const zorva::MachineInfo& info);
    void install (const zorva::MachineInfo& info, std::unique_ptr<juce::AudioProcessor> newMachine, bool notify);
    void selectMachine (const juce::String& id);
    bool reloadWithRoms();
    bool reloadArtwork();

    static std::vector<zorva::RomSpec> missingRoms (const zorva::MachineInfo& info);
    static juce::String artworkNote (const zorva::ArtworkSpec& spec, const zorva::romfolder::ArtworkFound& found);
    static juce::String fingerprint (const zorva::romfolder::ArtworkFound& found);

    // Prepares a machine at the host's rate, block size and bus layout.
    void configure (juce::AudioProcessor& target);

    // The registry this processor builds its machines from.
    const std::vector<zorva::MachineInfo>& getRegistry() const noexcept { return registry; }

    //==========================================================================
    std::array<zorva::SlotParameter*, zorva::SlotParameter::kNumSlots> slots {};
    const zorva::MachineInfo* info = nullptr;
    std::unique_ptr<juce::AudioProcessor> machine;
    std::vector<std::unique_ptr<juce::AudioProcessor>> retired;
    juce::String pendingId;
    juce::MemoryBlock pendingState;
    juce::String artworkText;
    int artworkCount = 0;
    juce::String artworkFingerprint;
    juce::String romText;
    std::vector<zorva::RomSpec> missingSpecs;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool prepared = false;
    std::atomic<double> tail { 0.0 };

private:
    // The two halves of setStateInformation: the machine and its state, then
    // the slots without a machine parameter (their saved values, else 0).
    void applyMachineState (const zorva::Envelope& envelope);
    void restoreSlots (const std::vector<zorva::Envelope::SlotValue>& values);

    static BusesProperties busesFor (const std::vector<zorva::MachineInfo>& registry);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    const std::vector<zorva::MachineInfo>& registry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorvaProcessor)
};
