/*
 * Supplies the abort exception's fixed text through the shared truncating copy.
 */
#include "foundation/threads/xn_thread_aborted.h"

void XnThreadAborted::get_message(char* buffer, std::uint32_t size) const
{
    copy_message(buffer, size, "XnThreadAborted");
}
