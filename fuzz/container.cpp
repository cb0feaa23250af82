// Opens arbitrary bytes as a container, walks its entries, looks each up and reads it; then
// changes it, commits, and checks that what the commit wrote opens again.

#include "container/vrkvoka.h"
#include "fuzz/container_walk.h"
#include "fuzz/scratch_file.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string const& scratch_path()
{
    static std::string const s_path = "/tmp/fuzz_container_" + std::to_string(::getpid()) + ".vrk";
    return s_path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const& path = scratch_path();
    if (!write_file(path, data, size)) return 0;
    {
        VRKVOKA box;
        if (!box.open(path.c_str(), true, nullptr)) {
            ::unlink(path.c_str());
            return 0;
        }
        walk_container(box);
    }
    {
        // A container that opened is sound: changing and committing it must give a file
        // that opens again with every entry readable.
        VRKVOKA box;
        if (!box.open(path.c_str(), false, nullptr)) __builtin_trap();
        int const entries = box.get_max_file();
        if (entries > 0) {
            char name[1024] = {};
            platform::base::FILETIME time;
            std::uint32_t attributes = 0;
            std::uint32_t length = 0;
            if (box.get_max_path() < int(sizeof name)
                && box.get_file_info(0, time, attributes, length, name)) {
                if (VRK_FILE* first = box.lookup_inner_file(name)) first->write("grown", length, 5);
                // Another spelling of the same name may find the same entry: it must give the
                // same object, or the commit would free and write that block twice.
                for (char* c = name; *c; ++c)
                    *c = char(std::toupper(static_cast<unsigned char>(*c)));
                if (VRK_FILE* again = static_cast<VRK&>(box).lookup_inner_file(name))
                    again->write("grown", length, 5);
            }
        }
        if (VRK_FILE* added = box.create_inner_file("fuzz/added")) added->write("new", 0, 3);
        bool const committed = box.commit();
        box.close();
        if (committed) {
            if (!box.open(path.c_str(), true, nullptr)) __builtin_trap();
            walk_container(box);
        }
    }
    ::unlink(path.c_str());
    return 0;
}
