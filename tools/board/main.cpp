// board: the whole voicing board rendered from a script of timed register writes, at a
// chosen host rate, block size and worker count; the stereo mix and the ten voice
// outputs are written as 32-bit float WAV files (volts / 10, the board's scale).
//
//   board SCRIPT [--rate HZ] [--block N] [--workers N] [--seconds S]
//                [--hat FILE] [--crash FILE] [--ride FILE] --out PREFIX
//
// The script has one event per line ('#' starts a comment):
//   write MS REG VALUE     the byte VALUE (0..255, decimal or 0x..) to register REG (0..15)
//                          at MS milliseconds
//   note VOICE ACCENT MS   the voice (bd sd lt mt ht rs hc hh cr rd) at MS milliseconds:
//                          its accent DAC gets the 6-bit code ACCENT (0..63) and its trigger
//                          latch bit is set, then cleared 2 ms later
// Events fall on the output sample round(MS x rate / 1000), in script order within a
// sample; render calls end at every event and at most --block samples apart. The sample
// ROMs (exactly 32768 bytes each) are optional: without one its voice is silent. The
// board uses the measured unit's calibration and the panel's start values. Files:
// PREFIX.wav (stereo) and PREFIX-bd.wav .. PREFIX-rd.wav. A summary goes to standard
// error; a bad script or option is named there with status 1 (usage: status 2).
#include "board/parallel.h"
#include "board/voiceboard.h"
#include "tool_common.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kUsage = "usage: board SCRIPT [--rate HZ] [--block N] [--workers N] [--seconds S]\n"
                           "                    [--hat FILE] [--crash FILE] [--ride FILE] --out PREFIX\n";

constexpr const char* kVoices[10] = { "bd", "sd", "lt", "mt", "ht", "rs", "hc", "hh", "cr", "rd" };
// Each voice's trigger register and bit, and its accent DAC register.
constexpr int32_t kTrigReg[10] = { 9, 9, 9, 9, 9, 10, 10, 10, 10, 10 };
constexpr uint8_t kTrigBit[10] = { 0x02, 0x04, 0x08, 0x10, 0x20, 0x02, 0x40, 0x04, 0x10, 0x20 };
constexpr int32_t kDac[10] = { 1, 2, 3, 4, 5, 6, 6, 7, 8, 8 };

struct Options
{
    std::string script, out, roms[3];
    double rate = 48000, seconds = -1;
    long long block = 512;
    long long workers = 0;
};

long long wholeNumber (const std::string& text, const std::string& what, long long lo, long long hi)
{
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll (text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno == ERANGE || n < lo || n > hi)
        throw std::invalid_argument (what + " must be a whole number from " + std::to_string (lo) + " to "
                                     + std::to_string (hi) + ": \"" + text + "\"");
    return n;
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int a = 1; a < argc; ++a)
    {
        const std::string arg = argv[a];
        if (arg == "--rate")
            o.rate = netlist_tool::finiteNumber (netlist_tool::optionValue (argc, argv, a), "--rate");
        else if (arg == "--seconds")
            o.seconds = netlist_tool::finiteNumber (netlist_tool::optionValue (argc, argv, a), "--seconds");
        else if (arg == "--block")
            o.block = wholeNumber (netlist_tool::optionValue (argc, argv, a), "--block", 1, 1 << 20);
        else if (arg == "--workers")
            o.workers = wholeNumber (netlist_tool::optionValue (argc, argv, a), "--workers", 0, 6);
        else if (arg == "--hat" || arg == "--crash" || arg == "--ride")
            o.roms[arg == "--hat" ? 0 : arg == "--crash" ? 1 : 2] = netlist_tool::optionValue (argc, argv, a);
        else if (arg == "--out")
            o.out = netlist_tool::optionValue (argc, argv, a);
        else if (! arg.empty() && arg[0] == '-')
            throw std::invalid_argument ("unknown option " + arg);
        else if (o.script.empty())
            o.script = arg;
        else
            throw std::invalid_argument ("one script only: " + arg);
    }
    if (o.script.empty() || o.out.empty())
        throw std::logic_error ("usage");
    if (! (o.rate >= 8000 && o.rate <= 384000))
        throw std::invalid_argument ("--rate must be between 8000 and 384000 Hz");
    if (o.seconds != -1 && ! (o.seconds > 0 && o.seconds <= 3600))
        throw std::invalid_argument ("--seconds must be above 0 and at most 3600");
    return o;
}

struct Event
{
    long long sample;
    int32_t reg;      // a register write, or -1 - voice for a trigger release
    uint8_t value;
    int32_t order;
};

int32_t voiceNumber (const std::string& name)
{
    for (int32_t v = 0; v < 10; ++v)
        if (name == kVoices[v])
            return v;
    return -1;
}

// The script's events in time order; throws naming the line of the first bad one.
std::vector<Event> readScript (const std::string& text, double rate)
{
    std::vector<Event> events;
    std::istringstream lines (text);
    int lineNumber = 0;
    for (std::string line; std::getline (lines, line);)
    {
        ++lineNumber;
        line = line.substr (0, line.find ('#'));
        std::istringstream in (line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back (word);
        if (w.empty())
            continue;
        const std::string where = "line " + std::to_string (lineNumber) + ": ";
        auto at = [&] (const std::string& ms) {
            const double t = netlist_tool::finiteNumber (ms, where + "time");
            if (! (t >= 0 && t <= 3.6e6))
                throw std::invalid_argument (where + "the time must be 0 to 3600000 ms: " + ms);
            return std::llround (t * 1e-3 * rate);
        };
        const int32_t order = int32_t (events.size());
        if (w[0] == "write" && w.size() == 4)
        {
            const long long s = at (w[1]);
            const auto reg = int32_t (wholeNumber (w[2], where + "the register", 0, 15));
            const auto value = uint8_t (wholeNumber (w[3], where + "the byte", 0, 255));
            events.push_back ({ s, reg, value, order });
        }
        else if (w[0] == "note" && w.size() == 4)
        {
            const int32_t v = voiceNumber (w[1]);
            if (v < 0)
                throw std::invalid_argument (where + "no voice \"" + w[1] + "\" (bd sd lt mt ht rs hc hh cr rd)");
            const auto accent = uint8_t (wholeNumber (w[2], where + "the accent", 0, 63));
            const long long s = at (w[3]);
            events.push_back ({ s, kDac[v], uint8_t (accent << 1), order });
            events.push_back ({ s, -2 - v, 1, order });  // trigger bit set
            events.push_back ({ s + std::llround (2e-3 * rate), -2 - v, 0, order });
        }
        else
            throw std::invalid_argument (where + "expected \"write MS REG VALUE\" or \"note VOICE ACCENT MS\": "
                                         + line);
    }
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.sample < b.sample; });
    return events;
}

bool readRom (const std::string& path, std::vector<uint8_t>& bytes, std::string& why)
{
    std::string text;
    if (! netlist_tool::readFile (path, text))
    {
        why = "cannot read " + path;
        return false;
    }
    if (text.size() != do909::SampleRoms::kSize)
    {
        why = path + " holds " + std::to_string (text.size()) + " bytes, not the 32768 of a sample ROM";
        return false;
    }
    bytes.assign (text.begin(), text.end());
    return true;
}

int run (const Options& o)
{
    std::string text;
    if (! netlist_tool::readFile (o.script, text))
    {
        std::fprintf (stderr, "board: cannot read %s\n", o.script.c_str());
        return 1;
    }
    const std::vector<Event> events = readScript (text, o.rate);

    std::vector<uint8_t> images[3];
    do909::SampleRoms roms;
    for (size_t k = 0; k < 3; ++k)
    {
        if (o.roms[k].empty())
            continue;
        std::string why;
        if (! readRom (o.roms[k], images[k], why))
        {
            std::fprintf (stderr, "board: %s\n", why.c_str());
            return 1;
        }
        roms.images[k] = { images[k].data(), images[k].size() };
    }

    do909::VoiceBoard board;
    board.setSampleRoms (roms);
    board.calibration = do909::unitCalibration();
    const auto prepareStart = std::chrono::steady_clock::now();
    board.prepare (o.rate);
    const double prepareSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - prepareStart).count();
    std::unique_ptr<do909::Parallel> pool;
    if (o.workers > 0)
    {
        pool = std::make_unique<do909::Parallel> (int (o.workers));
        board.setParallel (pool.get());
    }

    const long long lastEvent = events.empty() ? 0 : events.back().sample;
    const long long total = o.seconds > 0 ? std::llround (o.seconds * o.rate) : lastEvent + std::llround (2.0 * o.rate);
    std::vector<float> mix (size_t (total) * 2), voices[10];
    for (auto& v : voices)
        v.assign (size_t (total), 0.0f);
    std::vector<float> left (size_t (o.block)), right (size_t (o.block)), own (size_t (o.block) * 10);
    float* ownPtr[10];
    for (int v = 0; v < 10; ++v)
        ownPtr[v] = own.data() + size_t (v) * size_t (o.block);

    uint8_t latch[2] = { 0, 0 };  // registers 9 and 10 as the notes leave them
    size_t next = 0;
    double renderSeconds = 0;
    for (long long at = 0; at < total;)
    {
        for (; next < events.size() && events[next].sample <= at; ++next)
        {
            const Event& e = events[next];
            if (e.reg >= 0)
            {
                board.write (e.reg, e.value);
                if (e.reg == 9 || e.reg == 10)
                    latch[e.reg - 9] = e.value;
            }
            else
            {
                const int32_t v = -2 - e.reg;
                uint8_t& byte = latch[kTrigReg[v] - 9];
                byte = e.value ? uint8_t (byte | kTrigBit[v]) : uint8_t (byte & ~kTrigBit[v]);
                board.write (kTrigReg[v], byte);
            }
        }
        long long end = std::min (total, at + o.block);
        if (next < events.size())
            end = std::min (end, std::max (events[next].sample, at + 1));
        const auto n = int32_t (end - at);
        const auto start = std::chrono::steady_clock::now();
        board.render (left.data(), right.data(), n, ownPtr);
        renderSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        for (int32_t i = 0; i < n; ++i)
        {
            mix[size_t (2 * (at + i))] = left[size_t (i)];
            mix[size_t (2 * (at + i) + 1)] = right[size_t (i)];
            for (int v = 0; v < 10; ++v)
                voices[v][size_t (at + i)] = ownPtr[v][i];
        }
        at = end;
    }

    bool ok = netlist_tool::writeWav (o.out + ".wav", o.rate, 2, mix);
    for (int v = 0; v < 10 && ok; ++v)
        ok = netlist_tool::writeWav (o.out + "-" + kVoices[v] + ".wav", o.rate, 1, voices[v]);
    if (! ok)
    {
        std::fprintf (stderr, "board: cannot write %s.wav and its voice files\n", o.out.c_str());
        return 1;
    }
    const double seconds = double (total) / o.rate;
    std::fprintf (stderr, "board: %zu events, %.3f s at %.0f Hz (oversampling %d), blocks of %lld, %lld workers\n",
                  events.size(), seconds, o.rate, board.oversampling, o.block, o.workers);
    std::fprintf (stderr, "board: prepare %.3f s, render %.3f s (%.1fx real time)\n", prepareSeconds, renderSeconds,
                  renderSeconds > 0 ? seconds / renderSeconds : 0.0);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (parse (argc, argv));
    }
    catch (const std::logic_error& e)
    {
        if (std::strcmp (e.what(), "usage") == 0 || dynamic_cast<const std::invalid_argument*> (&e) == nullptr)
        {
            std::fputs (kUsage, stderr);
            return 2;
        }
        std::fprintf (stderr, "board: %s\n", e.what());
        return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "board: %s\n", e.what());
        return 1;
    }
}
