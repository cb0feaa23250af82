#pragma once

#include "platform/gdi/font.h"

#include <cstdint>

// The font descriptor of the visual parts: exactly the platform's LOGFONTA record, made with
// the system's defaults (weight 400, the Shift-JIS character set, the face "ＭＳ Ｐゴシック").
// Creating the font is the drawing layer's job.
struct CnLogFont : platform::gdi::LOGFONTA {
    // Every field 0; then the height (0x7FFFFFFF gives 0), weight 400, the character set (a
    // negative one gives 128, Shift-JIS) and the face (null gives the default face).
    explicit CnLogFont(std::int32_t height = 0x7FFFFFFF, char const* face = nullptr, int charset = -1);

    // Copies at most 31 bytes of `face` (whole characters of the active code page); null gives
    // the default face.
    void set_face_name(char const* face);

    // The default face in the active code page.
    static char const* default_face();
};

static_assert(sizeof(CnLogFont) == sizeof(platform::gdi::LOGFONTA));
