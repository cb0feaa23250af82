#pragma once

#include "foundation/values/header_fault.h"
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"

#include <cstdint>

class InputStream;
class ss_exception;

// Magics of the property set in a header body: uncompressed ("MH0") and gzip-compressed
// ("MH1").
constexpr uint32_t kImageHeaderMagic = 0x19642600;
constexpr uint32_t kCompressedImageHeaderMagic = 0x19701027;

// The image header of a tiled image: a property set (ids in ImageHeaderId) read from header
// data: "KRbi", then "MH0\n" and a property set, or "MH1\n" and a gzip stream of one. One
// thread at a time.
class XnImageHeader : public XnPropertySet {
public:
    XnImageHeader() = default;
    ~XnImageHeader() override = default;

    // Reads header data from `stream`. Never throws. A short or unknown head: false, the set
    // untouched. Otherwise the set is cleared first; an unreadable compressed body: false with
    // an empty set; a truncated or malformed body, or one whose (decompressed) size passes
    // 16 MiB: false with the records read before the fault. With "MH1" the stream is closed at the end (the
    // gzip reader closes its inner stream). `why`, when given, is set to what was wrong with
    // the bytes (HeaderFault::None when the stream itself failed, which its error tells).
    bool load(InputStream& stream, HeaderRefusal* why = nullptr);

    // True when the location, GUID, tile size and image size are present, the tile size reads
    // as a non-zero number, the level count reads and is at most ImageHeaderId::kMaxLevels,
    // and every level below it has both its size and its grid.
    bool is_valid() const;
    // The first of is_valid's requirements that the header fails; None when it is valid.
    HeaderRefusal validity() const;

    // Getters convert a copy of the stored value; false when the id is absent or does not
    // convert (or the level is beyond ImageHeaderId::kMaxLevels).
    bool get_guid(XnGuid& guid) const;
    bool get_level_count(uint32_t& count) const;
    bool get_level_size(uint32_t level, int32_t& width, int32_t& height) const;
    bool get_level_grid(uint32_t level, int32_t& columns, int32_t& rows) const;
    // The same number for both: tiles are square.
    bool get_tile_size(uint32_t& width, uint32_t& height) const;
    // False when absent or not convertible.
    bool get_tiles_without_guid() const;
    // 100 when absent or not convertible.
    uint32_t get_value_22() const;
};

// What `failure`, thrown while a header's property set was read, says of the header's bytes;
// `header_bytes` is how many bytes of the header (inflated, for "MH1") came before it. A
// failure of the stream itself (time-out, reset...) is no fault of the bytes: None.
HeaderRefusal header_refusal_of(ss_exception const& failure, uint64_t header_bytes);
