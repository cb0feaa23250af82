#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace krbtest {

// Every name below `folder` by its path relative to `folder`: a file with its bytes, a link
// (never followed) as "-> TARGET", a folder as "/", a FIFO, socket or device (never opened) as
// "(not a file)". What a writer left there, to compare with
// what was there before. Empty when `folder` is missing.
inline std::map<std::string, std::string> files_below(std::filesystem::path const& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    if (!fs::exists(fs::symlink_status(folder))) return files;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        std::string const name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "/";
        } else if (!entry.is_regular_file()) {
            files[name] = "(not a file)";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

} // namespace krbtest
