// Arbitrary bytes as the settings store file: every key and value read back.
#include "platform/registry/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace platform::registry;

void walk(Hive hive, std::string const& path, int depth)
{
    auto key = Key::open(hive, path);
    if (!key || depth > 8) return;
    std::byte buffer[8];
    for (auto const& name : key->value_names()) {
        (void)key->query_value(name, buffer);
        (void)key->query_string(name);
        (void)key->query_dword(name);
    }
    for (auto const& sub : key->sub_key_names())
        walk(hive, path.empty() ? sub : path + "\\" + sub, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // In memory where there is a memory file system: each input is one file written and read.
    // The store is read only from a folder of the user's own: a private one, made once.
    static std::string const file = [] {
        std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder += "/fuzz_registry_store.XXXXXX";
        if (!::mkdtemp(folder.data())) std::abort();
        static std::string const removed_folder = folder;
        static std::string const removed = folder + "/settings.reg";
        std::atexit([] {
            std::remove(removed.c_str());
            ::rmdir(removed_folder.c_str());
        });
        return removed;
    }();
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    set_store_path(file);
    walk(Hive::CurrentUser, "", 0);
    walk(Hive::Classes, "", 0);
    return 0;
}
