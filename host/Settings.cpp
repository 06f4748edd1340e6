#include "host/Settings.h"

#include "host/Checked.h"
#include "host/Roms.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <unistd.h>
#endif

namespace zorva {

namespace {

// The one lock of the process around every settings object's life: a
// read-change-save cycle of one thread or plug-in instance cannot interleave
// with another's and drop its key. Recursive, so a thread that already holds
// an object can still call the accessors.
std::recursive_mutex& processLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// How long an object waits for another process to finish its own cycle
// before it goes ahead without the lock between processes.
constexpr int kOtherProcessWaitMs = 2000;

// What tells this user's lock between processes from other users'.
juce::String userTag()
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    return juce::String ((juce::int64) ::getuid());
   #else
    return juce::String::toHexString (juce::File ("~").getFullPathName().hashCode64());
   #endif
}

// The lock between processes, one per user: on Linux it is a file in a
// temporary folder shared by all users, and one user's lock file must not
// stand in another user's way.
juce::InterProcessLock& otherProcessLock()
{
    static juce::InterProcessLock lock ("Zorva-settings-" + userTag());
    return lock;
}

// Why the framework must not read the settings file (empty when it may): it
// must be absent, or a regular file of at most kMaxSettingsBytes whose XML
// passes the checks of outside text.
juce::String settingsProblem (const juce::File& file)
{
    if (! file.exists())
        return {};

    if (! romfolder::isRegularFile (file))
        return "it is not a regular file";

    if (file.getSize() > kMaxSettingsBytes)
        return "it is larger than " + juce::String (kMaxSettingsBytes) + " bytes";

    juce::MemoryBlock bytes;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};   // unreadable: the framework reads no keys from it either

    if (in.readIntoMemoryBlock (bytes, kMaxSettingsBytes + 1) > (size_t) kMaxSettingsBytes)
        return "it is larger than " + juce::String (kMaxSettingsBytes) + " bytes";

    if (const auto problem = checked::xmlProblem (bytes.getData(), bytes.getSize()); problem.isNotEmpty())
        return problem;

    // When it saves, the framework parses every value that begins like XML
    // as XML again: such a value must pass the same checks. Its readers of
    // booleans and times add up a leading integer without checking for
    // overflow: a value may begin with at most 18 digits.
    if (const auto doc = checked::parseXml (bytes))
        for (const auto* value : doc->getChildIterator())
        {
            const auto text = value->getStringAttribute ("val");
            auto p = text.getCharPointer();
            while (p.isWhitespace())
                ++p;
            if (*p == '-' || *p == '+')
                ++p;
            int digits = 0;
            for (; p.isDigit(); ++p)
                ++digits;
            if (digits > checked::kMaxJsonIntegerDigits)
                return "the value of \"" + value->getStringAttribute ("name") + "\" begins with too many digits";
            if (! text.trimStart().startsWithChar ('<'))
                continue;
            const char* raw = text.toRawUTF8();
            if (checked::xmlProblem (raw, std::strlen (raw)).isNotEmpty())
                return "the value of \"" + value->getStringAttribute ("name") + "\" is XML that is refused";
        }

    return {};
}

// Holds both locks from before the properties are loaded until after the
// last save in the object's destructor: a base class constructed before, and
// destroyed after, the juce::PropertiesFile part. It also decides which file
// the properties read: a refused settings file is first moved aside.
struct SettingsLocks
{
    explicit SettingsLocks (const juce::File& settingsPath)
        : held (processLock()), file (settingsPath)
    {
        auto& ipl = otherProcessLock();

        if (ipl.enter (kOtherProcessWaitMs))
            otherProcess = &ipl;

        const auto problem = settingsProblem (file);

        if (problem.isEmpty())
            return;

        const auto aside = file.getSiblingFile (file.getFileName() + ".refused").getNonexistentSibling (false);

        if (file.moveFileTo (aside))
        {
            std::fprintf (stderr,
                          "Zorva: the settings file %s was not read (%s). It is kept as %s and a fresh one is "
                          "started: the ROM folders you chose and your other settings are back at their defaults "
                          "until you choose them again.\n",
                          file.getFullPathName().toRawUTF8(), problem.toRawUTF8(), aside.getFullPathName().toRawUTF8());
            return;
        }

        std::fprintf (stderr,
                      "Zorva: the settings file %s was not read (%s) and cannot be moved aside: the defaults are "
                      "used and nothing is saved until it is moved or removed.\n",
                      file.getFullPathName().toRawUTF8(), problem.toRawUTF8());
        file = juce::File();
    }

    ~SettingsLocks()
    {
        if (otherProcess != nullptr)
            otherProcess->exit();
    }

    // The options with the lock between processes, when it was had; without
    // it, loading and saving still work, only unguarded against other processes
    // (a lock that cannot be had must not make every key read as absent).
    juce::PropertiesFile::Options withLock (juce::PropertiesFile::Options options) const
    {
        options.processLock = otherProcess;
        options.doNotSave = SettingsLocks::file == juce::File();
        return options;
    }

    std::unique_lock<std::recursive_mutex> held;
    juce::InterProcessLock* otherProcess = nullptr;
    // The file the properties read and save: the settings file, or none when
    // it was refused and could not be moved aside.
    juce::File file;
};

class LockedSettings final : private SettingsLocks,
                             public juce::PropertiesFile
{
public:
    explicit LockedSettings (const juce::File& settingsPath)
        : SettingsLocks (settingsPath),
          juce::PropertiesFile (SettingsLocks::file, withLock (settingsOptions()))
    {
    }

    // ~PropertiesFile saves what is unsaved; the locks go after it.
    ~LockedSettings() override = default;
};

} // namespace

juce::String romFolderKey (const juce::String& machineId)
{
    return settingsKeys::romFolderPrefix + machineId;
}

juce::String romPromptAnsweredKey (const juce::String& machineId)
{
    return settingsKeys::romPromptAnsweredPrefix + machineId;
}

juce::String updateSkippedKey()
{
    return juce::String (settingsKeys::updateSkippedPrefix) + settingsKeys::pluginName;
}

juce::String updatePoppedUpKey()
{
    return juce::String (settingsKeys::updatePoppedUpPrefix) + settingsKeys::pluginName;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Zorva";
    o.filenameSuffix = ".settings";
    o.folderName = "Zorva";
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    // No delayed save: it would start a timer from whatever thread changed a
    // key and save later on the message thread, outside the locks, maybe
    // while another thread drops the object. Every caller saves and drops the
    // object at once, and dropping it writes whatever is still unsaved.
    o.millisecondsBeforeSaving = -1;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.processLock = nullptr;
    return o;
}

juce::File settingsFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // The XDG base directory rule: $XDG_CONFIG_HOME when it is set to an
    // absolute path, else ~/.config.
    juce::File base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"))
    {
        const juce::String path = juce::CharPointer_UTF8 (xdg);

        if (juce::File::isAbsolutePath (path))
            base = juce::File (path);
    }

    return base.getChildFile ("Zorva");
   #else
    return settingsOptions().getDefaultFile().getParentDirectory();
   #endif
}

juce::File settingsFile()
{
   #if JUCE_LINUX || JUCE_BSD
    return settingsFolder().getChildFile ("Zorva.settings");
   #else
    return settingsOptions().getDefaultFile();
   #endif
}

std::unique_ptr<juce::PropertiesFile> settings()
{
    return std::make_unique<LockedSettings> (settingsFile());
}

juce::int64 readMillis (const juce::PropertySet& props, juce::StringRef key, juce::int64 fallback)
{
    if (! props.containsKey (key))
        return fallback;

    return props.getValue (key).getLargeIntValue();
}

bool romPromptAnswered (const juce::String& machineId)
{
    return settings()->getBoolValue (romPromptAnsweredKey (machineId), false);
}

void setRomPromptAnswered (const juce::String& machineId, bool answered)
{
    auto s = settings();
    s->setValue (romPromptAnsweredKey (machineId), answered);
    s->saveIfNeeded();
}

} // namespace zorva
