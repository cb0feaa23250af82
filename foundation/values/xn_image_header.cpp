/*
 * Loads and checks the image header of a tiled image. load reads an 8-byte head, then picks either
 * the plain body or a gzip-inflated one. It wraps that body in a BoundedInputStream and lets the
 * inherited property-set reader fill the set. An ss_exception thrown on the way becomes a
 * HeaderRefusal through header_refusal_of, unless the body bound itself was passed. validity
 * checks the required ids in a fixed order and reports the first that fails, and the typed getters
 * look an id up and convert a copy of its value.
 */
#include "foundation/values/xn_image_header.h"

#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/input_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A header is a few kilobytes; its body, compressed or not, may not pass this.
constexpr uint64_t kMaxBodyBytes = uint64_t { 16 } << 20;

// Passes reads through to an inner stream and fails once more than kMaxBodyBytes came
// through, so that a small compressed body cannot inflate into gigabytes of values.
class BoundedInputStream final : public InputStream {
public:
    explicit BoundedInputStream(InputStream& inner)
        : m_inner(inner)
    { }

    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override
    {
        if (m_failed) return false;
        // This never goes below zero: the stream fails as soon as m_total passes the bound, so
        // while reads still work m_total is at most kMaxBodyBytes.
        uint64_t const left = kMaxBodyBytes - m_total;
        // One byte beyond the bound tells a body of exactly the bound from a longer one.
        uint32_t const asked = static_cast<uint32_t>(std::min<uint64_t>(size, left + 1));
        if (!m_inner.read(asked, buffer, got)) return false;
        m_total += *got;
        // Example: with 10 bytes left and 4096 asked, only 11 are requested; if all 11 come, the
        // total passes the bound by one and every later read fails.
        if (m_total > kMaxBodyBytes) {
            m_failed = true;
            return false;
        }
        return true;
    }
    void close() override { m_inner.close(); }
    bool is_open() const override { return m_inner.is_open(); }
    // Once the bound is passed, the error reads as Other; before that, it is the inner stream's.
    StreamError error() const override { return m_failed ? StreamError::Other : m_inner.error(); }
    bool check() override { return m_inner.check(); }
    bool failed() const { return m_failed; }
    uint64_t total() const { return m_total; }

private:
    InputStream& m_inner;
    uint64_t m_total { 0 };
    bool m_failed { false };
};

} // namespace

HeaderRefusal header_refusal_of(ss_exception const& failure, uint64_t header_bytes)
{
    uint32_t const code = failure.code();
    // The place where the reader failed decides first; a place without a verdict of its own falls
    // through to the checks on the code alone.
    switch (failure.place()) {
    case SsPlace::ValueType:
        return { HeaderFault::UnknownValueType, failure.value() };
    case SsPlace::Magic:
        return { HeaderFault::BadBody, 0 };
    case SsPlace::EndMarker:
        // Data that stops exactly where a record id would begin lacks only the end marker; other
        // failures there fall through.
        if (code == to_code(StreamError::ShortTransfer)) return { HeaderFault::NoEndMarker, 0 };
        break;
    case SsPlace::CountedData:
        // A length longer than all the header bytes that came is no cut: no header holds it.
        if (code == to_code(StreamError::ShortTransfer) && failure.value() > header_bytes)
            return { HeaderFault::LengthPastEnd, failure.value() };
        break;
    case SsPlace::Unknown:
        break;
    }
    // Any other short read is a cut body, such as a counted length of 10 with 4 bytes left after
    // 100 header bytes.
    if (code == to_code(StreamError::ShortTransfer)) return { HeaderFault::Cut, 0 };
    if (code == kSsMalformed || code == to_code(StreamError::BadGzipHeader)
        || code == to_code(StreamError::BadCompressedData))
        return { HeaderFault::BadBody, 0 };
    // Other codes are failures of the stream, not of the bytes, so the fault stays None.
    return {};
}

bool XnImageHeader::load(InputStream& stream, HeaderRefusal* why)
{
    HeaderRefusal ignored;
    // When `why` is null, `refusal` refers to a local, so the code below can always write through
    // it.
    HeaderRefusal& refusal = why ? *why : ignored;
    refusal = {};
    // Outside the try block: the catch asks them how far the body came.
    ImhGzipInputStream inflated;
    std::optional<BoundedInputStream> body;
    try {
        uint8_t head[8];
        uint32_t got = 0;
        // When the head itself cannot be read, the fault stays None and the stream's own error
        // tells why.
        if (!stream.read(sizeof head, head, &got)) return false;
        // From here until the head is accepted, each early return is a head that does not belong
        // to a header.
        refusal.fault = HeaderFault::NotHeader;
        if (got != sizeof head) return false;
        if (std::memcmp(head, "KRbi", 4) != 0) return false;
        bool const plain = std::memcmp(head + 4, "MH0\n", 4) == 0;
        bool const compressed = std::memcmp(head + 4, "MH1\n", 4) == 0;
        if (!plain && !compressed) return false;
        refusal.fault = HeaderFault::None;
        // The set is cleared only once the head is known, so a stream that is no header leaves the
        // set as it was.
        clear();
        if (plain) {
            body.emplace(stream);
            StreamReader reader(*body);
            read(reader, kImageHeaderMagic);
            return true;
        }
        // A gzip body that cannot be opened leaves the set empty; only a bad or short gzip header
        // counts against the bytes, and other errors belong to the stream.
        if (!inflated.open(stream)) {
            if (inflated.error() == StreamError::BadGzipHeader
                || inflated.error() == StreamError::ShortTransfer)
                refusal.fault = HeaderFault::BadBody;
            return false;
        }
        body.emplace(inflated);
        StreamReader reader(*body);
        read(reader, kCompressedImageHeaderMagic);
        return true;
    } catch (ss_exception const& e) {
        // A short or malformed body: the records read so far stay.
        if (body && body->failed())
            refusal = { HeaderFault::TooLarge, 0 };
        else
            refusal = header_refusal_of(e, body ? body->total() : 0);
        return false;
    } catch (...) {
        // An exhausted resource.
        return false;
    }
}

bool XnImageHeader::is_valid() const
{
    return validity().fault == HeaderFault::None;
}

HeaderRefusal XnImageHeader::validity() const
{
    // The checks run in this order, so a header missing both the location and the GUID reports
    // NoLocation.
    if (!contains(ImageHeaderId::kLocation)) return { HeaderFault::NoLocation, 0 };
    if (!contains(ImageHeaderId::kGuid)) return { HeaderFault::NoGuid, 0 };
    if (!contains(ImageHeaderId::kTileSize)) return { HeaderFault::NoTileSize, 0 };
    if (!contains(ImageHeaderId::kImageSize)) return { HeaderFault::NoImageSize, 0 };
    // Callers divide by the tile size.
    uint32_t tile_width = 0;
    uint32_t tile_height = 0;
    // A tile size that is present but does not convert to a number also reports NoTileSize.
    if (!get_tile_size(tile_width, tile_height)) return { HeaderFault::NoTileSize, 0 };
    // Only the width is checked, since get_tile_size gives the same number for both sides.
    if (tile_width == 0) return { HeaderFault::TileSizeZero, 0 };
    uint32_t levels = 0;
    if (!get_level_count(levels)) return { HeaderFault::NoLevelCount, 0 };
    // A count of exactly 0x400 passes: its last size id, 0x800007FF, still falls below the first
    // grid id.
    if (levels > ImageHeaderId::kMaxLevels) return { HeaderFault::TooManyLevels, levels };
    // Example: a level count of 3 needs ids 0x80000400 to 0x80000402 and 0x80000800 to 0x80000802;
    // only their presence is checked, not whether they convert.
    for (uint32_t level = 0; level < levels; ++level) {
        if (!contains(ImageHeaderId::level_size(level))) return { HeaderFault::LevelWithoutSize, level };
        if (!contains(ImageHeaderId::level_grid(level))) return { HeaderFault::LevelWithoutGrid, level };
    }
    return {};
}

bool XnImageHeader::get_guid(XnGuid& guid) const
{
    auto const entry = find(ImageHeaderId::kGuid);
    return entry != end() && entry->second.get_guid(guid);
}

bool XnImageHeader::get_level_count(uint32_t& count) const
{
    auto const entry = find(ImageHeaderId::kLevelCount);
    return entry != end() && entry->second.get_uint32(count);
}

bool XnImageHeader::get_level_size(uint32_t level, int32_t& width, int32_t& height) const
{
    // Levels from 0x400 on would read the ids of grids or beyond, so they are refused before the
    // lookup.
    if (level >= ImageHeaderId::kMaxLevels) return false;
    auto const entry = find(ImageHeaderId::level_size(level));
    return entry != end() && entry->second.get_size(width, height);
}

bool XnImageHeader::get_level_grid(uint32_t level, int32_t& columns, int32_t& rows) const
{
    if (level >= ImageHeaderId::kMaxLevels) return false;
    auto const entry = find(ImageHeaderId::level_grid(level));
    return entry != end() && entry->second.get_size(columns, rows);
}

bool XnImageHeader::get_tile_size(uint32_t& width, uint32_t& height) const
{
    auto const entry = find(ImageHeaderId::kTileSize);
    uint32_t size = 0;
    if (entry == end() || !entry->second.get_uint32(size)) return false;
    width = height = size;
    return true;
}

bool XnImageHeader::get_tiles_without_guid() const
{
    auto const entry = find(ImageHeaderId::kTilesWithoutGuid);
    bool value = false;
    // True only when the value is present, converts to a bool and is true; the texts "true" and
    // "1" in any case convert too.
    return entry != end() && entry->second.get_bool(value) && value;
}

uint32_t XnImageHeader::get_value_22() const
{
    auto const entry = find(ImageHeaderId::kValue22);
    uint32_t value = 0;
    // A value that is present but does not convert also gives 100.
    if (entry == end() || !entry->second.get_uint32(value)) return 100;
    return value;
}
