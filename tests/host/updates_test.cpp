// The update checker: version comparison, reading the stored reply, when the
// pop-up is due, and one check against a loopback HTTP server.
#include "support/fake_machine.h"

#include "host/Settings.h"
#include "host/Updates.h"

#include <chrono>

using namespace zorva;

namespace {

// Exercises the update code through the settings it shares with the program. The fixture clears
// the keys, a test then writes a reply or runs a checker thread against a local Python server, and
// the outcome is read back through newer(), releaseOf() or popUpDue(). A check has two stages: the
// checker's thread downloads, and the message thread stores the result afterwards. A test must
// therefore pump messages before it looks at the settings, and waiting for the thread alone is not
// enough.
void setSetting (const juce::String& key, const juce::String& value)
{
    auto s = settings();
    // An empty value removes the key, so passing {} makes a setting absent again.
    if (value.isEmpty())
        s->removeValue (key);
    else
        s->setValue (key, value);
    s->saveIfNeeded();
}

juce::String setting (const juce::String& key)
{
    return settings()->getValue (key);
}

struct Updates : ::testing::Test
{
    // Settings would carry over from one test to the next. latestVersion and latestUrl are not
    // cleared here; the test that reads them sets them first.
    void SetUp() override
    {
        for (auto key : { settingsKeys::updateCheck, settingsKeys::latestJson })
            setSetting (key, {});
        setSetting (updates::kSkipped, {});
        setSetting (updates::kShown, {});
    }
};

TEST (UpdatesVersions, IsNewerComparesDottedParts)
{
    struct Case { const char* a; const char* b; bool newer; };
    // Parts compare as numbers: in "0.2.10" against "0.2.9" 10 beats 9, though as text it would
    // sort lower. Absent and empty parts count as 0, so "1.0.0" equals "1", and "1..2" beats
    // "1.0.1" by its last part. A part that starts with letters is 0 and trailing letters are
    // ignored: "a.5" is 0.5 and "1.0beta" is 1.0. Equal versions are not newer, whichever way
    // round they stand.
    const Case cases[] {
        { "2", "1.9.9", true }, { "1.0.0", "1", false }, { "1", "1.0.0", false }, { "", "0", false },
        { "0.2.10", "0.2.9", true }, { "0.2.9", "0.2.10", false }, { "1.0beta", "1.0", false },
        { " 0.3 ", "0.2.2", true }, { "a.5", "0.4", true }, { "1..2", "1.0.1", true }, { "0.2.2", "0.2.2", false },
        // A sign: "+1" is 1, "-1" below 0; a part past 64 bits stays the largest.
        { "+1", "1", false }, { "1", "+1", false }, { "2", "+1", true }, { "0.+3", "0.2", true },
        { "0.-1", "0", false }, { "0", "0.-1", true },
        { "99999999999999999999999", "9223372036854775806", true }, { "1", "99999999999999999999999", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (updates::isNewer (c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// The four changes lie on both sides of the running version, 0.2.2, and of the offered one, 0.3.0,
// so both ends of the filter are met. They are listed oldest first, the reverse of the order
// expected back.
const char* const kDocument = R"({"plugins": {"pulvex": {"version": "0.3.0", "url": "http://example.org/p",
  "changes": [ {"version": "0.2.1", "notes": ["old"]},
               {"version": "0.2.5", "notes": ["a", ""]},
               {"version": "0.3.0", "notes": ["b"]},
               {"version": "0.4", "notes": ["c"]} ]}}})";

TEST_F (Updates, NewerReadsTheStoredReply)
{
    setSetting (settingsKeys::latestJson, kDocument);
    auto r = updates::newer();
    EXPECT_EQ (r.version, "0.3.0");
    EXPECT_EQ (r.url, updates::kSite) << "a non-https url is replaced by the site";
    // 0.2.1 is older than the running version and 0.4 is past the offered one, which leaves 0.3.0
    // and 0.2.5, newest first.
    ASSERT_EQ (r.changes.size(), 2u);
    EXPECT_EQ (r.changes[0].version, "0.3.0");
    EXPECT_EQ (r.changes[0].notes, juce::StringArray ("b"));
    EXPECT_EQ (r.changes[1].version, "0.2.5");
    // The empty note is dropped.
    EXPECT_EQ (r.changes[1].notes, juce::StringArray ("a"));

    // The search text runs on into "url" so that only the plug-in's own version changes, not the
    // 0.3.0 in the list of changes. The offer then equals the running version and nothing is
    // reported.
    setSetting (settingsKeys::latestJson, juce::String (kDocument).replace ("\"version\": \"0.3.0\", \"url\"", "\"version\": \"0.2.2\", \"url\""));
    EXPECT_TRUE (updates::newer().version.isEmpty());
    EXPECT_TRUE (updates::newer().changes.empty());

    // Without a "plugins" member the top level is read. A version given as a JSON number is taken
    // as its text, "1.0".
    setSetting (settingsKeys::latestJson, R"({"version": 1.0, "url": "https://example.org/one"})");
    r = updates::newer();
    EXPECT_EQ (r.version, "1.0");
    EXPECT_EQ (r.url, "https://example.org/one");

    // With checks switched off the stored reply stays where it is, but newer() no longer reports
    // it.
    setSetting (settingsKeys::updateCheck, "0");
    EXPECT_TRUE (updates::newer().version.isEmpty());
    // Switched on again, or the replies below would come back empty for the wrong reason.
    setSetting (settingsKeys::updateCheck, {});

    // The first reply lacks its closing brace; the second is valid JSON, but an array and not an
    // object.
    for (auto broken : { "{\"version\": \"9\"", "[\"9.0\"]", "not json at all", "" })
    {
        setSetting (settingsKeys::latestJson, broken);
        EXPECT_TRUE (updates::newer().version.isEmpty()) << broken;
    }
}

TEST (UpdatesRelease, ReleaseOfTakesThePluginsMemberAndSortsStably)
{
    // "plugins" has no entry for "pulvex", so the top-level members are used. With "2" running and
    // "5" offered, the two changes of version 3 and the one of version 4 stay; 6 is beyond the
    // offer, and entries without a version or of another kind are skipped.
    const auto r = updates::releaseOf (R"({"version": "5", "plugins": {"other": {"version": "9"}},
        "changes": [{"version": "3", "notes": ["x"]}, {"version": "4", "notes": ["y", 7]}, {"version": "3", "notes": ["z"]},
                    {"notes": ["no version"]}, "not an object", {"version": "6", "notes": ["too new"]}]})",
                                       "pulvex", "2");
    EXPECT_EQ (r.version, "5");
    ASSERT_EQ (r.changes.size(), 3u);
    EXPECT_EQ (r.changes[0].version, "4");
    // A note that is a number is kept as text.
    EXPECT_EQ (r.changes[0].notes, juce::StringArray ("y", "7"));
    // The two entries of version 3 keep the order of the document, x before z, so the sort has to
    // be stable.
    EXPECT_EQ (r.changes[1].notes, juce::StringArray ("x"));
    EXPECT_EQ (r.changes[2].notes, juce::StringArray ("z"));

    // Members of the wrong kind read as absent.
    const auto odd = updates::releaseOf (R"({"version": [1], "url": 5, "changes": {"version": "1"}})", "pulvex", "");
    EXPECT_TRUE (odd.version.isEmpty());
    EXPECT_TRUE (odd.url.isEmpty());
    EXPECT_TRUE (odd.changes.empty());
}

TEST_F (Updates, PopUpDueFollowsSkippedAndShownVersions)
{
    updates::Release r;
    r.version = "0.3.0";
    const auto now = juce::Time::currentTimeMillis();
    const juce::int64 day = 86400000;

    struct Case { juce::String skipped, shown; bool due; const char* what; };
    // The shown setting holds a version, a space and a time in milliseconds. It holds the pop-up
    // back only for that same version and only for a while: one day is too soon, eight are enough.
    // A time in the future counts as due, so a clock that was set back cannot silence the pop-up
    // for long.
    const std::vector<Case> cases {
        { {}, {}, true, "never shown" },
        { "0.3.0", {}, false, "skipped" },
        { "0.2.9", {}, true, "another version skipped" },
        { {}, "0.3.0 " + juce::String (now - day), false, "shown a day ago" },
        { {}, "0.3.0 " + juce::String (now - 8 * day), true, "shown eight days ago" },
        { {}, "0.3.0 " + juce::String (now + day), true, "shown in the future" },
        { {}, "0.2.9 " + juce::String (now), true, "another version shown" },
        { {}, "0.3.0", true, "shown with no time" },
    };
    for (const auto& c : cases)
    {
        setSetting (updates::kSkipped, c.skipped);
        setSetting (updates::kShown, c.shown);
        EXPECT_EQ (updates::popUpDue (r), c.due) << c.what;
    }
    // A release without a version is never due, even though the settings left by the last case
    // would let 0.3.0 pop up.
    EXPECT_FALSE (updates::popUpDue ({}));
    // The key names are pinned because a renamed key would lose the choices users have already
    // stored.
    EXPECT_EQ (updates::kSkipped, "updateSkipped.pulvex");
    EXPECT_EQ (updates::kShown, "updatePoppedUp.pulvex");
}

// The loopback server of support/update_server.py, for the life of a test.
struct Server
{
    juce::File folder = testsupport::freshTempFolder ("pulvex-b-http");
    juce::ChildProcess process;
    // Stays 0 when the server did not start; tests assert on it before using site().
    int port = 0;

    Server()
    {
        const juce::String script = juce::String (PULVEX_SOURCE_DIR) + "/tests/host/support/update_server.py";
        // The script gets the paths of the two files it writes. The final 0 asks for none of its
        // output streams.
        if (! process.start (juce::StringArray { "python3", script, portFile().getFullPathName(), logFile().getFullPathName() }, 0))
            return;
        // Up to 20 s: python starts slowly on a machine busy with other tests.
        for (int i = 0; i < 2000 && port == 0; ++i)
        {
            // A file that exists but is still empty reads as 0, and the loop tries again.
            if (portFile().existsAsFile())
                port = portFile().loadFileAsString().getIntValue();
            else
                juce::Thread::sleep (10);
        }
    }
    ~Server()
    {
        // The process has to be gone before its folder is deleted, since its log lies in there.
        process.kill();
        process.waitForProcessToFinish (2000);
        folder.deleteRecursively();
    }
    juce::File portFile() const { return folder.getChildFile ("port"); }
    juce::File logFile() const { return folder.getChildFile ("log"); }
    // The kind is the first part of the path and picks the server's reply; the checker itself adds
    // "/latest.json".
    juce::String site (const char* kind) const { return "http://127.0.0.1:" + juce::String (port) + "/" + kind; }
};

struct Changes final : juce::ChangeListener
{
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
};

// Runs one check to its end and lets the message thread take its result.
int check (const juce::String& site)
{
    // Declared before the checker, so the listener outlives it.
    Changes changes;
    updates::Checker checker (site);
    checker.addChangeListener (&changes);
    checker.startThread();
    // The end of the thread means only that the download is over; its result still waits for the
    // message thread.
    EXPECT_TRUE (checker.waitForThreadToExit (10000));
    // A refused reply sends no message, so this waits out its whole limit and the count stays 0.
    fake::pumpUntil ([&] { return changes.count > 0; }, 300);
    checker.removeChangeListener (&changes);
    return changes.count;
}

TEST_F (Updates, CheckerStoresOnlyAGoodReply)
{
    Server server;
    ASSERT_NE (server.port, 0) << "the loopback server did not start";
    // Leftovers under the two older keys, there to show that storing a good reply removes them.
    setSetting (settingsKeys::latestVersion, "0.1");
    setSetting (settingsKeys::latestUrl, "https://old");

    EXPECT_EQ (check (server.site ("good")), 1);
    const auto stored = setting (settingsKeys::latestJson);
    EXPECT_TRUE (stored.contains ("\"0.3.0\""));
    EXPECT_TRUE (setting (settingsKeys::latestVersion).isEmpty());
    EXPECT_TRUE (setting (settingsKeys::latestUrl).isEmpty());
    EXPECT_EQ (updates::newer().url, "https://example.org/r");
    EXPECT_TRUE (server.logFile().loadFileAsString().contains ("/good/latest.json Zorva"));

    // deep65 is refused here while the next test stores deep64, which puts the nesting limit
    // between the two.
    for (auto kind : { "missing", "array", "text", "big", "deep", "deep65", "badutf8" })
    {
        EXPECT_EQ (check (server.site (kind)), 0) << kind;
        EXPECT_EQ (setting (settingsKeys::latestJson), stored) << kind << " leaves the last reply in place";
    }

    // Nothing listening at all.
    EXPECT_EQ (check ("http://127.0.0.1:1"), 0);
    EXPECT_EQ (setting (settingsKeys::latestJson), stored);
}

TEST_F (Updates, AReplyNestedToTheLimitIsKept)
{
    Server server;
    ASSERT_NE (server.port, 0) << "the loopback server did not start";
    EXPECT_EQ (check (server.site ("deep64")), 1);
    EXPECT_EQ (updates::releaseOf (setting (settingsKeys::latestJson), "", "").version, "0.3.0");
}

TEST_F (Updates, DestroyingTheCheckerMidDownloadReturnsQuicklyAndStoresNothing)
{
    Server server;
    ASSERT_NE (server.port, 0);
    Changes changes;
    auto checker = std::make_unique<updates::Checker> (server.site ("slow"));
    checker->addChangeListener (&changes);
    checker->startThread();
    // The log file appearing is the sign that the request has reached the server. The wait is 300
    // times 10 ms, 3 s at most.
    for (int i = 0; i < 300 && ! server.logFile().existsAsFile(); ++i)
        juce::Thread::sleep (10);
    // Gives the checker time to be in the middle of reading the slow reply.
    juce::Thread::sleep (200);

    const auto start = std::chrono::steady_clock::now();
    checker->removeChangeListener (&changes);
    checker.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // Below the destructor's 3 s wait, after which the thread would be killed.
    EXPECT_LT (took, std::chrono::milliseconds (2500)) << std::chrono::duration<double> (took).count() << " s";
    // Lets a result that was wrongly queued arrive, so that the checks below would see it.
    fake::pump (200);
    EXPECT_EQ (changes.count, 0);
    EXPECT_TRUE (setting (settingsKeys::latestJson).isEmpty());
}

TEST_F (Updates, AReplyArrivingAfterTheCheckerWentIsStoredWithoutAMessage)
{
    Server server;
    ASSERT_NE (server.port, 0);
    {
        // No messages are pumped in this scope, so the checker is destroyed while its result is
        // still queued.
        updates::Checker checker (server.site ("good"));
        checker.startThread();
        ASSERT_TRUE (checker.waitForThreadToExit (10000));
        EXPECT_TRUE (setting (settingsKeys::latestJson).isEmpty()) << "the checker's thread writes no settings";
    }
    // Delivers that result. Storing it must not touch the checker, which no longer exists.
    fake::pump (200);
    EXPECT_TRUE (setting (settingsKeys::latestJson).contains ("0.3.0"));
}

} // namespace
