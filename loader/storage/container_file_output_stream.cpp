/*
 * Gives an output stream into one inner file of a container that the session's container cache
 * supplies. open() resolves the address, finds or creates the inner file and keeps a counted
 * reference to the container, which keeps the inner file pointer usable. write() only adds bytes
 * to a memory buffer. close_checked() hands the whole buffer to the inner file and sets the file's
 * size, and it too needs the session still open.
 */
#include "loader/storage/container_file_output_stream.h"

#include "container/vrk_file.h"
#include "container/vrkvoka.h"
#include "foundation/streams/inet_session.h"
#include "foundation/strings/cn_url.h"

#include <utility>

ContainerFileOutputStream::ContainerFileOutputStream(InetSession* session)
    : m_session(session)
{ }

ContainerFileOutputStream::~ContainerFileOutputStream()
{
    // Closing from the destructor throws away whether the hand-over worked.
    if (m_open) close_checked();
}

bool ContainerFileOutputStream::check()
{
    // A stream made without a session fails every check the same way as one whose session has
    // closed.
    if (!m_session || m_session->is_closed()) {
        m_error = StreamError::Cancelled;
        return false;
    }
    return true;
}

bool ContainerFileOutputStream::open(char const* url)
{
    if (m_open) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    if (!check()) return false;
    // A null url reads as an empty one, which then fails below as an empty inner path.
    CnUrl const address(url ? url : "");
    CnString const inner = address.get_inner_path();
    if (inner.is_empty()) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    CountedPtr<VRKVOKA> holder;
    VRKVOKA* container
        = m_session->get_container(holder, address, kContainerRead | kContainerWrite | kContainerCreate);
    // No container, or an inner file that can be neither found nor made: the stream does not
    // open (NotOpen, the code callers of this stream compare).
    if (!container) {
        m_error = StreamError::NotOpen;
        return false;
    }
    VRK_FILE* file = container->lookup_inner_file(inner.c_str());
    // An inner file the container does not hold yet is created, which the create flag asked for
    // above allows.
    if (!file) file = container->create_inner_file(inner.c_str());
    if (!file) {
        m_error = StreamError::NotOpen;
        return false;
    }
    m_file = file;
    m_container = holder;
    // Drops any bytes left from an earlier open, so they never reach this file.
    m_buffer.reset();
    m_open = true;
    m_error = StreamError::None;
    return true;
}

bool ContainerFileOutputStream::write(uint32_t size, uint8_t const* data, uint32_t* written)
{
    if (!m_open) {
        m_error = StreamError::NotOpen;
        return false;
    }
    // Nothing reaches the inner file here; the bytes wait in memory until close.
    if (!m_buffer.write(size, data, written)) {
        m_error = m_buffer.error();
        return false;
    }
    return true;
}

bool ContainerFileOutputStream::close_checked()
{
    if (!m_open) return false;
    // The stream is marked closed and the file and container are taken before the session check,
    // so even a cancelled close leaves it closed; the local reference lets the container go when
    // the call returns.
    m_open = false;
    VRK_FILE* file = std::exchange(m_file, nullptr);
    m_buffer.close();
    CountedPtr<VRKVOKA> container = std::move(m_container);
    if (!check()) return false;
    bool ok = true;
    if (m_buffer.size() > 0) ok = file->write(m_buffer.data(), 0, m_buffer.size());
    // Runs even when the write failed, and always sets the size to the buffer's: an inner file of
    // 100 bytes closed after 40 were written ends 40 bytes long, and one closed with nothing
    // written ends empty.
    ok = file->set_file_size(m_buffer.size()) && ok;
    if (!ok) m_error = StreamError::Other;
    return ok;
}
