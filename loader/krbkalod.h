#pragma once

#include <cstdint>

// The public face of the image loader library: a reader of tiled images (levels cut into
// square meshes) wherever they are stored, its mesh readers, and two download jobs that copy
// an image or a document to local storage. Objects are made and freed inside the library and
// counted: every object handed out carries one reference, and the last release() frees it.
// The slot order of every interface is fixed, filler slots included.
namespace krbkalod {

// The result of every operation.
enum Result : std::uint32_t {
    kOk = 0,
    kInvalidArgument = 1, // also a factory kind that is not offered
    kOutOfMemory = 2,
    kNotOpen = 3,
    kAlreadyOpen = 4,
    kOutOfRange = 5, // level, column or row
    kNotFound = 6,
    kHostNotResolved = 7,
    kTimedOut = 8,
    kWriteFailed = 10, // a job's session did not open, or a file could not be written
    kBadHeader = 11, // the image header does not load or is not valid
    kDecodeFailed = 12,
    kBufferTooSmall = 13,
    kCancelled = 15,
    kCopying = 16, // job status
    kStarted = 17, // job status
    kError = 18, // any other failure
};

// Why ImageReader::open failed, in the calling thread's last error
// (platform::base::get_last_error) when it returns: the internet client's error of a failed
// transfer (platform::inet's ERROR_INTERNET_* and ERROR_HTTP_*, or a file error);
// kLastErrorHttpStatus | status for a header answered with an HTTP status other than 200;
// kLastErrorHeader | fault << 8 | detail for header bytes refused (fault: a HeaderFault;
// detail: its level, value type or level count, cut to 0-255); 0 when nothing more is known
// (an invalid argument, a cancelled open). Both numbers have the application bit (bit 29).
inline constexpr std::uint32_t kLastErrorHttpStatus = 0x20010000;
inline constexpr std::uint32_t kLastErrorHeader = 0x20020000;

// One level: its size in pixels and its grid of meshes. Level 0 is the coarsest.
struct LevelInfo {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t columns;
    std::uint32_t rows;
};

// The geometry of a decoded mesh: 24-bit rows (blue, green, red), `row_bytes` apart.
struct MeshInfo {
    std::uint32_t mesh_width;
    std::uint32_t mesh_height;
    std::uint32_t row_bytes;
    std::uint32_t mesh_bytes; // row_bytes x mesh_height
};

struct ImageInfo {
    std::uint8_t guid[16];
    std::uint32_t meshes_without_guid; // 0 or 1
    std::uint32_t storage_mode; // 2 unless the header says otherwise; 4: JPEG mesh files
};

class MeshReader;

// An opened (or closed) tiled image. Calls are serialised per reader; several mesh readers
// of one reader may fetch in parallel, each used by one thread at a time.
class ImageReader {
public:
    // A new closed reader with one reference. kOutOfMemory or kError with `out` null.
    static Result create_instance(ImageReader*& out);

    virtual std::uint32_t add_ref() = 0; // slot 0
    // Frees the reader when the count reaches 0 (closing it first).
    virtual std::uint32_t release() = 0; // slot 1
    virtual Result reserved_info(std::uint32_t index, void* record16) = 0; // slot 2
    virtual Result reserved_version(std::uint32_t* out) = 0; // slot 3
    virtual Result reserved_reset() = 0; // slot 4
    virtual Result reserved_option(std::uint32_t value) = 0; // slot 5
    // Opens the image at `location` (an address or a path; a trailing "|" names an image
    // stored in the container file of its name). kAlreadyOpen, kInvalidArgument, kBadHeader,
    // or the transport's result (kNotFound, kHostNotResolved, kTimedOut, kCancelled, kError).
    // A failed open leaves why in the calling thread's last error (see kLastErrorHttpStatus).
    virtual Result open(char const* location) = 0; // slot 6
    // Cancels transfers in flight and closes; kNotOpen when not open.
    virtual Result close() = 0; // slot 7
    virtual Result get_level_count(std::uint32_t* count) = 0; // slot 8
    virtual Result get_level_info(std::uint32_t level, LevelInfo* out) = 0; // slot 9
    virtual Result get_mesh_info(MeshInfo* out) = 0; // slot 10
    // A new mesh reader with one reference; it keeps this reader alive.
    virtual Result create_mesh_reader(MeshReader** out) = 0; // slot 11
    virtual Result get_image_info(ImageInfo* out) = 0; // slot 12
    // Called by the last release(); not for callers.
    virtual void destroy(std::uint32_t flags) = 0; // slot 13

protected:
    ImageReader() = default;
    ~ImageReader() = default;
};

// Fetches single meshes of its reader's image, decoded or as stored. One thread at a time.
class MeshReader {
public:
    virtual std::uint32_t add_ref() = 0; // slot 0
    virtual std::uint32_t release() = 0; // slot 1
    virtual Result reserved_query(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t* out,
        void* record16)
        = 0; // slot 2
    virtual Result reserved_probe(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t* out)
        = 0; // slot 3
    virtual Result reserved_wait(std::uint32_t value) = 0; // slot 4
    virtual Result get_mesh_info(MeshInfo* out) = 0; // slot 5
    // Decodes one mesh into `bits` (MeshInfo::mesh_bytes bytes). kInvalidArgument for null
    // `bits`; kOutOfRange, kNotOpen, kCancelled, kDecodeFailed or the transport's result.
    // Both reads leave why a transfer failed in the calling thread's last error, as open does:
    // kLastErrorHttpStatus | status for an answer other than 200, else the internet client's
    // error (a reset, a body cut short); 0 on success and when nothing more is known (a whole
    // body that does not decode, a cancel). loader/mesh_retry.h reads a mesh again after a
    // fault that may pass.
    virtual Result read_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row, void* bits)
        = 0; // slot 6
    // The mesh file's bytes into `buffer` (`*size` bytes); `*size` becomes the file's length.
    // kBufferTooSmall (with `*size` 0) when the file is longer than the buffer.
    virtual Result read_mesh_data(std::uint32_t level, std::uint32_t column, std::uint32_t row, void* buffer,
        std::uint32_t* size)
        = 0; // slot 7
    virtual void destroy(std::uint32_t flags) = 0; // slot 8

protected:
    MeshReader() = default;
    ~MeshReader() = default;
};

// Copies a tiled image to a local folder on a worker thread of its own; the client follows it
// with get_progress and wait_for_end.
class ImageDownloader {
public:
    virtual std::uint32_t add_ref() = 0; // slot 0
    // Freeing the job cancels and waits for its thread.
    virtual std::uint32_t release() = 0; // slot 1
    virtual void* reserved_identity(void* p) = 0; // slot 2
    virtual void* reserved_identity4(
        void* p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
        = 0; // slot 3
    virtual std::int32_t reserved_peek(std::int32_t* p, std::uint32_t x) = 0; // slot 4
    virtual std::uint32_t reserved_pause() = 0; // slot 5
    virtual std::uint32_t reserved_long_pause(std::uint32_t a, std::uint32_t b, std::uint32_t c,
        std::uint32_t d,
        std::uint32_t e)
        = 0; // slot 6
    // Copies `source` to `directory` + "\" + `name` (the source's name when `name` is
    // empty). `level_limit` 0 or -1: every level. kError while a copy runs, kInvalidArgument
    // for a location that does not parse or a name that is not one plain folder name. A copy
    // holds its folder: one into a folder that another copy holds waits for it (kStarted).
    virtual Result start(char const* source, char const* directory, char const* name,
        char const* location_text, std::int32_t level_limit, std::uint32_t storage, std::uint8_t flag)
        = 0; // slot 7
    // Cancels the copy; kError when no copy runs. Never waits more than about 2 s.
    virtual Result stop() = 0; // slot 8
    // Meshes done and in total; the status (kStarted, kCopying, kOk, kCancelled or a failure).
    virtual Result get_progress(std::uint32_t* done, std::uint32_t* total) = 0; // slot 9
    // Asks for one mesh before the sweep reaches it; a mesh already queued is not queued
    // twice. Always kOk: a request while no copy runs, or for a mesh outside the copy's
    // levels and grids, is dropped silently.
    virtual Result request_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row) = 0; // slot 10
    virtual Result clear_requests() = 0; // slot 11
    virtual Result get_info(void* record16) = 0; // slot 12
    virtual Result set_option(std::uint8_t option) = 0; // slot 13
    virtual void destroy(std::uint32_t flags) = 0; // slot 14
    // Waits up to `timeout_ms` while a copy runs; the status then, as get_progress gives it.
    virtual Result wait_for_end(std::uint32_t timeout_ms) = 0; // slot 15

protected:
    ImageDownloader() = default;
    ~ImageDownloader() = default;
};

// Copies a document (its description files and container file) to a local folder on a
// worker thread of its own, reporting bytes.
class DocumentDownloader {
public:
    virtual std::uint32_t add_ref() = 0; // slot 0
    virtual std::uint32_t release() = 0; // slot 1
    virtual void* reserved_identity(void* p) = 0; // slot 2
    virtual void* reserved_identity4(
        void* p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
        = 0; // slot 3
    virtual std::int32_t reserved_peek(std::int32_t* p, std::uint32_t x) = 0; // slot 4
    virtual std::uint32_t reserved_pause() = 0; // slot 5
    virtual std::uint32_t reserved_long_pause(std::uint32_t a, std::uint32_t b, std::uint32_t c,
        std::uint32_t d,
        std::uint32_t e)
        = 0; // slot 6
    virtual Result start(char const* source, char const* directory, char const* name,
        char const* location_text, std::uint8_t multi_page, std::uint32_t value, std::uint8_t flag)
        = 0; // slot 7
    virtual Result stop() = 0; // slot 8
    // Bytes done and in total; the status.
    virtual Result get_progress(std::uint64_t* done, std::uint64_t* total) = 0; // slot 9
    // Path 0: the copied preview file. kInvalidArgument for size 0 or a null buffer.
    virtual Result get_path(std::uint32_t index, std::uint32_t size, char* buffer) = 0; // slot 10
    virtual Result get_result(void* record16) = 0; // slot 11
    virtual Result set_flag(std::uint8_t flag) = 0; // slot 12
    virtual void destroy(std::uint32_t flags) = 0; // slot 13
    // Waits up to `timeout_ms` while a copy runs; the status then, as get_progress gives it.
    virtual Result wait_for_end(std::uint32_t timeout_ms) = 0; // slot 14

protected:
    DocumentDownloader() = default;
    ~DocumentDownloader() = default;
};

// Factory by kind; `kind` is not text: its pointer value is the kind. 0: an ImageReader,
// 1: an ImageDownloader, 3: a DocumentDownloader, each with one reference. Another kind:
// null and kInvalidArgument. `result` may be null.
void* change_tardily(char const* kind, Result* result);

} // namespace krbkalod
