// The one file reader of the developer tools: a whole regular file of bounded
// size. A directory, a FIFO, a device such as /dev/zero or a file larger than
// the tool's limit is refused with a reason, never read without bound.
// Standard library and POSIX only; allocates the text it returns.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace tools {

// The limit of the netlist and voice tools' input files (netlists, waveforms).
constexpr std::size_t kMaxInputBytes = 64u << 20;

// Reads the whole file at `path` into `text`. False when it cannot be read, is
// not a regular file (links are followed) or holds more than `limit` bytes;
// then `why` says which ("is a directory", "is larger than N bytes", ...) and
// `text` is left as it was.
inline bool readFile (const std::string& path, std::size_t limit, std::string& text, std::string& why)
{
    struct stat info;
    if (::stat (path.c_str(), &info) != 0)
    {
        why = std::strerror (errno);
        return false;
    }
    if (S_ISDIR (info.st_mode))
    {
        why = "is a directory";
        return false;
    }
    if (! S_ISREG (info.st_mode))
    {
        why = "is not a regular file";
        return false;
    }
    const std::string tooLarge = "is larger than " + std::to_string (limit) + " bytes";
    if (std::size_t (info.st_size) > limit)
    {
        why = tooLarge;
        return false;
    }

    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        why = "cannot be opened";
        return false;
    }
    // The file may have changed since: at most one byte past its size is read.
    const std::size_t size = std::size_t (info.st_size);
    std::string read (size + 1, '\0');
    in.read (read.data(), std::streamsize (read.size()));
    if (in.bad())
    {
        why = "cannot be read";
        return false;
    }
    read.resize (std::size_t (in.gcount()));
    if (read.size() > size)
    {
        why = "changed while it was read";
        return false;
    }
    text = std::move (read);
    return true;
}

} // namespace tools
