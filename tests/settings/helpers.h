// Temporary folders, files and environment variables for the settings tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace settings_test {

using test_support::ScopedEnv;
using test_support::TempDir;

// Binary mode with trunc replaces any earlier content with exactly these bytes. CR, LF and bytes
// that are not UTF-8 stay as given.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Returns nullopt when the file cannot be opened, which tells a missing file from an empty one.
// Otherwise it returns every byte, unchanged.
inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace settings_test
