#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// A fast scan over the plain content of JSON strings, shared by the request framer, the reader
// and the writer: all of them spend most of their time inside long strings (a file's text).
namespace zephrilon::JsonScan {

static_assert(std::endian::native == std::endian::little, "the word scan reads bytes in order");

namespace detail {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Eight bytes at a time: the high bit of each byte of the result is set where the byte equals
// `byte`. The lowest byte flagged is always a true match; bytes above it may be false alarms.
inline std::uint64_t equalBytes(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ones * byte);
    return (x - ones) & ~x & highs;
}

// The same for bytes below 0x20.
inline std::uint64_t controlBytes(std::uint64_t word) {
    return (word - ones * 0x20) & ~word & highs;
}

inline std::uint64_t stops(std::uint64_t word, bool stopAtControls) {
    return equalBytes(word, '"') | equalBytes(word, '\\') |
           (stopAtControls ? controlBytes(word) : 0);
}

}  // namespace detail

// The first byte in [from, to) that ends a run of plain string content: a double quote, a
// backslash, or, when `stopAtControls` is set, a control character (below 0x20). `to` when
// there is none.
inline const char* plainRunEnd(const char* from, const char* to, bool stopAtControls) {
    const char* position = from;
    for (; to - position >= 8; position += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, position, sizeof word);
        if (const std::uint64_t found = detail::stops(word, stopAtControls)) {
            // In a little-endian word the lowest flag is the first byte in memory.
            return position + std::countr_zero(found) / 8;
        }
    }
    // The last few bytes, padded with a letter that stops nothing.
    std::uint64_t word = detail::ones * 'a';
    std::memcpy(&word, position, to - position);
    if (const std::uint64_t found = detail::stops(word, stopAtControls)) {
        return position + std::countr_zero(found) / 8;
    }
    return to;
}

// Whether every byte in [from, to) is ASCII, eight at a time.
inline bool isAscii(const char* from, const char* to) {
    std::uint64_t bits = 0;
    for (; to - from >= 8; from += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, sizeof word);
        bits |= word;
    }
    for (; from < to; ++from) {
        bits |= static_cast<unsigned char>(*from);
    }
    return (bits & detail::highs) == 0;
}

}  // namespace zephrilon::JsonScan
