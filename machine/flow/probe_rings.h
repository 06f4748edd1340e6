// The probe rings: three rings of 131072 samples at the voicing board's inner rate, ring 0
// and 1 the two probes' node voltages, ring 2 the trigger word (bit v set while voice v's
// trigger line is high). The audio thread alone writes them; the editor reads them while
// blocks run.
//
// Every slot, the write position and the inner rate are atomics: the writer stores the
// samples, then publishes the new position (release); a reader loads the position
// (acquire) and then the samples that end there. The rings are allocated once, on the
// message thread (`allocate`), and kept until the rings are destroyed; before that a read
// gives zeros and the writer writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace do909::flow {

class ProbeRings
{
public:
    static constexpr int kRows = 3;
    static constexpr uint32_t kSize = 131072;

    // Message thread: allocates the three rings of zeros, once; may throw std::bad_alloc and
    // then leaves the rings unallocated.
    void allocate();
    bool allocated() const { return rows.load (std::memory_order_acquire) != nullptr; }

    // Audio thread: writes m samples of rows 0 and 1 (zeros where a source is null) and m
    // copies of the trigger word into row 2 at the current position, then advances it by m.
    void write (const float* probe0, const float* probe1, float triggerWord, int m);

    // Any thread: the free-running write position.
    uint32_t position() const { return pos.load (std::memory_order_acquire); }

    // Any thread: the `count` samples of `row` that end just before `end`; zeros before the
    // rings are allocated and for a row outside 0 to 2.
    void read (int row, float* destination, int count, uint32_t end) const;

    // The rate of the ring samples, published by the audio side when the board is prepared.
    void setRate (double hz) { rate.store (hz, std::memory_order_release); }
    double sampleRate() const { return rate.load (std::memory_order_acquire); }

    // The trigger word of the voicing board's trigger registers 9 and 10.
    static float triggerWord (uint8_t register9, uint8_t register10);

private:
    std::unique_ptr<std::atomic<float>[]> storage;
    std::atomic<std::atomic<float>*> rows { nullptr };
    std::atomic<uint32_t> pos { 0 };
    std::atomic<double> rate { 96000.0 };
};

} // namespace do909::flow
