#pragma once

#include <filesystem>
#include <string>

namespace krbtest {

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away. Tests put their fixtures here.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    // `name` below the folder, as a native path string.
    std::string file(std::string const& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

} // namespace krbtest
