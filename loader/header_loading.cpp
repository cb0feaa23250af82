/*
 * Reads an image header while capping both the raw bytes taken from the source and, for a
 * compressed body, the bytes inflated from it. The eight-byte head chooses the plain or the gzip
 * path, and both end in XnImageHeader::read. An ss_exception from that read becomes a
 * HeaderRefusal, built from how far the limited stream got.
 */
#include "loader/header_loading.h"

#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/values/xn_image_header.h"
#include "loader/limited_input_stream.h"

#include <cstring>
#include <optional>

bool load_header_bounded(InputStream& in, XnImageHeader& header, std::uint64_t limit, HeaderRefusal* why)
{
    HeaderRefusal ignored;
    HeaderRefusal& refusal = why ? *why : ignored;
    // The reset comes first, so a false from a failed read of `in` itself leaves the fault None.
    refusal = {};
    LimitedInputStream raw(in, limit);
    // Outside the try block: the catch asks them how far the body came.
    ImhGzipInputStream body;
    std::optional<LimitedInputStream> inflated;
    try {
        std::uint8_t head[8];
        std::uint32_t got = 0;
        if (!raw.read(sizeof head, head, &got)) return false;
        // Set before the checks, so a short or wrong head keeps NotHeader on each early return
        // below.
        refusal.fault = HeaderFault::NotHeader;
        if (got != sizeof head) return false;
        if (std::memcmp(head, "KRbi", 4) != 0) return false;
        bool const plain = std::memcmp(head + 4, "MH0\n", 4) == 0;
        bool const compressed = std::memcmp(head + 4, "MH1\n", 4) == 0;
        if (!plain && !compressed) return false;
        refusal.fault = HeaderFault::None;
        header.clear();
        if (plain) {
            StreamReader reader(raw);
            header.read(reader, kImageHeaderMagic);
            return true;
        }
        if (!body.open(raw)) {
            // A failed gzip open is TooLarge when the raw cap was reached, and BadBody for a bad
            // gzip header or a short transfer. Otherwise it stays None.
            if (raw.is_over())
                refusal.fault = HeaderFault::TooLarge;
            else if (body.error() == StreamError::BadGzipHeader || body.error() == StreamError::ShortTransfer)
                refusal.fault = HeaderFault::BadBody;
            return false;
        }
        inflated.emplace(body, limit);
        StreamReader reader(*inflated);
        header.read(reader, kCompressedImageHeaderMagic);
        return true;
    } catch (ss_exception const& e) {
        // Running past either cap counts as TooLarge, whatever error the read threw.
        if (raw.is_over() || (inflated && inflated->is_over()))
            refusal = { HeaderFault::TooLarge, 0 };
        else
            refusal = header_refusal_of(e, inflated ? inflated->delivered() : raw.delivered());
        return false;
    } catch (...) {
        return false;
    }
}
