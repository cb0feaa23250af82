/*
 * Makes a unique folder with mkdtemp, which fills in the XXXXXX in place, and on destruction
 * removes it recursively, ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace krbtest {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "krbtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace krbtest
