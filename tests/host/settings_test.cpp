// The settings file: place, format, the boolean and time readings, case-
// sensitive keys, unreadable files, and read-change-save cycles of several
// threads and processes that must not drop each other's keys.
#include "host/Settings.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using zorva::settings;
using zorva::settingsFile;
namespace keys = zorva::settingsKeys;

// Fixture whose tests begin and end with the settings folder deleted, so no key carries over from
// one test to the next. writeFile and savedValue bypass the accessors under test: one plants raw
// XML, the other parses what reached the disk.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The support code points XDG_CONFIG_HOME at a temporary folder.
        const char* home = std::getenv ("XDG_CONFIG_HOME");
        ASSERT_NE (home, nullptr);
        ASSERT_TRUE (juce::String (home).contains ("pulvex-config")) << home;
        settingsFile().getParentDirectory().deleteRecursively();
    }

    void TearDown() override { settingsFile().getParentDirectory().deleteRecursively(); }

    // SetUp has removed the folder, so it is made again before the write. A failed ASSERT_ leaves
    // only this helper, and the calling test carries on after the reported failure.
    static void writeFile (const juce::String& text)
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    // The "val" of the VALUE element named `key` in the file as saved; `absent` when none.
    static juce::String savedValue (const juce::String& key, const juce::String& absent = "<absent>")
    {
        auto doc = juce::parseXML (settingsFile());

        // A missing or malformed file parses to null. It gets its own marker, so a failure shows
        // whether the whole document or just the key is missing.
        if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
            return "<no document>";

        for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");

        return absent;
    }

    // As a member it is built before SetUp and destroyed after TearDown, which keeps JUCE's
    // message manager alive through the whole test.
    juce::ScopedJuceInitialiser_GUI juceInit;
};

TEST_F (Settings, LivesInTheZorvaFolderOfTheConfigHome)
{
    const juce::File home (juce::String (std::getenv ("XDG_CONFIG_HOME")));
    EXPECT_EQ (settingsFile(), home.getChildFile ("Zorva").getChildFile ("Zorva.settings"));
    EXPECT_EQ (zorva::settingsFolder(), home.getChildFile ("Zorva"));

    // A relative XDG_CONFIG_HOME is not a configuration folder: ~/.config stays.
    const juce::String saved = std::getenv ("XDG_CONFIG_HOME");
    ::setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    // Called while the variable is relative, after earlier calls with an absolute one, so a folder
    // remembered from the first call would fail the comparison below.
    const auto fallback = zorva::settingsFolder();
    ::setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
    EXPECT_EQ (fallback, juce::File ("~/.config/Zorva"));
}

TEST_F (Settings, NoFileReadsDefaultsAndCreatesNothing)
{
    EXPECT_FALSE (zorva::romPromptAnswered ("do909"));
    {
        // The inner scope ends the object before the existence checks, so neither saveIfNeeded()
        // on unchanged settings nor the destructor may create the file or its folder.
        auto s = settings();
        EXPECT_TRUE (s->getBoolValue (keys::updateCheck, true));
        EXPECT_EQ (zorva::readMillis (*s, keys::updateCheckedAt), 0);
        EXPECT_TRUE (s->getValue (keys::latestJson).isEmpty());
        EXPECT_FALSE (s->containsKey (keys::romFolder));
        s->saveIfNeeded();
    }
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_FALSE (settingsFile().getParentDirectory().exists());
}

TEST_F (Settings, RomPromptAnswerIsStoredAsOneOrZero)
{
    zorva::setRomPromptAnswered ("do909", true);
    EXPECT_EQ (savedValue ("romPromptAnswered.do909"), "1");
    EXPECT_TRUE (zorva::romPromptAnswered ("do909"));
    EXPECT_FALSE (zorva::romPromptAnswered ("other"));

    zorva::setRomPromptAnswered ("do909", false);
    // A refusal is stored as "0" and the key stays in the file.
    EXPECT_EQ (savedValue ("romPromptAnswered.do909"), "0");
    EXPECT_FALSE (zorva::romPromptAnswered ("do909"));
}

TEST_F (Settings, KeyNamesAndHelpers)
{
    EXPECT_EQ (zorva::romFolderKey ("do909"), "romFolder.do909");
    EXPECT_EQ (zorva::romPromptAnsweredKey ("do909"), "romPromptAnswered.do909");
    EXPECT_EQ (zorva::updateSkippedKey(), "updateSkipped.pulvex");
    EXPECT_EQ (zorva::updatePoppedUpKey(), "updatePoppedUp.pulvex");
}

TEST_F (Settings, HandEditedBooleansReadByTheirLeadingInteger)
{
    // "yes" and "true" start with no digit and so read as 0, while "2" is non-zero and reads as
    // true.
    const struct { const char* val; bool expected; } cases[] = {
        { "1", true }, { "2", true }, { "0", false }, { "yes", false }, { "true", false }, { "", false },
    };

    for (const auto& c : cases)
    {
        writeFile ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"romPromptAnswered.do909\" val=\""
                   + juce::String (c.val) + "\"/><VALUE name=\"updateCheck\" val=\"" + juce::String (c.val)
                   + "\"/></PROPERTIES>\n");
        EXPECT_EQ (zorva::romPromptAnswered ("do909"), c.expected) << c.val;
        // The default is true, so the false cases prove that a key that is present overrides it,
        // even with an empty value.
        EXPECT_EQ (settings()->getBoolValue (keys::updateCheck, true), c.expected) << c.val;
    }
}

TEST_F (Settings, KeysAreCaseSensitive)
{
    writeFile ("<PROPERTIES><VALUE name=\"RomFolder\" val=\"/elsewhere\"/>"
               "<VALUE name=\"romPromptAnswered.DO909\" val=\"1\"/></PROPERTIES>");
    auto s = settings();
    EXPECT_FALSE (s->containsKey (keys::romFolder));
    EXPECT_TRUE (s->getValue (keys::romFolder).isEmpty());
    EXPECT_EQ (s->getValue ("RomFolder"), "/elsewhere");
    s.reset();
    EXPECT_FALSE (zorva::romPromptAnswered ("do909"));
}

TEST_F (Settings, TimesAreReadAsSixtyFourBits)
{
    // A 32-bit int ends at 2147483647, so reading this value through one could not give it back.
    const juce::int64 when = 1766100000123LL; // well past 2^31 milliseconds
    {
        auto s = settings();
        s->setValue (keys::updateCheckedAt, juce::String (when));
        s->saveIfNeeded();
    }
    EXPECT_EQ (savedValue (keys::updateCheckedAt), "1766100000123");
    EXPECT_EQ (zorva::readMillis (*settings(), keys::updateCheckedAt), when);
    // A default below zero comes back unchanged for a key that is not there.
    EXPECT_EQ (zorva::readMillis (*settings(), "absentKey", -5), -5);
}

// The three texts are no XML, well-formed XML with another root tag, and a PROPERTIES document cut
// off before its end. The last two contain a stateFile value, which must not come through.
TEST_F (Settings, ForeignOrBrokenFilesReadAsEmpty)
{
    for (const char* text : { "not xml at all", "<OTHER><VALUE name=\"stateFile\" val=\"/x\"/></OTHER>",
                              "<PROPERTIES><VALUE name=\"stateFile\" val=\"/x\"" })
    {
        writeFile (text);
        auto s = settings();
        EXPECT_FALSE (s->containsKey (keys::stateFile)) << text;
        EXPECT_TRUE (s->getBoolValue (keys::updateCheck, true)) << text;
    }
}

TEST_F (Settings, DroppingAnObjectSavesItsChanges)
{
    // The temporary object dies at the end of this statement, and its destructor writes the file
    // without a saveIfNeeded() call.
    settings()->setValue (keys::stateFile, "/home/user/song.pulvex");
    EXPECT_EQ (savedValue (keys::stateFile), "/home/user/song.pulvex");

    auto s = settings();
    s->removeValue (keys::stateFile);
    s.reset();
    EXPECT_EQ (savedValue (keys::stateFile), "<absent>");
}

TEST_F (Settings, AccessorsWorkWhileTheSameThreadHoldsAnObject)
{
    auto held = settings();
    held->setValue (keys::stateFile, "/a");
    // The accessor goes through the same file while `held` is alive with an unsaved change, so a
    // lock that one thread cannot take twice would hang here.
    zorva::setRomPromptAnswered ("do909", true); // must not deadlock
    EXPECT_TRUE (zorva::romPromptAnswered ("do909"));
}

// Two threads each write their own keys, one cycle at a time: without
// serialised cycles one save overwrites keys that the other just wrote.
TEST_F (Settings, ThreadsLoseNoKeys)
{
    constexpr int kCycles = 150;
    auto writer = [] (juce::String prefix) {
        for (int i = 0; i < kCycles; ++i)
        {
            // A new object for each cycle rereads the file. If a cycle could start before the
            // other thread's ended, `a` might load the file, `b` save b.5, and `a` then save its
            // older copy without b.5.
            auto s = settings();
            s->setValue (prefix + juce::String (i), i);
            s->saveIfNeeded();
        }
    };

    std::thread a (writer, "a."), b (writer, "b.");
    a.join();
    b.join();

    auto s = settings();
    for (int i = 0; i < kCycles; ++i)
    {
        // The default of -1 tells a lost key from the stored value 0 of the first cycle.
        EXPECT_EQ (s->getIntValue ("a." + juce::String (i), -1), i) << "a." << i;
        EXPECT_EQ (s->getIntValue ("b." + juce::String (i), -1), i) << "b." << i;
    }
}

// The same between two processes: the child is this program again, running
// only the case below, sharing the configuration folder.
constexpr int kProcessCycles = 80;

// A plain TEST, because the fixture's SetUp and TearDown would delete the folder that the parent
// and the other child are still using. In an ordinary run the role variable is unset and the case
// is skipped.
TEST (SettingsChild, WriteKeys)
{
    const char* role = std::getenv ("PULVEX_SETTINGS_CHILD");
    if (role == nullptr)
        GTEST_SKIP() << "run by Settings.ProcessesLoseNoKeys";

    juce::ScopedJuceInitialiser_GUI juceInit;
    for (int i = 0; i < kProcessCycles; ++i)
    {
        auto s = settings();
        s->setValue (juce::String (role) + "." + juce::String (i), i);
        s->saveIfNeeded();
    }
}

TEST_F (Settings, ProcessesLoseNoKeys)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    ::setenv ("PULVEX_TEST_CONFIG_HOME", std::getenv ("XDG_CONFIG_HOME"), 1);

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const char* role : { "c1", "c2" })
    {
        ::setenv ("PULVEX_SETTINGS_CHILD", role, 1);
        auto child = std::make_unique<juce::ChildProcess>();
        // A child inherits the environment as it stands at start(), so the role is set before each
        // call and both variables are removed once the two children are running.
        ASSERT_TRUE (child->start (juce::StringArray { self.getFullPathName(), "--gtest_filter=SettingsChild.WriteKeys" },
                                   juce::ChildProcess::wantStdOut));
        children.push_back (std::move (child));
    }
    ::unsetenv ("PULVEX_SETTINGS_CHILD");
    ::unsetenv ("PULVEX_TEST_CONFIG_HOME");

    // The parent writes while the children run, making three processes that compete for the file.
    for (int i = 0; i < kProcessCycles; ++i)
    {
        auto s = settings();
        s->setValue ("parent." + juce::String (i), i);
        s->saveIfNeeded();
    }

    for (auto& child : children)
    {
        // Output is drained before the wait, since a child blocked on a full pipe would never
        // exit.
        const auto output = child->readAllProcessOutput();
        ASSERT_TRUE (child->waitForProcessToFinish (30000));
        EXPECT_EQ (child->getExitCode(), 0u) << output;
    }

    auto s = settings();
    // All 240 keys, 80 from each of the three writers, must be there. This also catches a child
    // that skipped its case, which would still exit with 0.
    for (const char* role : { "parent", "c1", "c2" })
        for (int i = 0; i < kProcessCycles; ++i)
            EXPECT_EQ (s->getIntValue (juce::String (role) + "." + juce::String (i), -1), i) << role << "." << i;
}

} // namespace
