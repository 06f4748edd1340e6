// The render tool as a musician runs it: a MIDI file with a note for every voice, each voice
// on a cable of its own, rendered to WAV files; and arguments it cannot use refused with a
// message, writing nothing.
#include "support/processor_fixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Starts the built render tool through the shell as a process of its own and judges it only by its
// exit status and the files it leaves. The tool must be built first, so both tests check that it
// exists. They work on paths in the temporary folder and delete what they create at their end.
const juce::File kTool (PULVEX_BINARY_DIR "/tools/render");

// Gives a path where nothing exists, not a folder; the caller creates it if needed. The refusal
// test relies on this to see that the tool wrote nothing.
juce::File scratch (const char* name)
{
    auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile ("pulvex-render-test-" + juce::String (juce::Time::currentTimeMillis()) + "-" + name);
    f.deleteRecursively();
    return f;
}

float peakOf (const juce::File& wav)
{
    juce::WavAudioFormat format;
    // The reader takes over the stream and deletes it; the true has the stream deleted as well
    // when it cannot be read as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    if (reader == nullptr)
        return -1.0f;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    // The largest absolute sample over all channels.
    return audio.getMagnitude (0, audio.getNumSamples());
}

int run (const juce::String& arguments)
{
    // The result is 0 only when the tool ran and reported success. Quoting its path keeps spaces
    // in it from splitting the command.
    return std::system ((kTool.getFullPathName().quoted() + " " + arguments + " >/dev/null 2>&1").toRawUTF8());
}

} // namespace

TEST (RenderTool, AMidiFilePlaysEveryVoiceOntoItsOwnFile)
{
    ASSERT_TRUE (kTool.existsAsFile());
    const auto folder = scratch ("voices");
    ASSERT_TRUE (folder.createDirectory());

    // A MIDI file: the ten voices' notes a quarter second apart at 120 BPM (960 ticks).
    juce::MidiMessageSequence track;
    const int notes[] = { 36, 38, 43, 47, 50, 37, 39, 42, 49, 51 };
    for (int i = 0; i < 10; ++i)
    {
        // 480 ticks are half a quarter note, 0.25 s at the 120 BPM a MIDI file has without a tempo
        // event. The last note starts at 2.25 s, within the 2.6 s rendered.
        track.addEvent (juce::MidiMessage::noteOn (10, notes[i], (juce::uint8) 110), i * 480.0);
        track.addEvent (juce::MidiMessage::noteOff (10, notes[i]), i * 480.0 + 100);
    }
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    const auto mid = folder.getChildFile ("voices.mid");
    {
        // The inner scope closes the stream, so the file is complete on disk before the tool reads
        // it.
        juce::FileOutputStream out (mid);
        ASSERT_TRUE (out.openedOk() && file.writeTo (out));
    }

    const auto out = folder.getChildFile ("out");
    juce::String cables;
    for (const char* v : { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "crash", "ride" })
        cables << " --cable " << v;
    ASSERT_EQ (run ("--midi " + mid.getFullPathName().quoted() + cables + " --rate 44100 --block 256 --seconds 2.6 --out "
                    + out.getFullPathName().quoted()), 0);

    EXPECT_TRUE (out.getChildFile ("Output.wav").existsAsFile());
    const char* names[] = { "BD", "SD", "LT", "MT", "HT", "RS", "HC", "HH", "Crash", "Ride" };
    for (int v = 0; v < 10; ++v)
    {
        SCOPED_TRACE (names[v]);
        const float peak = peakOf (out.getChildFile (juce::String (names[v]) + ".wav"));
        // The first seven voices sound without any ROM; HH, Crash and Ride need samples and stay
        // silent.
        if (v < 7)
            EXPECT_GT (peak, 0.02f);
        else
            EXPECT_LT (peak, 1e-3f) << "no sample ROM without a ROM folder";
    }
    EXPECT_FALSE (out.getChildFile ("midi-out.mid").exists()) << "voice mode sends no MIDI";
    folder.deleteRecursively();
}

TEST (RenderTool, RefusesWhatItCannotUseAndWritesNothing)
{
    ASSERT_TRUE (kTool.existsAsFile());
    const auto out = scratch ("refused");
    const auto dir = out.getFullPathName().quoted();
    // One fault to a case: a note without its velocity, an unknown cable or parameter, a zero rate
    // or block size, a missing file or folder, and note 200, above MIDI's 127.
    for (const juce::String args : { "--notes 0:36", "--notes 0:36:100 --cable xx", "--rate 0",
                                     "--param nothing=1", "--midi /nonexistent.mid", "--block 0",
                                     "--notes 0.1:200:100", "--rom-dir /nonexistent" })
    {
        SCOPED_TRACE (args);
        EXPECT_NE (run (args + " --out " + dir), 0);
        EXPECT_FALSE (out.exists());
    }
    EXPECT_NE (run ("--notes 0:36:100"), 0) << "no --out";

    const auto junk = scratch ("junk-state");
    // The file exists and can be read, so only its content can be the reason for refusal.
    ASSERT_TRUE (junk.replaceWithText ("not a state"));
    EXPECT_NE (run ("--state-in " + junk.getFullPathName().quoted() + " --out " + dir), 0);
    EXPECT_FALSE (out.exists());
    junk.deleteFile();
}
