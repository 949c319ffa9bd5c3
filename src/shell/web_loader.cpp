// Loading the web engine with the first window: linked into the program, or
// the module installed beside it.
#include <dlfcn.h>

#include <system_error>

#include "shell/impl.h"

namespace shell {

namespace fs = std::filesystem;

MakeWebEngine linked_web_engine = nullptr;

fs::path web_module_path(const fs::path& exe) {
    const fs::path dir = exe.parent_path();
    const fs::path installed =
        (dir / ".." / TAMBERLYN_LIBEXEC_DIR / kWebModuleName).lexically_normal();
    const fs::path build_tree = dir / TAMBERLYN_LIBEXEC_DIR / kWebModuleName;
    std::error_code ec;
    if (!fs::exists(installed, ec) && fs::exists(build_tree, ec)) return build_tree;
    return installed;
}

util::Expected<WebEngine*, std::string> GtkShell::Impl::web_engine() {
    if (web) return web.get();
    MakeWebEngine make = linked_web_engine;
    if (!make) {
        fs::path path = options.web_module;
        if (path.empty()) {
            std::error_code ec;
            fs::path exe = fs::read_symlink("/proc/self/exe", ec);
            path = web_module_path(ec ? fs::path("./program") : exe);
        }
        // Never unloaded: the engine's types stay registered with GLib until
        // the process ends.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            const char* why = dlerror();
            return util::unexpected("the web engine could not be loaded: " +
                                    std::string(why ? why : path.string()));
        }
        make = reinterpret_cast<MakeWebEngine>(dlsym(module, kWebModuleEntry));
        if (!make) {
            return util::unexpected("the web engine module " + path.string() +
                                    " has no entry point");
        }
    }
    web.reset(make(*this));
    return web.get();
}

}  // namespace shell
