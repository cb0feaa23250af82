/*
 * Reduces a block of gray samples or 24-bit colours to a small palette plus one index per sample,
 * and packs those indexes into bit streams. Both quantisers use every distinct value directly when
 * they all fit. Otherwise they split ranges (gray) or boxes (colour) at the mean for a fixed
 * number of rounds, take each part's mean as a palette entry, sort the palette and map each sample
 * to its nearest entry. gather_gray and gather_color recompute the statistics of every part before
 * each round of splits and once more after the last.
 */
#include "foundation/codecs/block_quantiser.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace codecs {

namespace {

// Bounds are inclusive; a range with low above high, such as { 1, 0 }, holds no value.
struct GrayRange {
    int low;
    int high;
};

// smallest starts at 256 and largest at -1, so the first sample sets both.
struct GrayStats {
    std::uint32_t sum;
    std::uint32_t count;
    int smallest;
    int largest;
};

// Assigns every sample to the first range that holds it and gathers the ranges' statistics.
void gather_gray(std::uint8_t const* samples, std::uint32_t count, GrayRange const* ranges,
    std::uint32_t range_count, GrayStats* stats)
{
    for (std::uint32_t r = 0; r < range_count; ++r)
        stats[r] = { 0, 0, 256, -1 };
    for (std::uint32_t i = 0; i < count; ++i) {
        int const v = samples[i];
        for (std::uint32_t r = 0; r < range_count; ++r) {
            // Ranges are tried in order and the first match wins; a sample that lies in no range
            // is left out of every statistic.
            if (v >= ranges[r].low && v <= ranges[r].high) {
                GrayStats& s = stats[r];
                s.sum += static_cast<std::uint32_t>(v);
                ++s.count;
                s.smallest = std::min(s.smallest, v);
                s.largest = std::max(s.largest, v);
                break;
            }
        }
    }
}

int mean_of(GrayStats const& s)
{
    // An empty part gets level 0, and the division truncates: a sum of 7 over 2 samples gives 3.
    return s.count ? static_cast<int>(s.sum / s.count) : 0;
}

struct ColorBox {
    int low[3];
    int high[3];
};

struct ColorStats {
    std::uint32_t sum[3];
    std::uint32_t count;
    int smallest[3];
    int largest[3];
};

void gather_color(
    std::uint8_t const* colours, ColorBox const* boxes, std::uint32_t box_count, ColorStats* stats)
{
    for (std::uint32_t b = 0; b < box_count; ++b)
        stats[b] = { { 0, 0, 0 }, 0, { 256, 256, 256 }, { -1, -1, -1 } };
    for (std::uint32_t i = 0; i < kMaxBlockSamples; ++i) {
        std::uint8_t const* px = colours + 3 * i;
        // A pixel that lies in no box is counted in box 0, unlike gather_gray, so every pixel is
        // counted somewhere.
        std::uint32_t chosen = 0;
        for (std::uint32_t b = 0; b < box_count; ++b) {
            ColorBox const& box = boxes[b];
            bool inside = true;
            for (int ch = 0; ch < 3; ++ch)
                inside = inside && px[ch] >= box.low[ch] && px[ch] <= box.high[ch];
            if (inside) {
                chosen = b;
                break;
            }
        }
        ColorStats& s = stats[chosen];
        ++s.count;
        for (int ch = 0; ch < 3; ++ch) {
            s.sum[ch] += px[ch];
            s.smallest[ch] = std::min<int>(s.smallest[ch], px[ch]);
            s.largest[ch] = std::max<int>(s.largest[ch], px[ch]);
        }
    }
}

std::uint32_t colour_number(std::uint8_t const* px)
{
    // Puts channel 0 in the low byte and channel 2 in the high byte, so sorting these numbers
    // orders colours by channel 2 first.
    return px[0] | (static_cast<std::uint32_t>(px[1]) << 8) | (static_cast<std::uint32_t>(px[2]) << 16);
}

} // namespace

void quantise_gray_block(std::uint8_t const* samples, std::uint32_t count, std::uint32_t bits,
    std::uint8_t* levels, std::uint8_t* indexes)
{
    std::uint32_t const level_count = 1u << bits;
    std::array<bool, 256> present {};
    for (std::uint32_t i = 0; i < count; ++i)
        present[samples[i]] = true;
    std::uint32_t distinct = 0;
    for (bool p : present)
        distinct += p ? 1 : 0;

    std::fill(levels, levels + level_count, std::uint8_t { 0 });
    // When the distinct values fit, they become the levels directly in ascending order, and any
    // unused levels at the end stay 0.
    if (distinct <= level_count) {
        std::uint32_t n = 0;
        for (int v = 0; v < 256; ++v) {
            if (present[static_cast<std::size_t>(v)]) levels[n++] = static_cast<std::uint8_t>(v);
        }
    } else {
        std::array<GrayRange, 16> ranges {};
        std::array<GrayStats, 16> stats {};
        ranges[0] = { 0, 255 };
        std::uint32_t range_count = 1;
        // Each round splits every range in two, so after `bits` rounds there are 2^bits ranges.
        // The old range is narrowed to smallest..mean and the new one takes mean + 1..largest:
        // samples 10, 20 and 90 have mean 40, so 10 and 20 stay and 90 moves.
        for (std::uint32_t round = 0; round < bits; ++round) {
            gather_gray(samples, count, ranges.data(), range_count, stats.data());
            std::uint32_t const before = range_count;
            for (std::uint32_t r = 0; r < before; ++r) {
                GrayStats const& s = stats[r];
                GrayRange& old_range = ranges[r];
                GrayRange& new_range = ranges[range_count++];
                if (s.count == 0) {
                    new_range = { 1, 0 }; // nothing to cut: the new range holds nothing
                    continue;
                }
                int const mean = mean_of(s);
                old_range = { s.smallest, mean };
                new_range = { mean + 1, s.largest };
            }
        }
        // The statistics are gathered again after the last split. Sorting the levels makes an
        // index tie pick the lower level.
        gather_gray(samples, count, ranges.data(), range_count, stats.data());
        for (std::uint32_t r = 0; r < range_count; ++r)
            levels[r] = static_cast<std::uint8_t>(mean_of(stats[r]));
        std::sort(levels, levels + level_count);
    }

    // With a single level, every sample maps to index 0.
    if (bits == 0) {
        std::fill(indexes, indexes + count, std::uint8_t { 0 });
        return;
    }
    // Nearest level per value, first level on a tie; computed once per value present.
    std::array<std::uint8_t, 256> nearest {};
    for (int v = 0; v < 256; ++v) {
        if (!present[static_cast<std::size_t>(v)]) continue;
        int best = 0;
        // Starts above any real distance, so level 0 always wins the first comparison.
        int best_distance = 1 << 30;
        for (std::uint32_t l = 0; l < level_count; ++l) {
            int const distance = std::abs(v - levels[l]);
            if (distance < best_distance) {
                best_distance = distance;
                best = static_cast<int>(l);
            }
        }
        nearest[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        indexes[i] = nearest[samples[i]];
}

void quantise_color_block(std::uint8_t const* colours, std::uint8_t* palette, std::uint8_t* indexes)
{
    std::memset(palette, 0, 3 * kColorPaletteEntries);

    // Distinct colours, up to one more than the palette holds.
    std::array<std::uint32_t, kColorPaletteEntries + 1> distinct {};
    std::uint32_t distinct_count = 0;
    // The scan stops once it holds one colour more than the palette can, which is enough to show
    // that the block must be split.
    for (std::uint32_t i = 0; i < kMaxBlockSamples && distinct_count <= kColorPaletteEntries; ++i) {
        std::uint32_t const number = colour_number(colours + 3 * i);
        if (std::find(distinct.begin(), distinct.begin() + distinct_count, number)
            == distinct.begin() + distinct_count)
            distinct[distinct_count++] = number;
    }

    std::uint32_t entries = kColorPaletteEntries;
    std::array<std::uint32_t, kColorPaletteEntries> numbers {};
    // When there are few enough colours, each one becomes an exact entry, and entries drops below
    // the palette size.
    if (distinct_count <= kColorPaletteEntries) {
        entries = distinct_count;
        std::copy(distinct.begin(), distinct.begin() + distinct_count, numbers.begin());
    } else {
        std::array<ColorBox, kColorPaletteEntries> boxes {};
        std::array<ColorStats, kColorPaletteEntries> stats {};
        boxes[0] = { { 0, 0, 0 }, { 255, 255, 255 } };
        std::uint32_t box_count = 1;
        // Four rounds double the box count each time: 1, 2, 4, 8, 16.
        for (int round = 0; round < 4; ++round) {
            gather_color(colours, boxes.data(), box_count, stats.data());
            std::uint32_t const before = box_count;
            for (std::uint32_t b = 0; b < before; ++b) {
                ColorStats const& s = stats[b];
                ColorBox& old_box = boxes[b];
                ColorBox& new_box = boxes[box_count++];
                if (s.count == 0) {
                    new_box = { { 1, 1, 1 }, { 0, 0, 0 } }; // nothing to cut: the new box holds nothing
                    continue;
                }
                // The box is first shrunk to the colours it actually holds, then cut across its
                // widest channel.
                for (int ch = 0; ch < 3; ++ch) {
                    old_box.low[ch] = s.smallest[ch];
                    old_box.high[ch] = s.largest[ch];
                }
                int const blue = old_box.high[0] - old_box.low[0];
                int const green = old_box.high[1] - old_box.low[1];
                int const red = old_box.high[2] - old_box.low[2];
                int channel;
                // On equal widths channel 1 beats 0 and 2, and 0 beats 2: widths 50, 50, 30 give
                // channel 1, and widths 60, 20, 60 give channel 0.
                if (green >= red)
                    channel = blue > green ? 0 : 1;
                else
                    channel = blue >= red ? 0 : 2;
                // The cut is at the mean on that channel: the old box keeps values up to the mean
                // and the new box takes the ones above it.
                int const mean = static_cast<int>(s.sum[channel] / s.count);
                new_box = old_box;
                old_box.high[channel] = mean;
                new_box.low[channel] = mean + 1;
            }
        }
        gather_color(colours, boxes.data(), box_count, stats.data());
        for (std::uint32_t b = 0; b < box_count; ++b) {
            ColorStats const& s = stats[b];
            std::uint32_t number = 0;
            if (s.count) {
                for (int ch = 0; ch < 3; ++ch)
                    number |= (s.sum[ch] / s.count) << (8 * ch);
            }
            numbers[b] = number;
        }
    }
    // Sorting the packed numbers orders the entries by channel 2, then 1, then 0, and this order
    // fixes the index each colour maps to.
    std::sort(numbers.begin(), numbers.begin() + entries);
    for (std::uint32_t e = 0; e < entries; ++e) {
        palette[3 * e] = static_cast<std::uint8_t>(numbers[e]);
        palette[3 * e + 1] = static_cast<std::uint8_t>(numbers[e] >> 8);
        palette[3 * e + 2] = static_cast<std::uint8_t>(numbers[e] >> 16);
    }

    for (std::uint32_t i = 0; i < kMaxBlockSamples; ++i) {
        std::uint8_t const* px = colours + 3 * i;
        std::uint32_t best = 0;
        // Uses the squared distance over the three channels; the first entry wins a tie.
        int best_distance = 1 << 30;
        for (std::uint32_t e = 0; e < entries; ++e) {
            std::uint8_t const* entry = palette + 3 * e;
            int distance = 0;
            for (int ch = 0; ch < 3; ++ch) {
                int const d = px[ch] - entry[ch];
                distance += d * d;
            }
            if (distance < best_distance) {
                best_distance = distance;
                best = e;
            }
        }
        indexes[i] = static_cast<std::uint8_t>(best);
    }
}

bool is_valid_gray_record(std::uint32_t bits, std::uint32_t block)
{
    return bits <= kMaxGrayBits && (block == 4 || block == 8 || block == 16);
}

std::size_t gray_record_size(std::uint32_t bits, std::uint32_t block)
{
    // The index bits for every pixel plus one byte per level, in bytes: bits 2 and block 4 give
    // (32 + 32) / 8 = 8.
    return (static_cast<std::size_t>(bits) * block * block + 8 * (std::size_t { 1 } << bits)) / 8;
}

void pack_lsb_indexes(std::uint8_t const* indexes, std::uint32_t count, std::uint32_t bits, std::uint8_t* out)
{
    // Writes the low bits first: with bits 3, indexes 5 and 2 give a first byte of 21.
    std::uint32_t const mask = (1u << bits) - 1;
    std::uint32_t accumulator = 0;
    std::uint32_t filled = 0;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        accumulator |= (indexes[i] & mask) << filled;
        filled += bits;
        while (filled >= 8) {
            out[at++] = static_cast<std::uint8_t>(accumulator);
            accumulator >>= 8;
            filled -= 8;
        }
    }
    // A partly filled last byte is written with its high bits zero.
    if (filled) out[at] = static_cast<std::uint8_t>(accumulator);
}

void unpack_lsb_indexes(
    std::uint8_t const* packed, std::uint32_t count, std::uint32_t bits, std::uint8_t* indexes)
{
    std::uint32_t const mask = (1u << bits) - 1;
    std::uint32_t accumulator = 0;
    std::uint32_t available = 0;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // One byte of refill is enough while bits is 8 or less: with bits 3, the first byte serves
        // two indexes, and the third index takes the top two bits of byte 0 and the low bit of
        // byte 1.
        if (available < bits) {
            accumulator |= static_cast<std::uint32_t>(packed[at++]) << available;
            available += 8;
        }
        indexes[i] = static_cast<std::uint8_t>(accumulator & mask);
        accumulator >>= bits;
        available -= bits;
    }
}

} // namespace codecs
