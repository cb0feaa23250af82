#include "foundation/streams/temp_file.h"

#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/temp_file.h"

#include <cstring>

namespace {

// The size of the buffer the temporary folder is asked into.
constexpr size_t kTempFolderBufferSize = 2000;

} // namespace

bool make_temp_file_path(char* out, uint32_t out_size, char const* prefix)
{
    namespace base = platform::base;
    if (!out) return false;
    std::string const folder = base::temp_path();
    if (folder.empty() || folder.size() >= kTempFolderBufferSize) return false;
    std::optional<std::string> const name = base::temp_file_name(folder, prefix ? prefix : "cnt", 0);
    if (!name) return false;
    // A path cut to the buffer would name another file: refuse it and remove the one made.
    if (name->size() >= out_size) {
        base::delete_file(*name);
        base::set_last_error(base::ERROR_INSUFFICIENT_BUFFER);
        if (out_size) out[0] = '\0';
        return false;
    }
    std::memcpy(out, name->c_str(), name->size() + 1);
    return true;
}

CnString make_temp_file_name(char const* prefix)
{
    char path[2048];
    if (!make_temp_file_path(path, sizeof path, prefix ? prefix : "KRB")) return CnString();
    return CnString(path);
}

bool delete_file(char const* path)
{
    return path && platform::base::delete_file(path);
}
