// machine: a developer tool that runs an 8 KB program ROM on the main board and prints the
// voicing-board register writes and the MIDI bytes the program sends, with their times.
//
//   machine ROM [SCRIPT]
//
// The script (a file, or standard input when absent or "-") is read line by line:
//
//   run STATES              run the board for that many CPU states (4,000,000 a second)
//   midi HH [HH ...]        queue MIDI input bytes, in hex; they arrive at the MIDI rate
//   key NAME|NUMBER down|up press or release a panel key (Start, Track1, 25, ...)
//   # ...                   a comment; blank lines are skipped
//
// The board is powered on before the first line. Each event is printed on a line of its
// own, in time order, the time in CPU states since power-on:
//
//   TIME  write  REG  0xVALUE
//   TIME  midi   0xBYTE
#include "cpu/machine.h"
#include "../read_file.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The longest script read.
constexpr size_t kMaxScriptBytes = 16u << 20;

using do909::Machine;

constexpr int kMaxStep = 40000;  // states per board run: 10 ms

const char* const kKeyNames[40] = {
    "Step1", "Step2", "Step3", "Step4", "Step5", "Step6", "Step7", "Step8",
    "Step9", "Step10", "Step11", "Step12", "Step13", "Step14", "Step15", "Step16",
    "Shift", "Scale", nullptr, "InstSelect", "ShuffleFlam", "LastStep", "StopCont", "Start",
    "Clear", "Track1", "Track2", "Track3", "Track4", "Pattern1", "Pattern2", "Pattern3",
    "EnterAccent", "TapeSync", "Cycle", "AvailableMeas", "Fwd", "Back", "Tempo", "ExtInst",
};

bool parseNumber(const std::string& s, long long low, long long high, int base, long long& value)
{
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

int keyNumber(const std::string& s)
{
    for (int n = 0; n < 40; ++n)
        if (kKeyNames[n] != nullptr && s == kKeyNames[n])
            return n;
    long long v;
    return parseNumber(s, 0, 39, 10, v) ? int(v) : -1;
}

struct Event {
    uint64_t time;
    bool midi;
    int reg;
    uint8_t value;
};

class Runner {
public:
    explicit Runner(Machine& m) : board(m) { midi.reserve(Machine::kMidiOutCapacity); }

    // Runs the board in steps and prints what each step produced.
    void run(long long states)
    {
        while (states > 0) {
            const int step = int(std::min<long long>(states, kMaxStep));
            const uint64_t start = board.stateCount;
            board.run(step);
            board.takeMidiOutTimed(midi);
            events.clear();
            for (const auto& w : board.voiceWrites)
                events.push_back({start + w.time, false, w.reg, w.value});
            for (const auto& b : midi)
                events.push_back({b.time, true, 0, b.byte});
            std::stable_sort(events.begin(), events.end(),
                             [](const Event& a, const Event& b) { return a.time < b.time; });
            for (const auto& e : events) {
                if (e.midi)
                    std::printf("%12" PRIu64 "  midi   0x%02X\n", e.time, e.value);
                else
                    std::printf("%12" PRIu64 "  write  %3d  0x%02X\n", e.time, e.reg, e.value);
            }
            states -= step;
        }
    }

private:
    Machine& board;
    std::vector<Machine::MidiOutByte> midi;
    std::vector<Event> events;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "machine: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return fail("usage: machine ROM [SCRIPT]");

    // Only regular files, and only as much as a program ROM or a script can be.
    std::string romText, why;
    if (!tools::readFile(argv[1], size_t(Machine::kRomSize), romText, why))
        return fail(std::string("cannot read ") + argv[1] + ": " + why);
    const std::vector<uint8_t> rom(romText.begin(), romText.end());
    if (rom.size() != size_t(Machine::kRomSize))
        return fail(std::string(argv[1]) + " is " + std::to_string(rom.size()) +
                    " bytes; a program ROM is 8192");

    std::istringstream scriptFile;
    std::istream* script = &std::cin;
    if (argc == 3 && std::string(argv[2]) != "-") {
        std::string scriptText;
        if (!tools::readFile(argv[2], kMaxScriptBytes, scriptText, why))
            return fail(std::string("cannot read ") + argv[2] + ": " + why);
        scriptFile.str(scriptText);
        script = &scriptFile;
    }

    const auto board = std::make_unique<Machine>();
    board->setRom(rom.data(), std::ptrdiff_t(rom.size()));
    board->powerOn();
    Runner runner(*board);

    std::string line;
    for (int number = 1; std::getline(*script, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command[0] == '#')
            continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);

        if (command == "run") {
            long long states;
            if (args.size() != 1 || !parseNumber(args[0], 0, 1LL << 40, 10, states))
                return fail(where + "run takes one count of states");
            runner.run(states);
        } else if (command == "midi") {
            if (args.empty())
                return fail(where + "midi takes one or more bytes in hex");
            std::vector<uint8_t> bytes;
            for (const auto& a : args) {
                long long b;
                if (!parseNumber(a, 0, 255, 16, b))
                    return fail(where + "not a byte in hex: " + a);
                bytes.push_back(uint8_t(b));
            }
            board->midiIn(bytes.data(), std::ptrdiff_t(bytes.size()));
        } else if (command == "key") {
            const int key = args.size() == 2 ? keyNumber(args[0]) : -1;
            if (key < 0 || (args[1] != "down" && args[1] != "up"))
                return fail(where + "key takes a key name or number 0-39 and down or up");
            board->setKey(Machine::Key(key), args[1] == "down");
        } else {
            return fail(where + "unknown command " + command);
        }
    }
    if (script->bad())
        return fail("cannot read the script");
    if (board->rxDropped != 0)
        std::fprintf(stderr, "machine: %" PRIu64 " MIDI input bytes dropped (queue full)\n", board->rxDropped);
    if (board->midiOutDropped != 0)
        std::fprintf(stderr, "machine: %" PRIu64 " MIDI output bytes dropped\n", board->midiOutDropped);
    return 0;
}
