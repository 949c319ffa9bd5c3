// The process's resident memory, as Linux counts it in /proc/self/status.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace test_support {

// "VmRSS:" (now) or "VmHWM:" (the peak since the start or the last reset),
// in bytes; 0 when the field is missing.
inline std::uint64_t resident_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
    }
    return 0;
}

// Starts the peak ("VmHWM:") afresh at the current size.
inline void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace test_support
