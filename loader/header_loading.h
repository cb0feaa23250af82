#pragma once

#include "foundation/values/header_fault.h"

#include <cstdint>

class InputStream;
class XnImageHeader;

// Headers are a few kilobytes; a source that sends more, or a compressed body that inflates
// to more, is not read further.
inline constexpr std::uint64_t kMaxHeaderBytes = 16u << 20;

// Reads header data from `in` as XnImageHeader::load does ("KRbi", then "MH0\n" and a
// property set, or "MH1\n" and a gzip stream of one), but reads at most `limit` bytes from
// `in` and inflates at most `limit` bytes: false for longer data. Never throws. `why`, when
// given, is set to what was wrong with the bytes (None when `in` itself failed).
bool load_header_bounded(InputStream& in, XnImageHeader& header, std::uint64_t limit = kMaxHeaderBytes,
    HeaderRefusal* why = nullptr);
