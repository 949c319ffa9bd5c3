// The number of processors this process may run on, and the engines a page
// is read by.
#pragma once

#include <cstddef>

namespace text::tesseract {

// The processors in this process's affinity mask (taskset, cgroup cpusets),
// at least 1.
unsigned available_cores();

// How many engines read a page of `pieces` pieces on `cores` processors: one
// per processor, never more than there are pieces, at least one. Each engine
// costs about 26 MiB while it reads (bench/ocr/engine_knee.py).
unsigned engines_for(unsigned cores, std::size_t pieces);

}  // namespace text::tesseract
