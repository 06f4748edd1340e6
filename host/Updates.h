// The update check: once a day, when the user allows it, the host editor asks
// the project's web site for "/latest.json". The reply is kept in the settings
// file ("latestJson"); the functions here read it back: which release is newer
// than the running program, its notes, and whether the what's-new pop-up is due.
#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace zorva::updates {

// The running program's version and name, and the site asked for updates.
extern const char* const kVersion;      // "0.2.2"
extern const char* const kPluginName;   // "pulvex"
extern const char* const kSite;         // an "https://" origin without a trailing slash

// Settings keys of the pop-up: the version the user skipped, and the version
// shown last with the time it was shown ("0.3.0 1734567890123").
extern const juce::String kSkipped;     // "updateSkipped.pulvex"
extern const juce::String kShown;       // "updatePoppedUp.pulvex"

// Replies longer than this are refused before they are parsed or stored.
constexpr int kMaxReplyBytes = 64 * 1024;

// The notes of one version.
struct Change
{
    juce::String version;
    juce::StringArray notes;
};

// What the pop-up announces; an empty version means nothing newer exists.
struct Release
{
    juce::String version;
    juce::String url;
    std::vector<Change> changes;   // every version after the running one up to `version`, newest first
};

// Whether version a is newer than b, comparing dot-separated decimal parts
// (missing parts count as 0, a part read up to its first non-digit after an
// optional sign, so "+1" equals "1").
bool isNewer (const juce::String& a, const juce::String& b);

// The release a reply document describes, for the given plug-in and running
// version. Touches no settings.
Release releaseOf (const juce::String& document, const juce::String& pluginName, const juce::String& runningVersion);

// The release to announce from the stored reply, or an empty one (update
// checks turned off, nothing stored, nothing newer, or a stored reply that
// does not parse). Its url is always an "https://" address.
Release newer();

// Whether the what's-new pop-up should show `release` now: not for a skipped
// version, and for the version shown last only once seven days have passed.
bool popUpDue (const Release& release);

// One check in the background. Start it with startThread(); it fetches
// `site` + "/latest.json" once and ends. A reply that is a JSON object (no
// longer than kMaxReplyBytes and passing the checks of outside text in
// host/Checked.h) is handed to the message thread, which stores
// it under "latestJson" and then sends this broadcaster's change message.
// Destroy it on the message thread: the destructor cancels a transfer under
// way and waits up to 3000 ms for the thread.
class Checker : public juce::Thread,
                public juce::ChangeBroadcaster
{
public:
    explicit Checker (juce::String site = kSite);
    ~Checker() override;

    void run() override;

    // Stores a reply in the settings file (one read-change-save cycle):
    // "latestJson" = the text, "latestVersion" and "latestUrl" removed.
    static void store (const juce::String& json);

private:
    const juce::String site;
    juce::CriticalSection lock;
    juce::WebInputStream* openStream = nullptr;   // guarded by lock
    // Cleared by the destructor; read on the message thread by a reply that
    // arrives after the checker went.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Checker)
};

} // namespace zorva::updates
