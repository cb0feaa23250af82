#pragma once

#include "foundation/threads/xn_exception.h"

// Raised inside a worker's abortable waits (XnThread::sleep, wait_for, wait_for_multiple,
// XnEvent::wait with the thread) once the thread's abort event is set. It unwinds the worker
// to its thread routine, which ends the thread with exit code 0.
class XnThreadAborted final : public XnException {
public:
    XnThreadAborted() = default;

    // "XnThreadAborted", cut to `size` bytes with its zero.
    void get_message(char* buffer, std::uint32_t size) const override;
};
