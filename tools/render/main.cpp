// render: plays the TR-909 machine processor outside any host and writes what it gives.
//
//   render [--rom-dir DIR] [--rate HZ] [--block N] [--seconds S]
//          [--midi FILE.mid | --notes t:note:vel,...] [--param id=value ...] [--serial N]
//          [--cable voice ...] [--state-in F] [--state-out F] --out DIR
//
// The machine is built by the TR-909's own factory from the ROM images found in DIR (none:
// voice mode), optionally restored from a state file, given parameter values, a serial
// number and cables, prepared at the rate and fed the MIDI in blocks of N samples. It
// writes Output.wav (the stereo mix), one mono WAV per voice with a cable (BD.wav ...), and
// midi-out.mid with the MIDI the CPU sent, when it sent any. Note times are seconds; a MIDI
// file plays all its tracks. Without --seconds the render lasts until 2 s after the last
// event. Exit status 0 on success, 1 with a message on standard error otherwise. The WAV
// files are written block by block as NAME.part and take their names when the render has
// finished; a failure removes them (and DIR when the tool made it). Arguments are checked
// before anything is written.
#include "PluginProcessor.h"
#include "do909.h"
#include "host/Roms.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options
{
    juce::File romDir, midiFile, stateIn, stateOut, out;
    double rate = 48000;
    int block = 512;
    double seconds = -1;
    juce::String notes;
    std::vector<std::pair<juce::String, float>> params;
    std::optional<int> serial;
    std::vector<int> cables;
};

// The WAV files being written (as NAME.part) and the output folder when this run made it:
// a failure removes them.
std::vector<juce::File> partials;
juce::File madeFolder;

[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "render: %s\n", message.toRawUTF8());
    for (const auto& f : partials)
        f.deleteFile();
    if (madeFolder != juce::File())
        madeFolder.deleteRecursively();
    std::exit (1);
}

const juce::StringArray& voiceNames()
{
    static const juce::StringArray names { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd" };
    return names;
}

double number (const juce::String& text, const char* what)
{
    const auto t = text.trim();
    char* end = nullptr;
    const double v = std::strtod (t.toRawUTF8(), &end);
    if (t.isEmpty() || end == nullptr || *end != 0 || ! std::isfinite (v))
        fail (juce::String ("not a number for ") + what + ": \"" + text + "\"");
    return v;
}

juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        auto next = [&] () -> juce::String {
            if (i + 1 >= argc)
                fail (a + " needs a value");
            return juce::String (argv[++i]);
        };
        if (a == "--rom-dir") o.romDir = fileArgument (next());
        else if (a == "--rate") o.rate = number (next(), "--rate");
        else if (a == "--block") o.block = int (number (next(), "--block"));
        else if (a == "--seconds") o.seconds = number (next(), "--seconds");
        else if (a == "--midi") o.midiFile = fileArgument (next());
        else if (a == "--notes") o.notes = next();
        else if (a == "--param")
        {
            const auto p = next();
            if (! p.containsChar ('='))
                fail ("--param wants id=value: \"" + p + "\"");
            o.params.emplace_back (p.upToFirstOccurrenceOf ("=", false, false),
                                   float (number (p.fromFirstOccurrenceOf ("=", false, false), "--param")));
        }
        else if (a == "--serial") o.serial = int (number (next(), "--serial"));
        else if (a == "--cable")
        {
            const auto v = next().toLowerCase();
            const int index = voiceNames().indexOf (v == "crash" ? "cr" : v == "ride" ? "rd" : v);
            if (index < 0)
                fail ("no such voice for --cable: \"" + v + "\" (bd sd lt mt ht rs hc hh cr rd)");
            o.cables.push_back (index);
        }
        else if (a == "--state-in") o.stateIn = fileArgument (next());
        else if (a == "--state-out") o.stateOut = fileArgument (next());
        else if (a == "--out") o.out = fileArgument (next());
        else fail ("unknown argument \"" + a + "\"");
    }
    if (o.out == juce::File())
        fail ("--out DIR is needed");
    if (! (o.rate >= 8000 && o.rate <= 384000))
        fail ("--rate must lie within 8000 to 384000 Hz");
    if (o.block < 1 || o.block > 65536)
        fail ("--block must lie within 1 to 65536 samples");
    if (o.seconds > 3600)
        fail ("--seconds must not exceed 3600");
    if (o.midiFile != juce::File() && o.notes.isNotEmpty())
        fail ("give --midi or --notes, not both");
    return o;
}

// The input MIDI, in seconds.
juce::MidiMessageSequence inputMidi (const Options& o)
{
    juce::MidiMessageSequence seq;
    if (o.midiFile != juce::File())
    {
        juce::FileInputStream in (o.midiFile);
        juce::MidiFile file;
        if (! in.openedOk() || ! file.readFrom (in))
            fail ("cannot read the MIDI file " + o.midiFile.getFullPathName());
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            seq.addSequence (*file.getTrack (t), 0.0);
    }
    for (const auto& item : juce::StringArray::fromTokens (o.notes, ",", ""))
    {
        const auto parts = juce::StringArray::fromTokens (item, ":", "");
        if (parts.size() != 3)
            fail ("--notes wants t:note:vel items: \"" + item + "\"");
        const double t = number (parts[0], "a note's time");
        const int note = int (number (parts[1], "a note"));
        const int vel = int (number (parts[2], "a velocity"));
        if (t < 0 || note < 0 || note > 127 || vel < 0 || vel > 127)
            fail ("a note needs a time of 0 or more, a note and a velocity in 0 to 127: \"" + item + "\"");
        seq.addEvent (juce::MidiMessage::noteOn (10, note, juce::uint8 (vel)), t);
        seq.addEvent (juce::MidiMessage::noteOff (10, note), t + 0.1);
    }
    seq.sort();
    return seq;
}

// One output file, written a block at a time under a temporary name.
struct Track
{
    Track (const juce::File& target, const std::vector<int>& bufferChannels, double rate)
        : file (target), part (target.getSiblingFile (target.getFileName() + ".part")), channels (bufferChannels)
    {
        part.deleteFile();
        partials.push_back (part);
        auto stream = part.createOutputStream();
        juce::WavAudioFormat wav;
        if (stream != nullptr)
            writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), 24, {}, 0));
        if (writer == nullptr)
            fail ("cannot write " + part.getFullPathName());
        stream.release();    // the writer owns it now
    }

    void write (const juce::AudioBuffer<float>& block, int n)
    {
        const float* pointers[2] {};
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = block.getReadPointer (channels[c]);
        if (! writer->writeFromFloatArrays (pointers, (int) channels.size(), n))
            fail ("cannot write " + part.getFullPathName());
    }

    void finish()
    {
        writer.reset();
        file.deleteFile();
        if (! part.moveFileTo (file))
            fail ("cannot write " + file.getFullPathName());
    }

    juce::File file, part;
    std::vector<int> channels;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

int run (const Options& o)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto& info = zorva::drivers::do909();

    zorva::RomSet roms;
    if (o.romDir != juce::File())
    {
        if (! o.romDir.isDirectory())
            fail ("no such folder: " + o.romDir.getFullPathName());
        roms = zorva::romfolder::load (o.romDir, info.roms);
    }
    auto built = info.factory (roms);
    auto* machine = dynamic_cast<DO909Processor*> (built.get());
    if (machine == nullptr)
        fail ("the TR-909 could not be built");

    if (o.stateIn != juce::File())
    {
        juce::MemoryBlock state;
        if (! o.stateIn.loadFileAsData (state))
            fail ("cannot read " + o.stateIn.getFullPathName());
        machine->setStateInformation (state.getData(), int (state.getSize()));
        if (! machine->lastStateLoaded())
            fail (o.stateIn.getFullPathName() + " is not a TR-909 state");
    }
    for (const auto& [id, value] : o.params)
    {
        auto* p = machine->parameters.getParameter (id);
        if (p == nullptr)
            fail ("no parameter \"" + id + "\"");
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    if (o.serial)
        machine->setSerial (*o.serial);

    // Buses: the stereo mix and the voice outputs that have a cable.
    auto layout = machine->getBusesLayout();
    for (int v : o.cables)
    {
        layout.outputBuses.getReference (v + 1) = juce::AudioChannelSet::mono();
        machine->cables[(size_t) v] = true;
    }
    if (! machine->setBusesLayout (layout))
        fail ("the bus layout was refused");

    const auto seq = inputMidi (o);
    const double lastEvent = seq.getNumEvents() > 0 ? seq.getEndTime() : 0.0;
    const double seconds = o.seconds >= 0 ? o.seconds : lastEvent + 2.0;
    const int total = int (std::ceil (seconds * o.rate));

    machine->setRateAndBufferSizeDetails (o.rate, o.block);
    machine->prepareToPlay (o.rate, o.block);

    if (! o.out.isDirectory())
    {
        if (! o.out.createDirectory())
            fail ("cannot make the folder " + o.out.getFullPathName());
        madeFolder = o.out;
    }
    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back (std::make_unique<Track> (o.out.getChildFile ("Output.wav"),
                                               std::vector<int> { machine->getChannelIndexInProcessBlockBuffer (false, 0, 0),
                                                                  machine->getChannelIndexInProcessBlockBuffer (false, 0, 1) },
                                               o.rate));
    for (int v : o.cables)
        tracks.push_back (std::make_unique<Track> (o.out.getChildFile (info.outputs[v] + ".wav"),
                                                   std::vector<int> { machine->getChannelIndexInProcessBlockBuffer (false, v + 1, 0) },
                                                   o.rate));

    const int channels = machine->getTotalNumOutputChannels();
    juce::AudioBuffer<float> block (channels, o.block);
    juce::MidiBuffer midi;
    juce::MidiMessageSequence midiOut;
    int next = 0;
    for (int done = 0; done < total; done += o.block)
    {
        const int n = std::min (o.block, total - done);
        block.setSize (channels, n, false, false, true);
        midi.clear();
        for (; next < seq.getNumEvents(); ++next)
        {
            const auto& m = seq.getEventPointer (next)->message;
            const auto at = (juce::int64) std::llround (m.getTimeStamp() * o.rate);
            if (at >= done + n)
                break;
            midi.addEvent (m, int (std::max<juce::int64> (at - done, 0)));
        }
        machine->processBlock (block, midi);
        for (auto& t : tracks)
            t->write (block, n);
        for (const auto meta : midi)
            midiOut.addEvent (meta.getMessage(), double (done + meta.samplePosition) / o.rate);
    }
    machine->releaseResources();
    for (auto& t : tracks)
        t->finish();
    partials.clear();
    madeFolder = juce::File();

    if (midiOut.getNumEvents() > 0)
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (960);
        juce::MidiMessageSequence ticks;
        for (const auto* e : midiOut)    // 120 BPM: 1920 ticks a second
            ticks.addEvent (e->message, e->message.getTimeStamp() * 1920.0);
        file.addTrack (ticks);
        const auto f = o.out.getChildFile ("midi-out.mid");
        f.deleteFile();
        juce::FileOutputStream out (f);
        if (! out.openedOk() || ! file.writeTo (out))
            fail ("cannot write " + f.getFullPathName());
    }
    if (o.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        machine->getStateInformation (state);
        if (! o.stateOut.replaceWithData (state.getData(), state.getSize()))
            fail ("cannot write " + o.stateOut.getFullPathName());
    }
    std::printf ("rendered %d samples at %.0f Hz in blocks of %d (%s)\n", total, o.rate, o.block,
                 machine->hasProgram ? "program" : "voice mode");
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    return run (parse (argc, argv));
}
