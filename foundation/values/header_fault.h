#pragma once

#include <cstdint>

// What is wrong with header data that is refused, so that a host can say which property (or
// which part of the bytes) is at fault. The numbers are fixed: they travel in error codes.
enum class HeaderFault : std::uint8_t {
    None = 0,
    NotHeader = 1, // the data does not begin "KRbi" and "MH0\n" or "MH1\n"
    Cut = 2, // the data ends inside a record
    BadBody = 3, // a compressed body that does not inflate, or a property set of another magic
    UnknownValueType = 4, // a value of a type no header holds
    LengthPastEnd = 5, // a text or byte length longer than the whole header
    NoEndMarker = 6, // the records stop where the end marker should follow
    TooLarge = 7, // more bytes, or more inflated bytes, than a header may have
    NoLocation = 8,
    NoGuid = 9,
    NoTileSize = 10, // absent, or not a number
    TileSizeZero = 11,
    NoImageSize = 12,
    NoLevelCount = 13, // absent, or not a number
    TooManyLevels = 14, // more than ImageHeaderId::kMaxLevels
    NoLevels = 15, // a level count of 0
    LevelWithoutSize = 16, // detail: the level
    LevelWithoutGrid = 17, // detail: the level
};

// A fault with its detail: the level (LevelWithoutSize, LevelWithoutGrid), the value type
// (UnknownValueType), the length (LengthPastEnd) or the level count (TooManyLevels); else 0.
struct HeaderRefusal {
    HeaderFault fault { HeaderFault::None };
    std::uint32_t detail { 0 };
};
