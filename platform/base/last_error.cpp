/*
 * Keeps one last-error value per thread, maps POSIX errno values onto platform codes, and gives
 * the platform's text for a code. set_last_error_from_errno() is error_from_errno() followed by a
 * store into the same thread-local value that get_last_error() reads.
 */
#include "platform/base/last_error.h"

#include <cerrno>

namespace platform::base {

namespace {

// Because this is thread_local, each thread sees only the codes its own calls set, starting at
// ERROR_SUCCESS.
thread_local ErrorCode t_last_error = ERROR_SUCCESS;

} // namespace

ErrorCode get_last_error()
{
    return t_last_error;
}

void set_last_error(ErrorCode code)
{
    t_last_error = code;
}

// Several errno values share one code, so the mapping cannot be reversed: EACCES, EPERM and EISDIR
// all give ERROR_ACCESS_DENIED.
ErrorCode error_from_errno(int errno_value)
{
    switch (errno_value) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // EISDIR counts as access denied, the code that a file call on a folder gives.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    // A full disk and an exhausted quota both read as ERROR_DISK_FULL; a file grown past its size
    // limit (EFBIG) gets ERROR_HANDLE_DISK_FULL instead.
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG:
        return ERROR_HANDLE_DISK_FULL;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_BUSY;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECANCELED:
    // An interrupted call is reported as aborted, like a cancelled one.
    case EINTR:
        return ERROR_OPERATION_ABORTED;
    // Too many symbolic links and a move across file systems both come out as a path that cannot
    // be found.
    case ELOOP:
    case EXDEV:
        return ERROR_PATH_NOT_FOUND;
    case EIO:
        return ERROR_IO_DEVICE;
    // Any errno not listed, EAGAIN for one, falls to ERROR_INVALID_FUNCTION.
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

ErrorCode set_last_error_from_errno(int errno_value)
{
    ErrorCode code = error_from_errno(errno_value);
    // Stores the mapped code, not the errno, so get_last_error() afterwards returns, for example,
    // 2 for ENOENT.
    t_last_error = code;
    return code;
}

std::string error_message(ErrorCode code)
{
    // Only the codes listed have texts; the others come back empty, including ERROR_BUSY,
    // ERROR_BROKEN_PIPE and ERROR_IO_DEVICE, which error_from_errno() can produce.
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_INVALID_FUNCTION:
        return "Incorrect function.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough storage is available to process this command.";
    case ERROR_BAD_FORMAT:
        return "An attempt was made to load a program with an incorrect format.";
    case ERROR_INVALID_DATA:
        return "The data is invalid.";
    case ERROR_OUTOFMEMORY:
        return "Not enough storage is available to complete this operation.";
    case ERROR_INVALID_DRIVE:
        return "The system cannot find the drive specified.";
    case ERROR_WRITE_PROTECT:
        return "The media is write protected.";
    case ERROR_NOT_READY:
        return "The device is not ready.";
    case ERROR_SHARING_VIOLATION:
        return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF:
        return "Reached the end of the file.";
    case ERROR_HANDLE_DISK_FULL:
    // The two disk-full codes share one text, so the message alone does not tell them apart.
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported.";
    case ERROR_FILE_EXISTS:
        return "The file exists.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_DIR_NOT_EMPTY:
        return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS:
        return "Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE:
        return "The filename or extension is too long.";
    case WAIT_TIMEOUT:
        return "The wait operation timed out.";
    case ERROR_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an application "
               "request.";
    case ERROR_FILE_INVALID:
        return "The volume for a file has been externally altered so that the opened file is no longer "
               "valid.";
    case ERROR_TIMEOUT:
        return "This operation returned because the timeout period expired.";
    case ERROR_CANT_ACCESS_FILE:
        return "The file cannot be accessed by the system.";
    default:
        return {};
    }
}

} // namespace platform::base
