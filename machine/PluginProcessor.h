// The TR-909 machine processor: the audio processor the host processor carries
// as its machine. It owns the emulated main board (`machine`), the voicing
// board (`board`) and the worker pool that renders the board's voices.
//
// Built on the message thread by the TR-909 factory (do909.cpp), which hands
// it the ROM images found in the user's ROM folder; prepared by the host
// processor on the host's thread; processes blocks on the audio thread; saves
// and restores its state on the message thread. Construction allocates every
// buffer the audio thread uses and makes the worker threads.
//
// Threads and locks. The framework's callback lock (recursive) is held for a
// whole block. Long work on another thread (a board preparation in
// `prepareToPlay` or `setSerial`, the warm start of a state load) runs inside
// a `LongWork`, which announces itself before it takes the callback lock; a
// block enters through `enterBlock`, which never waits behind announced long
// work: it gives up, and that block is silent and keeps the host's MIDI for the
// next one (`holdMidi`). Short work under the callback lock (copying the RAM
// for saving, the POWER switch) only makes the block wait for the copy.
//
// Source layout: PluginProcessor.cpp (parameters and their texts,
// construction, workers, lifecycle), PluginProcessor_serial.cpp (unit
// revisions and serial calibration), PluginProcessor_state.cpp (machine
// state), PluginProcessor_block.cpp (block processing, MIDI, probes, key
// queue, snapshot).
#pragma once

#include "board/parallel.h"
#include "board/voiceboard.h"
#include "cpu/machine.h"
#include "flow/midi_out.h"
#include "flow/probe_rings.h"
#include "flow/sync.h"
#include "host/Artwork.h"
#include "host/StateReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace do909 {

// One revision of the production units: units with a serial number below
// `serial` predate it and had the part values of `before`.
struct Change
{
    int serial;                                          // first serial built with the revision
    const char* part;                                    // the part or parts, with the section
    const char* change;                                  // what was changed
    const char* quote;                                   // the source's words or the effect
    std::vector<std::pair<const char*, double>> before;  // calibration keys and earlier values
    std::vector<const char*> refs;                       // designators of the parts involved
};

// The ten revisions in serial order, built once; they live for the whole process.
const std::vector<Change>& changes();

// The oldest serial number modelled; any lower number counts as this one.
inline constexpr int kOldestSerial = 360100;
// The serial number of a new instance: the latest units.
inline constexpr int kLatestSerial = 426700;

// The calibration of the unit with serial number `serial` (raised to
// kOldestSerial): the latest units' calibration with the earlier part values
// of every revision the unit predates put back.
Calibration calibrationFor (int serial);

// The serial numbers the editor offers: the oldest, then the first serial of
// each revision that changes a calibration value, without repeats.
std::vector<int> revisionSerials();

// Stand-ins for the host's audio workgroup and a worker thread's membership of
// it. JUCE 7 reports no workgroups and Linux has none: joining does nothing.
struct WorkgroupToken
{
    void reset() noexcept {}
};

struct AudioWorkgroup
{
    bool isValid() const noexcept { return false; }
    void join (WorkgroupToken&) const noexcept {}
};

} // namespace do909

class DO909Processor final : public juce::AudioProcessor,
                             public zorva::ArtworkUser,
                             public zorva::StateReport
{
public:
    // One row of the knob table: parameter id, name, default.
    struct Knob
    {
        const char* id;
        const char* name;
        float defaultValue;
    };

    // The 28 knob parameters, in parameter order: the 26 voice knobs in the
    // order of do909::Controls, then "accent" and "volume".
    static const std::array<Knob, 28> knobs;
    static constexpr int kAccentKnob = 26;
    static constexpr int kVolumeKnob = 27;

    // A queued panel key press or release.
    struct KeyEvent
    {
        uint8_t key;   // a do909::Machine::Key number, 0 to 39
        bool down;
    };

    // The state of the panel after a block.
    struct Snapshot
    {
        std::array<float, 40> leds {};                // lamp levels 0..1, by do909::Machine::Led
        std::array<int, 3> digits { 15, 15, 15 };     // display digits, left to right; 10..15 blank
        std::array<float, 10> levels {};              // |voice output| in volts, voice order
        int syncMode = 0;                             // 0 INT, 1 MIDI, 2 DIN, 3 other
        bool hostSyncPlaying = false;
        bool running = false;
        bool powered = true;
        int tempoCode = -1;                           // the sequencer's tempo code, or -1
    };

    static constexpr int kWorkerLimit = 6;            // DO909_WORKERS is clamped to 0..6
    static constexpr int kProbeRingSize = 131072;
    static constexpr double kMinScale = 607.0 / 1215.0;  // the editor's size limits, as a scale
    static constexpr double kMaxScale = 2430.0 / 1215.0;
    static constexpr int kHeldMidiBytes = 4096;       // host MIDI kept across skipped blocks

    // From the TR-909 factory: each ROM image is null when it was not found.
    // An image of the wrong size counts as absent (a program ROM must have
    // 8192 bytes, a sample ROM 32768). Throws only what the worker pool throws
    // when its threads cannot be started.
    DO909Processor (const juce::MemoryBlock* programRom,
                    const juce::MemoryBlock* hiHatRom,
                    const juce::MemoryBlock* crashRom,
                    const juce::MemoryBlock* rideRom,
                    zorva::Artwork artwork,
                    const juce::MemoryBlock* version1Rom);
    ~DO909Processor() override;

    //==========================================================================
    const juce::String getName() const override;
    // A rate that is not positive and finite is refused: the previous
    // preparation stays.
    void prepareToPlay (double rate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& dest) override;
    // A block that is not a whole TR-909 state, or that holds a field that
    // cannot be used (a RAM image that is not 8192 bytes of Base64), changes
    // nothing; lastStateLoaded() then reports false.
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // The host's audio workgroup for the workers (no JUCE 7 callback calls it).
    void audioWorkgroupContextChanged (const do909::AudioWorkgroup& group);

    // zorva::ArtworkUser: the new brand marks replace the old; the editor
    // copies them when it is built.
    void setArtwork (zorva::Artwork artwork) override;

    // zorva::StateReport: whether the last setStateInformation loaded its block.
    bool lastStateLoaded() const override;

    //==========================================================================
    // The 31 parameters: the knobs, "tempo", "sync", "tm".
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The calibrated clap trim of every unit ("hc.tm" of the unit calibration).
    static double factoryTm();

    // The tempo the sequencer plays for tempo-knob position `value`, in BPM.
    static double tempoBpm (double value);
    // The tempo knob's default: the first step of 255 at 120 BPM or more.
    static float tempoDefault();

    // The parameters' texts, both ways.
    static juce::String knobText (float value);
    static float knobFromText (const juce::String& text);
    static juce::String tempoText (float value);
    static float tempoFromText (const juce::String& text);
    static juce::String percentText (float value);
    static float percentFromText (const juce::String& text);

    // The worker rule: none below two hardware threads, the threads less two
    // below four, else two; `environment` (DO909_WORKERS, null when unset)
    // overrides it, clamped to 0..6, a text that is not a number giving 0.
    static int workerCount (int hardwareThreads, const char* environment);

    // A 0..1 value as the CPU's analog input byte; anything not above 0 is 0.
    static uint8_t analogByte (float value) noexcept;

    // Power-on and one second of CPU time of the main board (with the program
    // ROM), its MIDI output dropped. Callers hold the callback lock.
    void warmStart();

    // Sets the unit's serial number (raised to 360100) and hands its
    // calibration to the board, which is prepared again. Message thread.
    void setSerial (int newSerial);

    // The 28 controls from the parameters, as every block builds them.
    do909::Controls currentControls() const noexcept;

    //==========================================================================
    // Block side: the members below are detailed in PluginProcessor_block.cpp.
    void renderBoard (float* left, float* right, int count, int offset) noexcept;
    void handleMidi (const uint8_t* bytes, int size) noexcept;
    void voiceModeNote (int note, int velocity) noexcept;
    static int noteFor (do909::Voice voice) noexcept;
    void setKey (int key, bool down);
    void setProbe (int index, const juce::String& name);
    void readProbe (int row, float* destination, int count, uint32_t end) const;
    // The block's share of prepareToPlay: sizes what block processing uses.
    void prepareBlockProcessing (double rate, int samplesPerBlock);

    // Entering and leaving a block under the callback lock. False, holding
    // nothing, while long work is announced or the lock stays held for more
    // than about a millisecond: that block is silent. Never blocks.
    bool enterBlock() noexcept;
    void leaveBlock() noexcept;
    // Keeps the events of a skipped block for the next one (up to
    // kHeldMidiBytes; the rest is dropped and counted). Allocates nothing.
    void holdMidi (const juce::MidiBuffer& midi) noexcept;

    // Long work: announced for the whole scope, under the callback lock.
    class LongWork
    {
    public:
        explicit LongWork (DO909Processor& owner);
        ~LongWork();

    private:
        DO909Processor& owner;
        JUCE_DECLARE_NON_COPYABLE (LongWork)
    };

    //==========================================================================
    juce::AudioProcessorValueTreeState parameters;
    // The 28 knobs in `knobs` order, then "tempo", "accent", "sync", "tm".
    std::array<std::atomic<float>*, 32> knobValues {};
    static constexpr int kTempoValue = 28, kAccentValue = 29, kSyncValue = 30, kTmValue = 31;

    int serial = do909::kLatestSerial;
    juce::SpinLock probeLock;
    std::array<juce::String, 2> probeNames;
    std::atomic<bool> probesChanged { false };
    bool probing = false;
    // The three rings, their free-running position (probeRings.position()) and the
    // board's inner rate as the editor reads it (probeRings.sampleRate()), all atomics.
    do909::flow::ProbeRings probeRings;

    do909::Machine machine;
    do909::VoiceBoard board;

    bool hasProgram = false;
    bool hasHiHat = false, hasCrash = false, hasRide = false;

    std::vector<zorva::Mark> marks;

    double sampleRate = 44100.0;   // the board's rate from construction until prepared
    int model = 1;

    do909::Controls controls;

    bool asleep = false;
    std::atomic<bool> powerRequest { false };
    std::atomic<bool> powered { true };

    std::array<float*, 10> voiceOuts {};
    std::array<std::atomic<bool>, 10> cables {};
    std::array<int, 10> releaseCountdown {};
    int triggerLength = 96;
    double stateCarry = 0.0;

    // Host sync: the clock (its syncPlaying and lastClock) and the key sequence (its
    // countdown and step).
    do909::flow::SyncClock syncClock;
    do909::flow::SyncKeys syncKeys;

    juce::SpinLock queueLock;
    std::vector<KeyEvent> keyQueue;
    std::vector<uint8_t> editorMidi;

    std::unique_ptr<std::array<uint8_t, 8192>> factoryImage;

    std::atomic<bool> sequencerRunning { false };
    // The CPU's MIDI out, parsed with running status (its status, data and count).
    do909::flow::MidiOutParser outParser;

    juce::SpinLock snapshotLock;
    Snapshot snapshot;

    // Beside the members the block uses: long work announced (LongWork), the
    // host MIDI of skipped blocks, whether the last state block was loaded.
    std::atomic<int> longWork { 0 };
    juce::MidiBuffer heldMidi;
    std::atomic<uint32_t> heldMidiDropped { 0 };
    std::atomic<bool> stateLoaded { true };

    juce::SpinLock workgroupLock;
    do909::AudioWorkgroup workgroup;
    std::vector<do909::WorkgroupToken> workerTokens;
    std::unique_ptr<do909::Parallel> pool;

    // The block's own working state (PluginProcessor_block.cpp), sized by
    // prepareBlockProcessing.
    struct OutMessage
    {
        int offset;
        int size;
        uint8_t bytes[3];
    };
    struct Events;
    static constexpr int kScratch = 1024;           // samples of scratch per piece
    static constexpr size_t kKeyQueueLimit = 1024;  // keys queued beyond this are dropped
    static constexpr size_t kEditorMidiBytes = 768; // editor MIDI taken per block
    do909::flow::KeyReplay keyReplay;
    std::vector<uint8_t> editorTaken;
    std::vector<do909::Machine::MidiOutByte> cpuOut;
    std::vector<OutMessage> outMessages;
    std::vector<float> scratchLeft, scratchRight;
    float* blockLeft = nullptr;
    float* blockRight = nullptr;
    int rendered = 0;
    int64_t stateRemainder = 0;    // the carried CPU time at a whole-number rate, rate x states

private:
    void runSegments (const juce::MidiBuffer& midi, int n, bool logWrites);
    void takeQueues();
    void runSync (int n);
    void applyMessage (const uint8_t* bytes, int size) noexcept;
    void runCpu (int pos, int seg, int n, bool logWrites) noexcept;
    void writeRegister (int reg, uint8_t byte, int at, int n, bool logWrites) noexcept;
    void renderTo (int to) noexcept;
    void takeProbes() noexcept;
    void publishSnapshot (bool dark) noexcept;

    void startWorker (int worker);
    void joinWorkgroup (int worker);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DO909Processor)
};
