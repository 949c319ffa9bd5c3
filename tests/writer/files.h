// Small file helpers for the writer tests: a private temporary folder and
// whole-file reads and writes that fail the test loudly.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/record.h"

#include "support/temp_dir.h"

namespace writer_test {

namespace fs = std::filesystem;
using test_support::TempDir;

inline void put(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << p;
}

inline std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << p;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entry names of a folder (links are listed, not followed).
inline std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// Entry names in the order the system lists them.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

inline bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// A v7 capture id whose trailing digits are `n`.
inline std::string id(int n) {
    std::ostringstream s;
    s << "018bcfe5-687b-7abc-8def-" << std::setw(12) << std::setfill('0') << n;
    return s.str();
}

inline record::Meta meta(const std::string& capture_id) {
    record::Meta m;
    m.id = capture_id;
    m.captured_at_utc = "2023-11-14T22:13:20.123Z";
    m.captured_by = "Ann Example";
    m.mode = "window";
    m.source.app_name = "Editor";
    m.source.process.pid = 4242;
    m.source.process.exe_name = "editor";
    m.source.window_title = "notes.txt";
    m.source.selection = "frontmost";
    m.monitor.id = 1;
    m.monitor.bounds = {0, 0, 1920, 1080};
    m.monitor.scale_factor = 2.0;
    m.client = {"linux", "6.1.0", "Tamberlyn Screenshot", "0.2.0", "Europe/Berlin", -60};
    return m;
}

// Bytes that stand in for an image; the writer never looks inside.
inline std::string png_bytes(std::size_t size, char fill = 'p') {
    std::string s = "\x89PNG\r\n\x1a\n";
    s.resize(size < s.size() ? s.size() : size, fill);
    return s;
}

}  // namespace writer_test
