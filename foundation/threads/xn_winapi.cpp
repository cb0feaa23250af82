/*
 * Captures the calling thread's last platform error when the exception is built, and formats it
 * with the platform's message text after a fixed prefix.
 */
#include "foundation/threads/xn_winapi.h"

#include "platform/base/last_error.h"

#include <string>

XnWINAPI::XnWINAPI()
    : m_code(platform::base::get_last_error())
{ }

void XnWINAPI::get_message(char* buffer, std::uint32_t size) const
{
    std::string const text = "XnWINAPI:" + platform::base::error_message(m_code);
    copy_message(buffer, size, text);
}
