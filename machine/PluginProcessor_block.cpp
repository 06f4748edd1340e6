// Block processing of the TR-909 machine processor: each audio block merges the sync
// events, the editor's MIDI and the host's MIDI in sample order, runs the emulated CPU in
// segments that end at events and at voice-mode trigger releases, places every voicing
// register write at the output sample in which it falls, renders the board between them,
// turns the CPU's MIDI out into the block's MIDI and publishes the editor snapshot. Also
// the editor's hand-overs: the key queue, the probes with their rings, the snapshot.
//
// processBlock runs on the host's audio thread under the callback lock (`enterBlock`).
// Once prepared it allocates nothing and never throws; it holds the queue, probe and
// snapshot spin locks only for copies and only by try-lock, so a busy editor makes what it
// hands over wait a block instead of making the audio thread spin. A block of 0 samples
// takes nothing from the queues, changes no sync state and keeps its host MIDI for the
// next block with samples.
#include "PluginProcessor.h"

#include "flow/voice_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kStatesPerSecond = 4000000.0;
constexpr int64_t kStatesPerSecondInt = 4000000;

} // namespace

//==============================================================================
// The block's event sources, each already in sample order: the sync events, the editor's
// messages (all at offset 0), the host MIDI kept from skipped or empty blocks (offset 0)
// and the host's MIDI. At one offset they come in that order.
struct DO909Processor::Events
{
    struct Next
    {
        int offset = 0;
        int source = -1;    // 0 sync, 1 editor, 2 kept host, 3 host; -1: none left
    };

    Events (DO909Processor& owner, const juce::MidiBuffer& midi)
        : p (owner), keptAt (owner.heldMidi.cbegin()), keptEnd (owner.heldMidi.cend()),
          hostAt (midi.cbegin()), hostEnd (midi.cend()) {}

    Next next() const
    {
        Next best;
        const auto consider = [&best] (int offset, int source) {
            if (best.source < 0 || offset < best.offset)
                best = { offset, source };
        };
        if (sync < p.syncClock.count())
            consider (p.syncClock.event (sync).offset, 0);
        if (editor + 3 <= (int) p.editorTaken.size())
            consider (0, 1);
        if (keptAt != keptEnd)
            consider (0, 2);
        if (hostAt != hostEnd)
            consider (std::max ((*hostAt).samplePosition, 0), 3);
        return best;
    }

    void apply (const Next& e)
    {
        switch (e.source)
        {
            case 0:
            {
                const auto s = p.syncClock.event (sync++);
                p.applyMessage (s.bytes, s.size);
                break;
            }
            case 1:
                p.applyMessage (p.editorTaken.data() + editor, 3);
                editor += 3;
                break;
            case 2:
            {
                const auto meta = *keptAt;
                ++keptAt;
                p.applyMessage (meta.data, meta.numBytes);
                break;
            }
            case 3:
            {
                const auto meta = *hostAt;
                ++hostAt;
                p.applyMessage (meta.data, meta.numBytes);
                break;
            }
            default:
                break;
        }
    }

    DO909Processor& p;
    int sync = 0;
    int editor = 0;
    juce::MidiBufferIterator keptAt, keptEnd, hostAt, hostEnd;
};

//==============================================================================
void DO909Processor::prepareBlockProcessing (double rate, int samplesPerBlock)
{
    const int block = juce::jmax (samplesPerBlock, 1);
    cpuOut.reserve (do909::Machine::kMidiOutCapacity);
    // The wire carries at most 3125 bytes a second, so a block's CPU output holds at most
    // that many messages; the rest of a longer block than announced is dropped.
    outMessages.reserve ((size_t) juce::jmax (512, (int) (block * 3125.0 / rate) + 64));
    // A block's writes: at most one per 17 CPU states (a store to a register).
    machine.voiceWrites.reserve ((size_t) juce::jmax ((int) do909::Machine::kVoiceWritesReserved,
                                                      (int) (block * kStatesPerSecond / rate / 17.0) + 16));
    editorTaken.reserve (kEditorMidiBytes);
    {
        // The editor's pushes never grow the queues under the lock the block tries.
        const juce::SpinLock::ScopedLockType sl (queueLock);
        keyQueue.reserve (kKeyQueueLimit);
        editorMidi.reserve (kEditorMidiBytes);
    }
    scratchLeft.assign ((size_t) kScratch, 0.0f);
    scratchRight.assign ((size_t) kScratch, 0.0f);
    probeRings.setRate (board.innerRate);
    stateRemainder = 0;
}

//==============================================================================
void DO909Processor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! enterBlock())
    {
        // Long work holds the machine: a silent block, its MIDI kept for the next one.
        holdMidi (midi);
        buffer.clear();
        midi.clear();
        return;
    }
    const int n = buffer.getNumSamples();

    if (isSuspended())
    {
        buffer.clear();
        midi.clear();
        leaveBlock();
        return;
    }
    if (! powered.load())
    {
        buffer.clear();
        midi.clear();
        heldMidi.clear();
        keyReplay.clear();
        {
            const juce::SpinLock::ScopedLockType sl (queueLock);   // held by the editor for a push only
            keyQueue.clear();
            editorMidi.clear();
        }
        publishSnapshot (true);
        leaveBlock();
        return;
    }

    static const bool logWrites = std::getenv ("DO909_LOGWRITES") != nullptr;
    const juce::ScopedNoDenormals noDenormals;

    takeProbes();

    const auto now = currentControls();
    if (std::memcmp (&now, &controls, sizeof now) != 0)
    {
        board.setControls (now);
        controls = now;
        asleep = false;
    }
    machine.analogInputs[0] = analogByte (knobValues[kTempoValue]->load());
    machine.analogInputs[3] = analogByte (knobValues[kAccentValue]->load());

    if (powerRequest.exchange (false))
    {
        board.powerOn();
        asleep = false;
    }

    editorTaken.clear();
    if (n > 0)
    {
        takeQueues();
        keyReplay.replay (n, sampleRate, [this] (int key, bool down) {
            machine.setKey ((do909::Machine::Key) key, down);
        });
        runSync (n);
    }
    else
    {
        holdMidi (midi);    // kept for the next block with samples
    }

    // The main output: a channel that is not there is rendered into scratch.
    buffer.setNotClear();
    const auto* mainBus = getBus (false, 0);
    const int mainChannels = mainBus != nullptr && mainBus->isEnabled() ? mainBus->getNumberOfChannels() : 0;
    blockLeft = blockRight = nullptr;
    if (mainChannels > 0)
    {
        const int index = getChannelIndexInProcessBlockBuffer (false, 0, 0);
        if (index >= 0 && index + mainChannels <= buffer.getNumChannels())
        {
            blockLeft = buffer.getWritePointer (index);
            if (mainChannels > 1)
                blockRight = buffer.getWritePointer (index + 1);
        }
    }
    if (blockLeft == nullptr)
        buffer.clear();    // a buffer without the main output's channels: nothing of it is left stale

    // The voice outputs: a plugged voice renders into its bus, an unplugged one's bus is silent.
    for (int v = 0; v < do909::kVoiceCount; ++v)
    {
        const bool cable = cables[(size_t) v].load();
        if (cable != board.plugged[(size_t) v])
        {
            board.setPlugged ((do909::Voice) v, cable);
            asleep = false;
        }
        voiceOuts[(size_t) v] = nullptr;
        const auto* bus = getBus (false, v + 1);
        const int channels = bus != nullptr && bus->isEnabled() ? bus->getNumberOfChannels() : 0;
        if (channels < 1)
            continue;
        const int index = getChannelIndexInProcessBlockBuffer (false, v + 1, 0);
        if (index < 0 || index + channels > buffer.getNumChannels())
            continue;
        if (cable)
            voiceOuts[(size_t) v] = buffer.getWritePointer (index);
        else
            for (int c = 0; c < channels; ++c)
                buffer.clear (index + c, 0, n);
    }

    outMessages.clear();
    if (n > 0)
    {
        runSegments (midi, n, logWrites);
        heldMidi.clear();
    }

    // The CPU's messages replace the block's MIDI.
    midi.clear();
    for (const auto& m : outMessages)
        midi.addEvent (m.bytes, m.size, m.offset);

    if (! asleep && ! probing && board.asleep())
        asleep = true;

    // A stereo voice output carries the voice on both channels.
    for (int v = 0; v < do909::kVoiceCount && n > 0; ++v)
    {
        if (voiceOuts[(size_t) v] == nullptr)
            continue;
        const int channels = getBus (false, v + 1)->getNumberOfChannels();
        const int index = getChannelIndexInProcessBlockBuffer (false, v + 1, 0);
        for (int c = 1; c < channels; ++c)
            buffer.copyFrom (index + c, 0, buffer, index, 0, n);
    }

    publishSnapshot (false);
    leaveBlock();
}

void DO909Processor::runSegments (const juce::MidiBuffer& midi, int n, bool logWrites)
{
    Events events (*this, midi);
    int pos = 0;
    rendered = 0;
    while (true)
    {
        auto next = events.next();
        if (next.source >= 0 && next.offset <= pos && pos > rendered)
            renderTo (pos);
        while (next.source >= 0 && next.offset <= pos)
        {
            events.apply (next);
            next = events.next();
        }

        // The segment ends at the next event or the next trigger release.
        int end = next.source >= 0 ? juce::jmin (next.offset, n) : n;
        for (const int countdown : releaseCountdown)
            if (countdown > 0)
                end = juce::jmin (end, pos + countdown);
        end = juce::jmax (end, pos + 1);
        const int seg = end - pos;

        if (hasProgram)
            runCpu (pos, seg, n, logWrites);

        for (int v = 0; v < do909::kVoiceCount; ++v)
        {
            auto& countdown = releaseCountdown[(size_t) v];
            if (countdown <= 0)
                continue;
            countdown -= seg;
            if (countdown > 0)
                continue;
            countdown = 0;
            const int reg = do909::flow::kTriggerRegister[v];
            const auto byte = (uint8_t) (board.registers[(size_t) reg] & ~(1u << do909::flow::kTriggerBit[v]));
            writeRegister (reg, byte, end, n, logWrites);
        }

        pos = end;
        if (pos >= n)
            break;
    }
    if (rendered < n)
        renderTo (n);
    // Events at offsets of n or more are never applied.
}

//==============================================================================
void DO909Processor::takeQueues()
{
    const juce::SpinLock::ScopedTryLockType sl (queueLock);
    if (! sl.isLocked())
        return;    // the editor is pushing: what it queued waits for the next block
    const int keys = juce::jmin ((int) keyQueue.size(), keyReplay.room());
    for (int i = 0; i < keys; ++i)
        keyReplay.push ({ keyQueue[(size_t) i].key, keyQueue[(size_t) i].down });
    keyQueue.erase (keyQueue.begin(), keyQueue.begin() + keys);

    // Whole messages only; a trailing part of one is dropped.
    const size_t bytes = juce::jmin (editorMidi.size() / 3 * 3, editorTaken.capacity() / 3 * 3);
    editorTaken.insert (editorTaken.end(), editorMidi.begin(), editorMidi.begin() + (std::ptrdiff_t) bytes);
    editorMidi.erase (editorMidi.begin(), editorMidi.begin() + (std::ptrdiff_t) bytes);
    if (editorMidi.size() < 3)
        editorMidi.clear();
}

void DO909Processor::runSync (int n)
{
    do909::flow::HostPosition host;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            host.playing = position->getIsPlaying();
            if (const auto ppq = position->getPpqPosition())
            {
                host.hasPpq = true;
                host.ppq = *ppq;
            }
            if (const auto bpm = position->getBpm())
                host.bpm = *bpm;
        }
    }

    const bool syncOn = knobValues[kSyncValue]->load() > 0.5f;
    const int mode = hasProgram ? (machine.cpu.internal_ram[0x63] & 3) : 0;
    do909::flow::SyncKeys::Press press;
    if (syncKeys.step (hasProgram, syncOn ? 1 : 0, mode, sequencerRunning.load(), n, sampleRate, press))
        machine.setKey ((do909::Machine::Key) press.key, press.down);

    syncClock.plan (host, host.playing && syncOn && hasProgram && mode == 1, n, sampleRate);
}

void DO909Processor::applyMessage (const uint8_t* bytes, int size) noexcept
{
    if (size <= 0)
        return;
    const uint8_t status = bytes[0];
    if (status >= 0xF2 && status != 0xF7)
    {
        if (hasProgram)
            machine.midiIn (bytes, size);
        return;
    }
    handleMidi (bytes, size);
}

void DO909Processor::handleMidi (const uint8_t* bytes, int size) noexcept
{
    if (size <= 0)
        return;
    const uint8_t status = bytes[0];
    if ((status & 0xF0) == 0xB0)
    {
        if (size < 3)
            return;
        const char* ids[2] {};
        const int count = do909::flow::mappedParameters (bytes[1], ids);
        for (int i = 0; i < count; ++i)
            if (auto* p = parameters.getParameter (ids[i]))
                p->setValueNotifyingHost ((float) (bytes[2] & 0x7F) / 127.0f);
        return;
    }
    if (hasProgram)
    {
        machine.midiIn (bytes, size);
        return;
    }
    if ((status & 0xF0) == 0x90 && size >= 3 && bytes[2] > 0)
        voiceModeNote (bytes[1], bytes[2]);
}

void DO909Processor::voiceModeNote (int note, int velocity) noexcept
{
    const auto v = do909::flow::voiceNote (note, velocity);
    if (v.voice < 0)
        return;
    board.write (v.accentRegister, v.accentByte);
    if (v.hatSelect >= 0)
    {
        const auto select = (uint8_t) (1u << do909::flow::kHatSelectBit);
        const uint8_t r10 = board.registers[10];
        board.write (10, (uint8_t) (v.hatSelect != 0 ? (r10 | select) : (r10 & ~select)));
    }
    board.write (v.triggerRegister, (uint8_t) (board.registers[v.triggerRegister] | v.triggerMask));
    releaseCountdown[(size_t) v.voice] = triggerLength;
    asleep = false;
}

int DO909Processor::noteFor (do909::Voice voice) noexcept
{
    const auto v = (int) voice;
    return v >= 0 && v < do909::kVoiceCount ? do909::flow::kNoteFor[v] : 0;
}

void DO909Processor::runCpu (int pos, int seg, int n, bool logWrites) noexcept
{
    // The block's share of 4,000,000 states a second, the fraction carried. At a whole
    // number of samples a second the carry is kept exactly, as a remainder.
    int run;
    if (sampleRate == std::floor (sampleRate) && sampleRate < 1.0e9)
    {
        const auto rate = (int64_t) sampleRate;
        const int64_t owed = (int64_t) seg * kStatesPerSecondInt + stateRemainder;
        run = (int) (owed / rate);
        stateRemainder = owed % rate;
        stateCarry = (double) stateRemainder / sampleRate;
    }
    else
    {
        const double states = seg * kStatesPerSecond / sampleRate + stateCarry;
        run = (int) states;
        stateCarry = states - run;
    }

    const uint64_t t0 = machine.stateCount;
    machine.run (run);
    for (const auto& w : machine.voiceWrites)
    {
        const int s = pos + juce::jmin (seg - 1, (int) ((double) w.time * sampleRate / kStatesPerSecond));
        writeRegister (w.reg, w.value, s, n, logWrites);
    }

    machine.takeMidiOutTimed (cpuOut);
    for (const auto& b : cpuOut)
    {
        using Result = do909::flow::MidiOutParser::Result;
        const auto r = outParser.feed (b.byte);
        if (r == Result::started)
            sequencerRunning = true;
        else if (r == Result::stopped)
            sequencerRunning = false;
        else if (r == Result::message && outMessages.size() < outMessages.capacity())
        {
            OutMessage m;
            const uint64_t since = b.time > t0 ? b.time - t0 : 0;    // a byte left from before counts at pos
            m.offset = pos + juce::jmin (seg - 1, (int) ((double) since * sampleRate / kStatesPerSecond));
            m.size = outParser.size;
            std::memcpy (m.bytes, outParser.message, sizeof m.bytes);
            outMessages.push_back (m);
        }
    }
}

void DO909Processor::writeRegister (int reg, uint8_t byte, int at, int n, bool logWrites) noexcept
{
    const bool same = board.registers[(size_t) (reg & 15)] == byte;
    if (logWrites)
        std::fprintf (stderr, "write %d %02x at %d of %d%s\n", reg, byte, at, n, same ? " (same)" : "");
    if (same)
        return;
    if (at > rendered)
        renderTo (at);
    board.write (reg, byte);
    asleep = false;
}

void DO909Processor::renderTo (int to) noexcept
{
    renderBoard (blockLeft != nullptr ? blockLeft + rendered : nullptr,
                 blockRight != nullptr ? blockRight + rendered : nullptr,
                 to - rendered, rendered);
    rendered = to;
}

void DO909Processor::renderBoard (float* left, float* right, int count, int offset) noexcept
{
    // A channel that is not there renders into the scratch blocks, a piece at a time;
    // under a mono main output its one channel gets the average of left and right.
    const bool mono = left != nullptr && right == nullptr;
    for (int done = 0; done < count;)
    {
        const bool whole = left != nullptr && right != nullptr;
        const int piece = whole ? count - done : juce::jmin (count - done, kScratch);
        float* l = left != nullptr ? left + done : scratchLeft.data();
        float* r = right != nullptr ? right + done : scratchRight.data();
        std::array<float*, do909::kVoiceCount> voices {};
        bool anyVoice = false;
        for (size_t v = 0; v < voices.size(); ++v)
            if (voiceOuts[v] != nullptr)
            {
                voices[v] = voiceOuts[v] + offset + done;
                anyVoice = true;
            }

        if (! asleep || probing)
        {
            board.render (l, r, piece, anyVoice ? voices.data() : nullptr);
            if (probing)
                probeRings.write (board.probeSamples (0), board.probeSamples (1),
                                  do909::flow::ProbeRings::triggerWord (board.registers[9], board.registers[10]),
                                  piece * board.oversampling);
        }
        else
        {
            std::fill (l, l + piece, 0.0f);
            std::fill (r, r + piece, 0.0f);
            for (auto* v : voices)
                if (v != nullptr)
                    std::fill (v, v + piece, 0.0f);
        }
        if (mono)
            for (int i = 0; i < piece; ++i)
                l[i] = (l[i] + r[i]) * 0.5f;
        done += piece;
    }
}

//==============================================================================
void DO909Processor::setKey (int key, bool down)
{
    const juce::SpinLock::ScopedLockType sl (queueLock);
    if (keyQueue.size() < kKeyQueueLimit)
        keyQueue.push_back ({ (uint8_t) key, down });
}

void DO909Processor::setProbe (int index, const juce::String& name)
{
    if (index < 0 || index > 1)
        return;
    if (name.isNotEmpty())
        probeRings.allocate();
    {
        const juce::SpinLock::ScopedLockType sl (probeLock);
        probeNames[(size_t) index] = name;
    }
    probesChanged = true;
}

void DO909Processor::readProbe (int row, float* destination, int count, uint32_t end) const
{
    probeRings.read (row, destination, count, end);
}

void DO909Processor::takeProbes() noexcept
{
    if (! probesChanged.exchange (false))
        return;
    // Copied under the lock into fixed room (a longer name than the board has is cut and
    // then not found: that probe records nothing).
    std::array<std::array<char, 256>, 2> names {};
    {
        const juce::SpinLock::ScopedTryLockType sl (probeLock);
        if (! sl.isLocked())
        {
            probesChanged = true;    // the editor is naming one: the next block takes both
            return;
        }
        for (size_t i = 0; i < 2; ++i)
            probeNames[i].copyToUTF8 (names[i].data(), names[i].size());
    }
    probing = false;
    for (int i = 0; i < 2; ++i)
    {
        const std::string name (names[(size_t) i].data());
        board.setProbe (i, name);
        probing = probing || ! name.empty();
    }
    if (probing)
        asleep = false;
}

void DO909Processor::publishSnapshot (bool dark) noexcept
{
    Snapshot s;
    if (dark)
    {
        s.powered = false;
    }
    else
    {
        if (hasProgram)
        {
            std::copy (machine.leds.begin(), machine.leds.end(), s.leds.begin());
            for (size_t i = 0; i < 3; ++i)
                s.digits[i] = machine.digits[i];
            s.syncMode = machine.cpu.internal_ram[0x63] & 3;
            s.tempoCode = s.syncMode == 0 ? (int) machine.cpu.internal_ram[0x30] : -1;
        }
        for (int v = 0; v < do909::kVoiceCount; ++v)
            s.levels[(size_t) v] = asleep ? 0.0f : (float) std::abs (board.voiceOut ((do909::Voice) v));
        s.hostSyncPlaying = syncClock.syncPlaying;
        s.running = sequencerRunning.load();
        s.powered = true;
    }
    const juce::SpinLock::ScopedTryLockType sl (snapshotLock);
    if (sl.isLocked())
        snapshot = s;    // otherwise the editor is copying: it gets the next block's
}
