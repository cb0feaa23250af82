#pragma once

#include <cstdint>
#include <exception>

namespace sip {

// The failure of a resampling-table or pixel-buffer operation, by code.
class SipException : public std::exception {
public:
    enum : int32_t {
        kInvalidSize = 1, // a zero count, or an area table asked for a scale of 1 or more
        kOutOfMemory = 2,
        kRowOutOfRange = 4,
    };

    explicit SipException(int32_t code)
        : m_code(code)
    { }
    int32_t code() const { return m_code; }
    char const* what() const noexcept override { return "sip::SipException"; }

private:
    int32_t m_code;
};

} // namespace sip
