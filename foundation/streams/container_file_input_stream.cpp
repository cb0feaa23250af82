/*
 * Serves one inner file of a container as an in-memory input stream. open() splits the address at
 * the first '|' and lets the subclass's check() and get_container() decide access and supply the
 * container. It then reads the whole inner file into m_data and opens the unchecked memory reader
 * over it. Reads are forwarded to that reader and take its error; close() drops the reader and the
 * bytes together.
 */
#include "foundation/streams/container_file_input_stream.h"

#include "container/vrkvoka.h"
#include "foundation/streams/inet_session.h"
#include "foundation/strings/cn_url.h"

#include <new>

ContainerFileInputStream::~ContainerFileInputStream() = default;

bool ContainerFileInputStream::open(char const* url)
{
    if (!url) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    std::string_view text(url);
    auto bar = text.find('|');
    // Needs a '|' with at least one character after it. The text after the first bar names the
    // inner file, while the whole address goes to CnUrl.
    if (bar == std::string_view::npos || bar + 1 == text.size()) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (m_open) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    if (!check()) return false;
    CnString inner(std::string(text.substr(bar + 1)).c_str());
    CountedPtr<VRKVOKA> holder;
    // holder keeps the container alive until open() returns, which covers the lookup and the read
    // below.
    VRKVOKA* container = get_container(holder, CnUrl(url));
    if (!container) {
        m_error = StreamError::NotFound;
        return false;
    }
    VRK_FILE* file = container->lookup_inner_file(inner.c_str());
    if (!file) {
        m_error = StreamError::NotFound;
        return false;
    }
    // The file size is cut to 32 bits, the size type every stream here uses.
    std::uint32_t size = static_cast<std::uint32_t>(file->get_file_size());
    std::vector<uint8_t> data;
    try {
        data.resize(size);
    } catch (std::bad_alloc const&) {
        file->close();
        m_error = StreamError::OutOfMemory;
        return false;
    }
    // Each path past the lookup closes the inner file before returning, whether the read worked or
    // not.
    bool ok = size == 0 || file->read(data.data(), 0, size);
    file->close();
    if (!ok) {
        m_error = StreamError::Other;
        return false;
    }
    m_data = std::move(data);
    // An empty file still needs a valid range to open over.
    static uint8_t const kEmpty = 0;
    uint8_t const* begin = m_data.empty() ? &kEmpty : m_data.data();
    m_reader.open(begin, begin + m_data.size());
    m_open = true;
    m_error = StreamError::None;
    return true;
}

bool ContainerFileInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    if (!m_open) {
        if (got) *got = 0;
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!check()) return false;
    bool ok = m_reader.read(size, buffer, got);
    m_error = m_reader.error();
    return ok;
}

void ContainerFileInputStream::close()
{
    // The reader points into m_data, so it is closed before the bytes are released.
    m_reader.close();
    m_data = {};
    m_open = false;
    m_error = StreamError::None;
}

bool ContainerFileInputStream::is_open() const
{
    return m_open;
}

SessionContainerFileInputStream::SessionContainerFileInputStream(InetSession* session)
    : m_session(session)
{ }

bool SessionContainerFileInputStream::check()
{
    if (!m_session || m_session->is_closed()) {
        m_error = StreamError::Cancelled;
        return false;
    }
    return true;
}

VRKVOKA* SessionContainerFileInputStream::get_container(CountedPtr<VRKVOKA>& holder, CnUrl const& url)
{
    return m_session->get_container(holder, url, kContainerRead);
}
