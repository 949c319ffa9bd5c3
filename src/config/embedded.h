// The generated data of the compiled-in configuration.
#pragma once

#include <span>
#include <string_view>

#include "config/product_config.h"

namespace config::embedded {

// Every file of ui/, keyed by its path with a leading "/".
std::span<const PageFile> pages();
// The default window icon, 128 x 128 RGBA.
std::string_view icon_rgba();

}  // namespace config::embedded
