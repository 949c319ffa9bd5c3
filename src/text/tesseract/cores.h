// The number of processors this process may run on.
#pragma once

namespace text::tesseract {

// The processors in this process's affinity mask (taskset, cgroup cpusets),
// at least 1.
unsigned available_cores();

// How many engines recognize one page on `cores` processors.
unsigned engines_for(unsigned cores);

}  // namespace text::tesseract
