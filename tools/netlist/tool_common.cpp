/*
 * Loads a netlist's text for a command and turns exceptions from the command's body into an exit
 * status, parses sample counts, and stores float samples as a WAV file. The WAV header and samples
 * both pass through two small byte writers, so the file is little-endian on every host.
 */
#include "tool_common.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace netlist_tool {

namespace {

void put32 (std::ofstream& f, uint32_t v)
{
    const unsigned char b[4] = { uint8_t (v), uint8_t (v >> 8), uint8_t (v >> 16), uint8_t (v >> 24) };
    f.write (reinterpret_cast<const char*> (b), 4);
}

void put16 (std::ofstream& f, uint16_t v)
{
    const unsigned char b[2] = { uint8_t (v), uint8_t (v >> 8) };
    f.write (reinterpret_cast<const char*> (b), 2);
}

} // namespace

bool writeWav (const std::string& path, double rate, size_t channels, const std::vector<float>& frames)
{
    std::ofstream f (path, std::ios::binary);
    if (! f)
        return false;
    const uint64_t bytes = uint64_t (frames.size()) * 4;
    if (bytes > 0xFFFFFF00u || channels == 0 || channels > 0xFFFF)
        return false;
    f.write ("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 26 for fmt (8 + 18), 12 for fact (8
    // + 4), 8 for the data header. The limit on bytes above keeps this sum within 32 bits.
    put32 (f, uint32_t (4 + 26 + 12 + 8 + bytes));
    f.write ("WAVEfmt ", 8);
    put32 (f, 18);
    put16 (f, 3);  // IEEE float
    put16 (f, uint16_t (channels));
    put32 (f, uint32_t (std::lround (rate)));
    put32 (f, uint32_t (std::lround (rate)) * uint32_t (channels) * 4);
    put16 (f, uint16_t (channels * 4));
    put16 (f, 32);
    // Length of the format extension: none follows, but these two bytes make the chunk 18 long,
    // not 16.
    put16 (f, 0);
    f.write ("fact", 4);
    put32 (f, 4);
    // Samples per channel: 96000 floats in 2 channels give 48000.
    put32 (f, uint32_t (frames.size() / channels));
    f.write ("data", 4);
    put32 (f, uint32_t (bytes));
    for (float v : frames)
    {
        uint32_t u;
        std::memcpy (&u, &v, 4);
        put32 (f, u);
    }
    // Closing flushes the buffer, so a late write error still shows in the result.
    f.close();
    return bool (f);
}


bool readFile (const std::string& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return false;
    // Assigned only on success; a failed read leaves the caller's text alone.
    text = s.str();
    return true;
}

int withNetlistFile (int argc, char** argv, const char* usage,
                     const std::function<int (const char* path, const std::string& text)>& body)
{
    if (argc != 1)
    {
        std::fprintf (stderr, "usage: %s\n", usage);
        return 2;
    }
    std::string text;
    if (! readFile (argv[0], text))
    {
        std::fprintf (stderr, "netlist: cannot read %s\n", argv[0]);
        return 1;
    }
    try
    {
        return body (argv[0], text);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
}

long long sampleCount (const std::string& text)
{
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old ERANGE would
    // reject a good count.
    errno = 0;
    const long long n = std::strtoll (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || n < 0)
        throw std::invalid_argument ("--samples needs a count of samples: " + text);
    return n;
}

} // namespace netlist_tool
