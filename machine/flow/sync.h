// Host sync of the TR-909 processor: the sync clock, which turns the host's play head into
// MIDI Start, Stop, Song Position Pointer, Continue and clocks for the CPU, and the sync key
// sequence, which plays Shift and Tape Sync on the key matrix until the sequencer's sync
// mode is the one wanted.
//
// Both run on the audio thread once per block that has samples (a block of 0 samples
// changes no sync state); nothing allocates. Positions are counted in MIDI clocks, 24 to a
// quarter note.
#pragma once

#include <cstdint>

namespace do909::flow {

// What the host's play head says at the start of a block.
struct HostPosition
{
    bool playing = false;
    bool hasPpq = false;    // the host reported a quarter-note position
    double ppq = 0;         // quarter notes from the song's start; negative in a count-in
    double bpm = 120;       // 0, negative or not finite counts as 120
};

// One sync message at a sample offset of the block: up to four bytes.
struct SyncEvent
{
    int offset = 0;
    int size = 0;
    uint8_t bytes[4] {};
};

class SyncClock
{
public:
    // A jump of the host's position by more than this many clocks from where the last block
    // ended counts as a relocation: the position is sent again.
    static constexpr double kJumpClocks = 1.0;
    // The CPU's MIDI input takes one byte every 1280 CPU states, 3125 a second: no block
    // sends more clocks than the wire carries in its time.
    static constexpr double kWireBytesPerSecond = 3125.0;

    // Plans the sync events of one block of n >= 1 samples at `rate`. `synced`: the host
    // drives the sequencer (playing, "sync" on, program present, sequencer in MIDI mode).
    // When it is not, a Stop goes out if the host drove it in the last block.
    void plan (const HostPosition& host, bool synced, int n, double rate);

    // The planned events, in order: Stop, Start or Song Position Pointer with Continue,
    // then the clocks, each at its offset (0 to n-1, never decreasing).
    int count() const { return heads + clocks; }
    SyncEvent event (int i) const;

    // Sync state kept between blocks.
    bool syncPlaying = false;   // the host drove the sequencer in the last block
    double lastClock = 0;       // the number of the last clock sent
    double expected = 0;        // the position (in clocks) at which the next block starts

private:
    SyncEvent head[2];
    int heads = 0;
    int clocks = 0;
    double firstClock = 0;      // the number of the first clock of this block
    double start = 0;           // this block's start, in clocks
    double perSample = 0;       // clocks per sample
    int length = 0;
};

// The key sequence that brings the sequencer's sync mode to MIDI ("sync" on) or INT, while
// the program ROM is present and the sequencer stopped: Shift down, Tape Sync down 40 ms
// later, Tape Sync up after 60 ms more, Shift up after 40 ms, then 150 ms before the mode
// is tested again.
class SyncKeys
{
public:
    static constexpr int kShift = 16;
    static constexpr int kTapeSync = 33;

    struct Press
    {
        int key = -1;
        bool down = false;
    };

    // Once per block of n >= 1 samples. True when a key is to be pressed or released before
    // the CPU runs for this block, with it in `press`.
    bool step (bool hasProgram, int wanted, int mode, bool running, int n, double rate, Press& press);

    int countdown = 0;    // samples until the next step
    int stepIndex = 0;
};

// The panel keys the editor queued, replayed onto the key matrix at the starts of blocks,
// in order. A key changed within the last 40 ms (the sync sequence's shortest hold) waits,
// and the events behind it with it, so that a press and its release that come in one block
// are both seen by the program's key scan. Holds up to kCapacity events.
class KeyReplay
{
public:
    static constexpr int kCapacity = 256;
    static constexpr int kKeys = 40;

    struct Event
    {
        uint8_t key = 0;
        bool down = false;
    };

    // False, keeping nothing, when full.
    bool push (Event e);
    int size() const { return count; }
    int room() const { return kCapacity - count; }
    void clear() { head = count = 0; }

    // At the start of a block of n >= 1 samples: hands every event that is due to
    // setKey (key, down), in order; then counts the block's samples.
    template <typename SetKey>
    void replay (int n, double rate, SetKey&& setKey)
    {
        const int64_t hold = int64_t (rate / 1000.0 * 40.0);
        while (count > 0)
        {
            const Event e = ring[head];
            if (e.key < kKeys)
            {
                if (e.down != held[e.key] && now - changedAt[e.key] < hold)
                    break;
                if (e.down != held[e.key])
                {
                    held[e.key] = e.down;
                    changedAt[e.key] = now;
                }
                setKey (int (e.key), e.down);
            }
            head = (head + 1) % kCapacity;
            --count;
        }
        now += n;
    }

private:
    Event ring[kCapacity] {};
    int head = 0, count = 0;
    bool held[kKeys] {};
    int64_t changedAt[kKeys] = {};
    int64_t now = int64_t (1) << 40;
};

} // namespace do909::flow
