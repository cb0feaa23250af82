#pragma once

#include "foundation/values/xn_image_header.h"
#include "viewer/image/image_level.h"
#include "viewer/image/pyramid_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class InputStream;

// A pyramid's description as read from its header file (".IMH") or info file (".IMI"), ready
// for CPyramidImage::SetUpFromHeader.
struct PyramidHeader {
    PyramidHeaderRecord record;
    std::vector<PyramidLevelRecord> levels;
    // Absent when the tiles carry no GUID (always for an info file).
    std::optional<XnGuid> guid;
    // The header's property set; absent for an info file.
    std::optional<XnImageHeader> properties;
};

// The largest header file read: a longer one is not a header.
inline constexpr std::uint32_t kMaxHeaderFileBytes = 16u << 20;

// Reads an ".IMI" info file: uint32 level count, uint16 tile width, uint16 tile height, then
// one 16-byte record per level (uint32 width, uint32 height, uint16 columns, uint16 rows, 4
// bytes not read), little-endian; bytes after the last record are not read. Nullopt for a
// level count above CPyramidImage::kMaxLevels (checked before anything is allocated). A short
// read throws ss_exception with the stream's error, or 25.
std::optional<PyramidHeader> ReadInfoFile(InputStream& in);

// Reads an ".IMH" header file: copies it into memory (at most kMaxHeaderFileBytes), loads the
// image header from the copy and reads its GUID, level count, tile size and each level's size
// and grid. Nullopt when the data is empty or longer than the bound, does not load, is not a
// valid header, claims more than CPyramidImage::kMaxLevels levels, or holds negative sizes,
// with why in `refusal` when given ("empty header file", "tile size 0"; none for bytes that are
// no header or for too many levels). A failed read of `in` throws ss_exception.
std::optional<PyramidHeader> ReadHeaderFile(InputStream& in, std::string* refusal = nullptr);
