// The program's three URL schemes on WebKit's side (schemes.cpp): its pages,
// its images and the page calls. Part of the web engine module.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk_shell.h"

namespace shell {

// A web context with the program's schemes registered, served from `impl`.
WebKitWebContext* make_web_context(GtkShell::Impl& impl);

}  // namespace shell
