#include "text/tesseract/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace text::tesseract {

unsigned available_cores() {
    // Masks of up to 32768 processors; the kernel refuses a mask smaller than
    // its own, so the size grows until it fits.
    for (int cpus = 1024; cpus <= 32768; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool ok = sched_getaffinity(0, size, set) == 0;
        const int count = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok) return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1u;
}

unsigned engines_on(unsigned cores) {
    if (cores <= 4) return cores > 0 ? cores : 1u;
    return cores - cores / 4;
}

unsigned engines_for(unsigned cores, std::size_t pieces) {
    const std::size_t n = std::min<std::size_t>(cores, pieces);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace text::tesseract
