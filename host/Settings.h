// The user's settings file: one XML properties file per user, shared by every
// instance of the plug-in and the standalone program.
//
// Nothing is held in memory between calls: every read or write opens the file
// afresh through zorva::settings(), reads or changes keys, calls saveIfNeeded()
// and drops the object.
//
//     auto s = zorva::settings();
//     s->setValue (zorva::settingsKeys::stateFile, file.getFullPathName());
//     s->saveIfNeeded();
//
// While an object returned by settings() is alive it holds a process-wide
// recursive lock (and, when it can be had, a lock between processes), so the
// read-change-save cycles of different threads, plug-in instances and
// processes follow one another instead of overwriting each other's keys.
// Keep the object only for one such cycle, and never wait on another thread
// that may itself open the settings while holding one.
//
// Changes are written by saveIfNeeded() and when the object is dropped; no
// timer writes them later.
//
// Place of the file:
//   macOS    ~/Library/Application Support/Zorva/Zorva.settings
//   Windows  %APPDATA%\Zorva\Zorva.settings
//   Linux    $XDG_CONFIG_HOME/Zorva/Zorva.settings (~/.config when unset)
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace zorva {

// The keys of the settings file. Keys are case-sensitive. Every value is text:
// a boolean is "1" or "0" (true when its leading integer is not zero), a
// folder or file is its full path name, a time is a decimal count of
// milliseconds since 1970-01-01 UTC (read it with readMillis).
namespace settingsKeys {
    // Full path of the folder the user last chose for any machine.
    inline constexpr const char* romFolder = "romFolder";
    // "romFolder." + machine id: that machine's ROM folder (see romFolderKey).
    inline constexpr const char* romFolderPrefix = "romFolder.";
    // "romPromptAnswered." + machine id: boolean, absent = false.
    inline constexpr const char* romPromptAnsweredPrefix = "romPromptAnswered.";
    // Boolean, absent = true: check for a newer version once a day.
    inline constexpr const char* updateCheck = "updateCheck";
    // Milliseconds since 1970 at which the last update check was started; absent = 0.
    inline constexpr const char* updateCheckedAt = "updateCheckedAt";
    // The JSON text of the last update reply; absent = empty.
    inline constexpr const char* latestJson = "latestJson";
    // No longer used: removed each time latestJson is written.
    inline constexpr const char* latestVersion = "latestVersion";
    inline constexpr const char* latestUrl = "latestUrl";
    // "updateSkipped." + plug-in name: the version the user chose to skip.
    inline constexpr const char* updateSkippedPrefix = "updateSkipped.";
    // "updatePoppedUp." + plug-in name: "<version> <milliseconds since 1970>".
    inline constexpr const char* updatePoppedUpPrefix = "updatePoppedUp.";
    // Full path of the state file last saved or loaded from the host editor.
    inline constexpr const char* stateFile = "stateFile";

    // The plug-in's name, fixed when the system is built.
    inline constexpr const char* pluginName = "pulvex";
} // namespace settingsKeys

juce::String romFolderKey (const juce::String& machineId);          // "romFolder.do909"
juce::String romPromptAnsweredKey (const juce::String& machineId);  // "romPromptAnswered.do909"
juce::String updateSkippedKey();                                     // "updateSkipped.pulvex"
juce::String updatePoppedUpKey();                                    // "updatePoppedUp.pulvex"

// The folder that holds the settings file ("Zorva" in the user's
// application-data folder); the default ROM folder lives below it.
juce::File settingsFolder();

// The settings file itself.
juce::File settingsFile();

// The options the file is opened with.
juce::PropertiesFile::Options settingsOptions();

// The largest settings file that is read.
constexpr juce::int64 kMaxSettingsBytes = 1024 * 1024;

// A new properties object loaded from the settings file (an absent,
// unreadable or foreign file gives no keys). The caller owns it and drops it
// after saveIfNeeded(); dropping it with unsaved changes also writes them.
//
// The file is checked before the framework reads it: one that is not a
// regular file, is larger than kMaxSettingsBytes, or whose XML is refused by
// the checks of outside text (host/Checked.h) is renamed with the suffix
// ".refused" (a number added when that name is taken), a message saying so
// goes to standard error, and the object starts with no keys; when it cannot
// be renamed, the object has no keys and saves nothing.
std::unique_ptr<juce::PropertiesFile> settings();

// A time in milliseconds since 1970 stored under `key`, read as 64 bits;
// `fallback` when the key is absent.
juce::int64 readMillis (const juce::PropertySet& props, juce::StringRef key, juce::int64 fallback = 0);

// Whether the user has answered this machine's missing-ROM prompt (false when absent).
bool romPromptAnswered (const juce::String& machineId);

// Stores the answer ("1" or "0") and saves at once.
void setRomPromptAnswered (const juce::String& machineId, bool answered);

} // namespace zorva
