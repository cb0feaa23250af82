#pragma once

#include <array>
#include <cstdint>

// The type tag of a typed value; 16 bits in the serialised form. Values are fixed: they are
// stored in image headers.
enum XnValueType : uint32_t {
    vt_empty = 0,
    vt_wstring = 1,
    vt_uint8 = 2,
    vt_uint16 = 3,
    vt_uint32 = 4,
    vt_uint64 = 5,
    vt_int8 = 6,
    vt_int16 = 7,
    vt_int32 = 8,
    vt_int64 = 9,
    vt_bool = 10,
    vt_int = 11, // an int32, handled exactly like vt_int32
    vt_pair = 12,
    vt_size = 13, // width and height, or columns and rows
    vt_rect = 14,
    vt_float = 15,
    vt_double = 16,
    vt_double_exact = 17, // a double whose text form is its bit pattern
    vt_guid = 18,
    vt_qword = 19, // opaque 64 bits
    vt_bstr = 20,
    vt_bytes = 21,
};

constexpr uint32_t kXnValueTypeLast = vt_bytes;

// A GUID in its in-memory form: the 32-bit, 16-bit and 16-bit fields little-endian, then
// 8 bytes. Tiles and serialised values carry it in this form.
using XnGuid = std::array<uint8_t, 16>;
