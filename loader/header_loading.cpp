#include "loader/header_loading.h"

#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/values/xn_image_header.h"
#include "loader/limited_input_stream.h"

#include <cstring>

bool load_header_bounded(InputStream& in, XnImageHeader& header, std::uint64_t limit)
{
    try {
        LimitedInputStream raw(in, limit);
        std::uint8_t head[8];
        std::uint32_t got = 0;
        if (!raw.read(sizeof head, head, &got) || got != sizeof head) return false;
        if (std::memcmp(head, "KRbi", 4) != 0) return false;
        bool const plain = std::memcmp(head + 4, "MH0\n", 4) == 0;
        bool const compressed = std::memcmp(head + 4, "MH1\n", 4) == 0;
        if (!plain && !compressed) return false;
        header.clear();
        if (plain) {
            StreamReader reader(raw);
            header.read(reader, kImageHeaderMagic);
            return true;
        }
        ImhGzipInputStream body;
        if (!body.open(raw)) return false;
        LimitedInputStream inflated(body, limit);
        StreamReader reader(inflated);
        header.read(reader, kCompressedImageHeaderMagic);
        return true;
    } catch (...) {
        return false;
    }
}
