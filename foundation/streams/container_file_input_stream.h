#pragma once

#include "foundation/streams/counted_ptr.h"
#include "foundation/streams/input_stream.h"
#include "foundation/streams/memory_input_stream.h"

#include <cstdint>
#include <vector>

class CnUrl;
class InetSession;
class VRKVOKA;

// An input stream over one inner file of a container file, addressed as the container's
// address, "|" and the inner path. Opening reads the whole inner file into memory. One
// thread at a time.
class ContainerFileInputStream : public InputStream {
public:
    ~ContainerFileInputStream() override;

    // Empty inner path: InvalidArgument; already open: AlreadyOpen; no container or no such
    // inner file: NotFound; a failed read of the inner file: Other. An empty inner file opens
    // as an empty stream.
    bool open(char const* url);
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }

protected:
    ContainerFileInputStream() = default;
    // The container of `url` opened for reading, with `holder` keeping it alive; or null.
    virtual VRKVOKA* get_container(CountedPtr<VRKVOKA>& holder, CnUrl const& url) = 0;

    StreamError m_error { StreamError::None };

private:
    std::vector<uint8_t> m_data;
    UncheckedMemoryInputStream m_reader;
    bool m_open { false };
};

// A container stream that takes its containers from an InetSession's cache and fails with
// Cancelled once the session is closed.
class SessionContainerFileInputStream final : public ContainerFileInputStream {
public:
    explicit SessionContainerFileInputStream(InetSession* session);
    bool check() override;

protected:
    VRKVOKA* get_container(CountedPtr<VRKVOKA>& holder, CnUrl const& url) override;

private:
    InetSession* m_session;
};
