#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

/** A short text handed from one thread to another without a lock: the writer never waits, and
    a reader that catches a write half done is told so and tries again later. One writer at a
    time; the audio thread may be either side.
*/
template <size_t capacity>
class SeqLockedText
{
public:
    /** Writes the text, cut to the capacity; answers the new version (never 0). */
    uint32_t write (std::string_view text) noexcept
    {
        const auto length = text.size() < capacity ? text.size() : capacity;
        const auto start = sequence.load (std::memory_order_relaxed);
        sequence.store (start + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        for (size_t i = 0; i < length; ++i)
            bytes[i].store (text[i], std::memory_order_relaxed);

        size.store (length, std::memory_order_relaxed);
        sequence.store (start + 2, std::memory_order_release);
        return (start + 2) / 2;
    }

    /** Copies the text out; false while a write is under way (nothing is copied then). */
    bool read (std::array<char, capacity>& out, size_t& length, uint32_t& version) const noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1) != 0)
            return false;

        length = size.load (std::memory_order_relaxed);

        for (size_t i = 0; i < length; ++i)
            out[i] = bytes[i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) != before)
            return false;

        version = before / 2;
        return true;
    }

    /** The version of the last finished write; 0 before the first. */
    uint32_t getVersion() const noexcept { return sequence.load (std::memory_order_acquire) / 2; }

private:
    std::array<std::atomic<char>, capacity> bytes {};
    std::atomic<size_t> size { 0 };
    std::atomic<uint32_t> sequence { 0 };
};
