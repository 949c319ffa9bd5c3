// The number form of a record's 64-bit float.
#pragma once

#include <string>

namespace record {

// The shortest decimal that reads back as the same value, with ".0" for
// whole numbers and an exponent outside 1e-5 to 1e16 ("1e100", "1.5e-7");
// "null" for a value that is not finite.
std::string scale_text(double v);

}  // namespace record
