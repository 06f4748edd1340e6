// Opening a web page in the user's browser. Every link the program opens goes
// through here: a link that came from outside (the update server's reply)
// must never reach a shell, so only plain "https://" addresses are accepted
// and the browser is started with the link as one argument of its own.
#pragma once

#include <juce_core/juce_core.h>

namespace zorva {

// Whether `url` is a well-formed "https://" address (scheme compared ignoring
// case) with a host name, at most 2048 characters, made only of the printable
// characters an address may hold: no white space, control characters,
// quotes, backslashes, angle or curly brackets, "|", "^" or "`".
bool isSafeLink (const juce::String& url);

// Opens `url` in the default browser when it is a safe link; false when it is
// refused or the browser could not be started. On Linux "xdg-open" is run
// directly (no shell), with the link as its only argument.
bool openLink (const juce::String& url);

// The launcher behind openLink: runs `program` (looked up in PATH when it has
// no "/") with the link as its only argument, without a shell, and reaps it
// in the background. Refuses unsafe links like openLink.
bool openLinkWith (const juce::String& program, const juce::String& url);

} // namespace zorva
