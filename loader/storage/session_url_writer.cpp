/*
 * Picks the output stream for an address: a container stream for an inner path, else a local file
 * stream, with a "cdrom:" address resolved to its drive first and internet addresses refused.
 */
#include "loader/storage/session_url_writer.h"

#include "foundation/streams/file_output_stream.h"
#include "foundation/streams/inet_session.h"
#include "foundation/strings/cn_url.h"
#include "loader/storage/container_file_output_stream.h"

std::unique_ptr<OutputStream> create_output_stream(InetSession& session, char const* url, StreamError& error)
{
    CnUrl address(url ? url : "");
    // A null url is read as empty and refused here.
    if (address.is_empty()) {
        error = StreamError::InvalidArgument;
        return nullptr;
    }
    if (address.is_inner_path()) {
        auto stream = std::make_unique<ContainerFileOutputStream>(&session);
        if (!stream->open(address.c_str())) {
            error = stream->error();
            return nullptr;
        }
        error = StreamError::None;
        return stream;
    }
    if (address.is_cdrom()) {
        address.resolve_cdrom(CnUrlFallback::Empty);
        // With the Empty fallback an unresolved disc leaves the address empty, reported as
        // NotFound.
        if (address.is_empty()) {
            error = StreamError::NotFound;
            return nullptr;
        }
    }
    if (address.is_internet()) {
        error = StreamError::UnsupportedScheme;
        return nullptr;
    }
    auto stream = std::make_unique<FileOutputStream>();
    if (!stream->open(address.to_local_path().c_str())) {
        error = stream->error();
        return nullptr;
    }
    // The error is set on success too, so no earlier value in the caller's variable survives.
    error = StreamError::None;
    return stream;
}
