// Loading the web engine with the first window: linked into the program, or
// the module installed beside it.
#include <dlfcn.h>

#include <system_error>
#include <thread>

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

fs::path web_egl_vendor_file(const fs::path& exe) {
    const fs::path dir = web_module_path(exe).parent_path();
    std::error_code ec;
    if (!fs::exists(dir / kWebEglVendorName, ec) || !fs::exists(dir / kWebEglLibraryName, ec)) {
        return {};
    }
    return dir / kWebEglVendorName;
}

namespace {

fs::path module_path(const Options& options) {
    if (!options.web_module.empty()) return options.web_module;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return web_module_path(ec ? fs::path("./program") : exe);
}

// Never unloaded: the engine's types stay registered with GLib until the
// process ends.
void* open_module(const fs::path& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

void GtkShell::Impl::preload_web() {
    if (web || linked_web_engine) {
        warm_web();
        return;
    }
    if (preloading) return;
    preloading = true;
    // Mapping and relocating WebKit's libraries is most of what the first
    // window waits for; a capture's first window comes after the freeze or
    // the capture job, which gives the loader time. The main thread's own
    // dlopen then waits for this one or finds the module loaded; a failure
    // is reported there. Once loaded, the web process starts as well.
    try {
        std::thread([path = module_path(options), alive = alive, self = self] {
            open_module(path);
            post_main(alive, [self] {
                if (auto impl = self.lock()) impl->warm_web();
            });
        }).detach();
    } catch (const std::system_error&) {
        // Loaded with the first window, as without a preload.
    }
}

void GtkShell::Impl::warm_web() {
    if (ended) return;
    if (auto engine = web_engine()) (*engine)->warm();
}

util::Expected<WebEngine*, std::string> GtkShell::Impl::web_engine() {
    if (web) return web.get();
    MakeWebEngine make = linked_web_engine;
    if (!make) {
        const fs::path path = module_path(options);
        void* module = open_module(path);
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
