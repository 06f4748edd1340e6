/*
 * Fetches a JSON release description on a background thread, keeps the accepted text in the
 * settings file, and works out from that text whether a newer version exists. Checker::run
 * downloads and checks the reply, then hands it to the message thread, which stores it and
 * announces the change. newer() later reads the stored text back through releaseOf, and popUpDue
 * decides whether its result should be shown now. The settings file is the only link between the
 * two halves, so newer() never waits for the network.
 */
#include "Updates.h"

#include "Checked.h"
#include "Settings.h"

#include <algorithm>

#ifndef PULVEX_UPDATE_SITE
 #define PULVEX_UPDATE_SITE "https://zorva.audio"
#endif

namespace zorva::updates {

#ifdef JucePlugin_VersionString
const char* const kVersion = JucePlugin_VersionString;
#else
const char* const kVersion = "0.2.2";
#endif
const char* const kPluginName = settingsKeys::pluginName;
const char* const kSite = PULVEX_UPDATE_SITE;

// Both keys are built during static initialisation from constexpr literals only, so the
// initialisation order of other source files does not matter to them.
const juce::String kSkipped = updateSkippedKey();
const juce::String kShown = updatePoppedUpKey();

namespace {

// Splits at every dot and keeps empty parts: "1..2" gives "1", "" and "2", and the empty one later
// counts as 0. Blank text gives no parts at all, so it compares like version 0.
juce::StringArray partsOf (const juce::String& version)
{
    juce::StringArray parts;
    const auto text = version.trim();
    if (text.isEmpty())
        return parts;
    int start = 0;
    for (;;)
    {
        const int dot = text.indexOfChar (start, '.');
        if (dot < 0)
        {
            parts.add (text.substring (start));
            return parts;
        }
        parts.add (text.substring (start, dot));
        start = dot + 1;
    }
}

// One version part as a decimal integer: leading white space, an optional
// "+" or "-", then digits up to the first other character; no digits read
// as 0. "+1" is 1, as "1" is. Past the range of 64 bits the value stays at
// its limit, so a very long part compares as the largest.
juce::int64 partValue (const juce::String& part)
{
    auto p = part.getCharPointer();
    while (p.isWhitespace())
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    juce::int64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');
        // The test comes before the multiplication, so nothing overflows. At 922337203685477580 a
        // further 7 still fits and gives the 64-bit maximum, while an 8 lowers the bound to
        // 922337203685477579 and the value sticks at the maximum, as it does for every later
        // digit.
        value = value > (std::numeric_limits<juce::int64>::max() - digit) / 10
                    ? std::numeric_limits<juce::int64>::max()
                    : value * 10 + digit;
    }
    return negative ? -value : value;
}

// A member read as text; numbers only where the document may give one.
juce::String textOf (const juce::var& value, bool numbers)
{
    if (value.isString())
        return value.toString();
    if (numbers && (value.isInt() || value.isInt64() || value.isDouble()))
        return value.toString();
    return {};
}

// A value that is not an object yields a void var, so lookups can be chained without testing each
// level.
juce::var member (const juce::var& object, const char* name)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperty (name);
    return {};
}

} // namespace

// Compares part by part as numbers, the first difference deciding: "1.10" is newer than "1.9". A
// missing part counts as 0, so "1.2" and "1.2.0" are equal and neither is newer.
bool isNewer (const juce::String& a, const juce::String& b)
{
    const auto pa = partsOf (a), pb = partsOf (b);
    const int n = std::max (pa.size(), pb.size());
    for (int i = 0; i < n; ++i)
    {
        const auto x = i < pa.size() ? partValue (pa[i]) : 0;
        const auto y = i < pb.size() ? partValue (pb[i]) : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

Release releaseOf (const juce::String& document, const juce::String& pluginName, const juce::String& runningVersion)
{
    // Through the checks of outside text: a reply kept in the settings file
    // is outside text too.
    const juce::var parsed = checked::parseJson (document);

    juce::var source = parsed;
    if (pluginName.isNotEmpty())
    {
        // A plug-in's own entry replaces the whole document as the source. Fields it lacks are not
        // taken from the top level, so an entry without "url" leaves the url empty.
        const auto plugin = member (member (parsed, "plugins"), pluginName.toRawUTF8());
        if (plugin.getDynamicObject() != nullptr)
            source = plugin;
    }

    Release release;
    release.version = textOf (member (source, "version"), true);
    release.url = textOf (member (source, "url"), false);

    if (auto* changes = member (source, "changes").getArray())
    {
        for (const auto& element : *changes)
        {
            Change change;
            change.version = textOf (member (element, "version"), true);
            if (auto* notes = member (element, "notes").getArray())
                for (const auto& note : *notes)
                    if (auto text = note.toString(); text.isNotEmpty())
                        change.notes.add (text);

            // Together these two tests keep versions above the running one, up to and including
            // the release. Running 1.0 with release 1.2 keeps 1.1 and 1.2, and drops 1.0 and 1.3.
            // An empty running version lifts the lower bound.
            if (change.version.isEmpty() || isNewer (change.version, release.version))
                continue;
            if (runningVersion.isNotEmpty() && ! isNewer (change.version, runningVersion))
                continue;
            release.changes.push_back (std::move (change));
        }
    }

    // Newest first; entries that compare equal, such as "1.2" and "1.2.0", stay in document order.
    std::stable_sort (release.changes.begin(), release.changes.end(),
                      [] (const Change& x, const Change& y) { return isNewer (x.version, y.version); });
    return release;
}

Release newer()
{
    juce::String stored;
    {
        // The inner block drops the settings object, and with it the locks, before the JSON is
        // parsed.
        auto s = settings();
        if (! s->getBoolValue (settingsKeys::updateCheck, true))
            return {};
        stored = s->getValue (settingsKeys::latestJson);
    }

    auto release = releaseOf (stored, kPluginName, kVersion);
    // The stored reply may date from before an upgrade, so it is compared with the running version
    // on each call. An empty Release means there is nothing to offer.
    if (! isNewer (release.version, kVersion))
        return {};
    // An empty link, or one with another scheme, is replaced by the site address.
    if (! release.url.startsWithIgnoreCase ("https://"))
        release.url = kSite;
    return release;
}

bool popUpDue (const Release& release)
{
    juce::String skipped, shown;
    {
        auto s = settings();
        skipped = s->getValue (kSkipped);
        shown = s->getValue (kShown);
    }
    const auto now = juce::Time::currentTimeMillis();

    // The skipped version is compared as text, unlike in isNewer: skipping "1.3" does not silence
    // "1.3.0".
    if (release.version.isEmpty() || release.version == skipped)
        return false;

    // "1.3.0 5000" splits into version "1.3.0" and time 5000. With no space the whole text is the
    // version and the time is 0, which makes the pop-up due again.
    const int space = shown.indexOfChar (' ');
    const auto shownVersion = space < 0 ? shown : shown.substring (0, space);
    const juce::int64 shownTime = space < 0 ? 0 : shown.substring (space + 1).getLargeIntValue();

    if (shownVersion != release.version)
        return true;
    const auto elapsed = now - shownTime;
    // The same version is due again after 604800000 ms, which is seven days. A negative difference
    // means the clock was set back; it counts as due, so that a time in the future cannot hold the
    // pop-up off.
    return elapsed < 0 || elapsed >= 604800000;
}

Checker::Checker (juce::String siteToAsk)
    : juce::Thread ("Zorva update check"), site (std::move (siteToAsk))
{
}

Checker::~Checker()
{
    *alive = false;
    // The exit flag is raised before the lock is taken. run() tests it under the same lock before
    // publishing its stream, so either run() sees the flag and leaves, or the stream is found here
    // and cancelled, which ends a blocking connect or read early.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (lock);
        if (openStream != nullptr)
            openStream->cancel();
    }
    stopThread (3000);
}

void Checker::store (const juce::String& json)
{
    // One settings object covers all the changes, so they reach the file in a single save.
    auto s = settings();
    s->setValue (settingsKeys::latestJson, json);
    s->removeValue (settingsKeys::latestVersion);
    s->removeValue (settingsKeys::latestUrl);
    s->saveIfNeeded();
}

void Checker::run()
{
    juce::WebInputStream stream (juce::URL (site + "/latest.json"), false);
    stream.withExtraHeaders ("User-Agent: Zorva\r\n")
          .withConnectionTimeout (5000)
          .withNumRedirectsToFollow (5);

    {
        const juce::ScopedLock sl (lock);
        if (threadShouldExit())
            return;
        openStream = &stream;
    }

    juce::MemoryBlock body;
    bool complete = false;
    if (stream.connect (nullptr) && stream.getStatusCode() == 200)
    {
        // Read at most one byte past the limit: a longer reply is refused whole.
        juce::MemoryOutputStream out (body, false);
        char buffer[4096];
        complete = true;
        while (! stream.isExhausted() && ! threadShouldExit())
        {
            const int got = stream.read (buffer, (int) sizeof (buffer));
            if (got <= 0)
                break;
            out.write (buffer, (size_t) got);
            if (out.getDataSize() > (size_t) kMaxReplyBytes)
            {
                complete = false;
                break;
            }
        }
        // The stream can allocate its block ahead of the data; flushing trims it, so
        // body.getSize() below is the true length of the reply.
        out.flush();
        if (stream.isError())
            complete = false;
    }

    {
        const juce::ScopedLock sl (lock);
        // The stream is a local of this method, so the pointer is cleared under the lock before
        // the stream is destroyed, and the destructor cannot cancel a dead one.
        openStream = nullptr;
    }

    if (threadShouldExit() || ! complete || body.getSize() > (size_t) kMaxReplyBytes)
        return;

    // Only a reply that passes the checks of outside text (UTF-8, bounded
    // depth) as one JSON object is parsed and kept.
    if (checked::jsonProblem (body.getData(), body.getSize(), true).isNotEmpty()
        || checked::parseJson (body.getData(), body.getSize()).getDynamicObject() == nullptr)
        return;
    const auto text = juce::String::createStringFromData (body.getData(), (int) body.getSize());

    // The settings file is written on the message thread; the change message
    // goes out only while this checker still exists (it is destroyed there too).
    juce::MessageManager::callAsync ([text, alive = alive, self = this]
    {
        // The text is the callback's own copy and storing it does not use the checker, so an
        // accepted reply is kept even if the checker has gone by now. Only the message needs
        // `self`, hence the test of the shared flag first.
        store (text);
        if (*alive)
            self->sendChangeMessage();
    });
}

} // namespace zorva::updates
