// Links: only plain "https://" addresses are opened, and the launcher gets
// the link as one argument, never through a shell.
#include "support/temp_folder.h"
#include "host/Links.h"

#include <gtest/gtest.h>

namespace {

// Each row goes through fromUTF8 and is compared with the expected answer; a failure prints the
// address. The rejected rows pin rules on scheme, host, port and characters, so a loosened check
// shows up as a named row.
TEST (Links, OnlyWellFormedHttpsAddressesAreSafe)
{
    struct Case { const char* url; bool safe; };
    // The fourth accepted row matters for the launcher test below: $, ;, & and parentheses are
    // legal here, so the check alone does not keep shell syntax out of a link.
    const Case cases[] {
        { "https://zorva.audio", true },
        { "https://zorva.audio/releases/0.3.0?from=pulvex#notes", true },
        { "HTTPS://Example.org:8443/a_b~c/%20d", true },
        { "https://example.org/a(b)$c!d*e+f,g;h=i&j", true },
        { "http://example.org", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///path", false },
        { "https://user@example.org/", false },
        { "https://example.org:/", false },
        { "https://example.org:99999999/", false },
        { "https://exa_mple.org/", false },
        { "https://-x.org/", false },
        { "https://example.org/a b", false },
        { "https://example.org/a\tb", false },
        { "https://example.org/\n", false },
        { "https://example.org/'; rm -rf ~; '", false },
        { "https://example.org/\"x\"", false },
        { "https://example.org/`id`", false },
        { "https://example.org/a\\b", false },
        { "https://example.org/<x>", false },
        { "https://example.org/{x}|y^z", false },
        { " https://example.org", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorva::isSafeLink (juce::String::fromUTF8 (c.url)), c.safe) << c.url;

    // The bytes c3 a9 are the UTF-8 form of one letter outside ASCII, which must be refused unless
    // it is percent-encoded.
    EXPECT_FALSE (zorva::isSafeLink (juce::String::fromUTF8 ("https://example.org/\xc3\xa9")));
    // 0x7f is the DEL control character. It lies above the printable ASCII range, so a check that
    // looked just for characters below the space would miss it.
    EXPECT_FALSE (zorva::isSafeLink (juce::String ("https://example.org/") + juce::String::charToString (0x7f)));
    // The fixed part has 20 characters, so 2020 pass here and 2120 fail on the next line; the
    // exact limit between them is not pinned.
    EXPECT_TRUE (zorva::isSafeLink ("https://example.org/" + juce::String::repeatedString ("a", 2000)));
    EXPECT_FALSE (zorva::isSafeLink ("https://example.org/" + juce::String::repeatedString ("a", 2100)));
}

// A launcher that writes its arguments, one per line, into a file.
struct Recorder
{
    // Must stay the first member: the initialisers of script and out read it.
    juce::File folder = testsupport::freshTempFolder ("pulvex-b-links");
    juce::File script = folder.getChildFile ("launcher");
    juce::File out = folder.getChildFile ("args");

    Recorder()
    {
        // The arguments go to a .tmp file that is then renamed, so a reader sees either no file or
        // a complete one. Quoting "$@" keeps each argument whole. The text is saved without a byte
        // order mark and with plain line feeds, since the system needs "#!" as the very first
        // bytes.
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out.getFullPathName() + ".tmp\"\n"
                                "mv \"" + out.getFullPathName() + ".tmp\" \"" + out.getFullPathName() + "\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }
    ~Recorder() { folder.deleteRecursively(); }

    juce::String waitForArgs() const
    {
        // At most 500 waits of 10 ms, about five seconds. After that the missing file loads as
        // empty text, so the caller's comparison fails instead of hanging.
        for (int i = 0; i < 500 && ! out.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        return out.loadFileAsString();
    }
};

TEST (Links, TheLinkReachesTheLauncherAsOneArgumentWithoutAShell)
{
    Recorder recorder;
    // $IFS expands to white space in a shell, so "touch$IFS./pwned" would create this file
    // although the link holds no space.
    const auto marker = recorder.folder.getChildFile ("pwned");
    // Legal address characters that a shell would act upon.
    const juce::String url = "https://example.org/x?a=1;touch$IFS./pwned;b=$(touch$IFS./pwned)&c=(2)";
    ASSERT_TRUE (zorva::isSafeLink (url));

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The link names ./pwned relative to the working directory, which the launcher inherits. The
    // old directory is restored before the first ASSERT that could leave early, and before the
    // recorder deletes this folder.
    recorder.folder.setAsCurrentWorkingDirectory();
    const bool started = zorva::openLinkWith (recorder.script.getFullPathName(), url);
    const auto args = recorder.waitForArgs();
    cwd.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (started);
    // A link split in two would give an extra line here, and an expanded $IFS would change the
    // text.
    EXPECT_EQ (args, url + "\n");
    EXPECT_FALSE (marker.exists());
}

TEST (Links, UnsafeLinksAndMissingLaunchersStartNothing)
{
    Recorder recorder;
    EXPECT_FALSE (zorva::openLinkWith (recorder.script.getFullPathName(), "http://example.org"));
    EXPECT_FALSE (zorva::openLinkWith (recorder.script.getFullPathName(), "https://example.org/a b"));
    // The launcher runs on its own, so one started by mistake needs a moment before its file could
    // appear.
    juce::Thread::sleep (100);
    EXPECT_FALSE (recorder.out.exists());
    EXPECT_FALSE (zorva::openLinkWith (recorder.folder.getChildFile ("absent").getFullPathName(), "https://example.org"));
    EXPECT_FALSE (zorva::openLink ("ftp://example.org"));
}

} // namespace
