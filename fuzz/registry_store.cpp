// Arbitrary bytes as the settings store file: every key and value read back, then one write.
#include "platform/registry/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    static std::string const file = "/tmp/fuzz_registry_store." + std::to_string(::getpid()) + ".reg";
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    set_store_path(file);
    walk(Hive::CurrentUser, "", 0);
    walk(Hive::Classes, "", 0);
    if (auto key = Key::create(Hive::CurrentUser, "Software\\Fuzz")) (void)key->set_dword("n", 1);
    return 0;
}
