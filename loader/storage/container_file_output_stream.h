#pragma once

#include "foundation/streams/counted_ptr.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/output_stream.h"

#include <cstdint>

class InetSession;
class VRK_FILE;
class VRKVOKA;

// An output stream into one inner file of a container file, addressed as the container's
// address, "|" and the inner path, through the session's container cache. Bytes are
// collected in memory and handed to the inner file at close(); the inner file stays in the
// container's transaction (closing it would drop the bytes) until the session commits the
// container. One thread at a time.
class ContainerFileOutputStream : public OutputStream {
public:
    explicit ContainerFileOutputStream(InetSession* session);
    ~ContainerFileOutputStream() override;
    ContainerFileOutputStream(ContainerFileOutputStream const&) = delete;
    ContainerFileOutputStream& operator=(ContainerFileOutputStream const&) = delete;

    // AlreadyOpen; Cancelled without a session or once it is closed; InvalidArgument for an
    // empty inner path; NotFound when the container or inner file cannot be had.
    bool open(char const* url);
    bool write(uint32_t size, uint8_t const* data, uint32_t* written) override;
    // Hands the bytes over; close_checked() tells whether that worked.
    void close() override { close_checked(); }
    // False (error Other) when writing the bytes or setting the inner file's size fails, or
    // Cancelled when the session closed meanwhile.
    bool close_checked();
    bool is_open() const override { return m_open; }
    StreamError error() const override { return m_error; }
    bool check();

private:
    InetSession* m_session;
    UncheckedMemoryOutputStream m_buffer;
    CountedPtr<VRKVOKA> m_container; // keeps the inner file's container alive while open
    VRK_FILE* m_file { nullptr };
    bool m_open { false };
    StreamError m_error { StreamError::None };
};
