#pragma once

#include "foundation/threads/xn_exception.h"

// A failed platform call: holds the platform error code, taken from the calling thread's last
// error when the exception is made (a copy keeps the code).
class XnWINAPI final : public XnException {
public:
    XnWINAPI();
    explicit XnWINAPI(std::uint32_t code)
        : m_code(code)
    { }

    std::uint32_t code() const { return m_code; }

    // "XnWINAPI:" followed by the platform's text for the code (only "XnWINAPI:" when it has
    // none), cut so that text and zero fit in `size` bytes; nothing for size 0.
    void get_message(char* buffer, std::uint32_t size) const override;

private:
    std::uint32_t m_code;
};
