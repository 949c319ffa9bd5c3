// The page bridge script (bridge.js), compiled in.
#pragma once

namespace shell {

const char* bridge_script();

}  // namespace shell
