#pragma once

#include "foundation/strings/cn_string.h"

#include <cstdint>

class OutputStream;
class XnImageHeader;

// The property the download jobs fill with the copy's location text.
inline constexpr std::uint32_t kHeaderLocationTextId = 0x80000016;

// Edits of a header before it is stored again.
void set_text_property(XnImageHeader& header, std::uint32_t id, CnString const& text);
void set_uint32_property(XnImageHeader& header, std::uint32_t id, std::uint32_t value);
void set_size_property(XnImageHeader& header, std::uint32_t id, std::int32_t width, std::int32_t height);
void erase_property(XnImageHeader& header, std::uint32_t id);
void set_location_text(XnImageHeader& header, CnString const& text);
// Keeps the first min(levels, count) levels: the size and grid of every later level are
// erased, the level count set, and the image size set to the last kept level's size when it
// is known. Nothing happens for 0 levels or a header without a level count.
void cut_levels(XnImageHeader& header, std::uint32_t levels);

// Writes `header` as header data in the plain form ("KRbi", "MH0\n", the property set).
// False with the stream's error when a write fails.
bool write_image_header(XnImageHeader const& header, OutputStream& out);
