// The web engine linked into the program itself (the target tamberlyn_shell):
// the shell makes it without loading the module.
#include "shell/web_engine.h"

extern "C" shell::WebEngine* tamberlyn_make_web_engine(shell::GtkShell::Impl& impl);

namespace shell {

namespace {

[[maybe_unused]] const bool linked = (linked_web_engine = &tamberlyn_make_web_engine, true);

}  // namespace

}  // namespace shell
