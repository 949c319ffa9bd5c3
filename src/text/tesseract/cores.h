// The number of processors this process may run on, and the engines a page
// is read by.
#pragma once

#include <cstddef>

namespace text::tesseract {

// The processors in this process's affinity mask (taskset, cgroup cpusets),
// at least 1.
unsigned available_cores();

// How many engines the program reads a page with on `cores` processors: one
// per processor up to four, three for every four beyond that, at least one.
// Measured on the recognition benchmark's page (bench/ocr/engine_knee.py),
// 8 processors: 6 engines read it in 0.83 s, 8 in 0.77 s for 83 MiB more, 4 in
// 1.05 s; 2 processors: 2 engines 1.92 s, 1 engine 2.73 s.
unsigned engines_on(unsigned cores);

// How many engines read a page of `pieces` pieces on `cores` processors: one
// per processor, never more than there are pieces, at least one. Each engine
// costs about 26 MiB while it reads (bench/ocr/engine_knee.py).
unsigned engines_for(unsigned cores, std::size_t pieces);

}  // namespace text::tesseract
