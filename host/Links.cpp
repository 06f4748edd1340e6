#include "Links.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <spawn.h>
 #include <sys/wait.h>
 #include <thread>
 extern char** environ;
#endif

namespace zorva {

namespace {

constexpr int kMaxLinkLength = 2048;

bool isHostChar (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The characters of an address (RFC 3986: unreserved, reserved and "%"),
// less the quote, which a careless consumer could take for the end of a word.
bool isLinkChar (juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Only ASCII: the search below compares a character's low byte alone, so
    // U+202E would match ".".
    if (c <= 0x20 || c >= 0x7f)
        return false;
    return juce::CharPointer_ASCII ("-._~:/?#[]@!$&()*+,;=%").indexOf (c) >= 0;
}

} // namespace

bool isSafeLink (const juce::String& url)
{
    if (url.length() > kMaxLinkLength || ! url.startsWithIgnoreCase ("https://"))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isLinkChar (*p))
            return false;

    // The authority: an optional user part is refused, then a host name of
    // letters, digits, "-" and "." (with at least one letter or digit), then
    // an optional port of digits.
    const auto rest = url.substring (8);
    const int end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    if (authority.containsChar ('@'))
        return false;

    const int colon = authority.indexOfChar (':');
    const auto host = colon < 0 ? authority : authority.substring (0, colon);
    const auto port = colon < 0 ? juce::String() : authority.substring (colon + 1);

    if (host.isEmpty() || host.startsWithChar ('.') || host.startsWithChar ('-'))
        return false;
    for (auto p = host.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isHostChar (*p))
            return false;
    if (colon >= 0 && (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789")))
        return false;
    return true;
}

bool openLinkWith (const juce::String& program, const juce::String& url)
{
    if (! isSafeLink (url) || program.isEmpty())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    const std::string exe = program.toStdString();
    const std::string arg = url.toStdString();
    char* argv[] = { const_cast<char*> (exe.c_str()), const_cast<char*> (arg.c_str()), nullptr };

    posix_spawnattr_t attr;
    if (posix_spawnattr_init (&attr) != 0)
        return false;
    // A session of its own: the browser outlives us and ignores our terminal.
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int failed = exe.find ('/') == std::string::npos
                           ? posix_spawnp (&pid, exe.c_str(), nullptr, &attr, argv, environ)
                           : posix_spawn (&pid, exe.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy (&attr);
    if (failed != 0)
        return false;

    // The launcher may take a while to hand over to the browser; collect its
    // exit status in the background so that it leaves no zombie.
    std::thread ([pid] { int status = 0; while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {} }).detach();
    return true;
   #else
    juce::ignoreUnused (program);
    return juce::URL (url).launchInDefaultBrowser();
   #endif
}

bool openLink (const juce::String& url)
{
    return openLinkWith ("xdg-open", url);
}

} // namespace zorva
