// The probe rings.
#include "probe_rings.h"

namespace do909::flow {

void ProbeRings::allocate()
{
    if (allocated())
        return;
    // Filled through a local first, so a failed allocation leaves the members as they were.
    auto fresh = std::make_unique<std::atomic<float>[]> (size_t (kRows) * kSize);
    for (size_t i = 0; i < size_t (kRows) * kSize; ++i)
        fresh[i].store (0.0f, std::memory_order_relaxed);
    storage = std::move (fresh);
    // Published last: whoever loads this pointer with acquire also sees the zeros stored above.
    rows.store (storage.get(), std::memory_order_release);
}

void ProbeRings::write (const float* probe0, const float* probe1, float triggerWord, int m)
{
    auto* r = rows.load (std::memory_order_acquire);
    if (r == nullptr || m <= 0)
        return;
    const uint32_t p = pos.load (std::memory_order_relaxed);
    const float* sources[2] = { probe0, probe1 };
    for (int row = 0; row < 2; ++row)
    {
        auto* ring = r + size_t (row) * kSize;
        // kSize is a power of two, so it divides 2^32 and the slot sequence stays unbroken when
        // the position overflows.
        for (int i = 0; i < m; ++i)
            ring[(p + uint32_t (i)) % kSize].store (sources[row] != nullptr ? sources[row][i] : 0.0f,
                                                    std::memory_order_relaxed);
    }
    auto* ring = r + 2 * size_t (kSize);
    for (int i = 0; i < m; ++i)
        ring[(p + uint32_t (i)) % kSize].store (triggerWord, std::memory_order_relaxed);
    pos.store (p + uint32_t (m), std::memory_order_release);
}

void ProbeRings::read (int row, float* destination, int count, uint32_t end) const
{
    auto* r = rows.load (std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        destination[i] = 0.0f;
    if (r == nullptr || row < 0 || row >= kRows)
        return;
    const auto* ring = r + size_t (row) * kSize;
    // The unsigned subtraction may wrap: with end 10 and count 16 the first slot is 131066, still
    // zero on the first lap. A count above kSize would repeat slots.
    for (int i = 0; i < count; ++i)
        destination[i] = ring[(end - uint32_t (count) + uint32_t (i)) % kSize].load (std::memory_order_relaxed);
}

// For example, register9 0x06 gives 3 (bd and sd) and register10 0x04 adds 128 for hh, so the word
// is 131. The largest word, 1023, is exact in a float.
float ProbeRings::triggerWord (uint8_t register9, uint8_t register10)
{
    int word = (register9 >> 1) & 0x1F;           // bd, sd, lt, mt, ht from bits 1 to 5
    if (register10 & 0x02) word |= 1 << 5;        // rs
    if (register10 & 0x40) word |= 1 << 6;        // hc
    if (register10 & 0x04) word |= 1 << 7;        // hh
    if (register10 & 0x10) word |= 1 << 8;        // cr
    if (register10 & 0x20) word |= 1 << 9;        // rd
    return float (word);
}

} // namespace do909::flow
