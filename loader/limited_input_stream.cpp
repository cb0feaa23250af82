#include "loader/limited_input_stream.h"

#include <algorithm>

bool LimitedInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    if (got) *got = 0;
    if (size > 0 && m_left == 0) {
        // One byte more than the limit tells a stream that ends exactly there from a longer one.
        uint8_t probe = 0;
        uint32_t probe_got = 0;
        if (!m_inner.read(1, &probe, &probe_got)) return false;
        if (probe_got == 0) return true;
        m_over = true;
        return false;
    }
    uint32_t const want = static_cast<uint32_t>(std::min<std::uint64_t>(size, m_left));
    uint32_t delivered = 0;
    if (!m_inner.read(want, buffer, &delivered)) return false;
    delivered = std::min(delivered, want);
    m_left -= delivered;
    if (got) *got = delivered;
    return true;
}
