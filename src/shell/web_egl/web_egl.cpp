// An EGL vendor library without a driver, for the web processes.
//
// The pages are drawn in software and handed over in shared memory, yet a
// web process opens a surfaceless EGL display as it starts and aborts
// without one. The system's driver for it (Mesa's one driver file, linked to
// LLVM) costs the web process about 50 MiB for a display nobody draws on.
// This vendor offers that display and nothing to draw with: it initializes,
// answers its queries, has no configurations, and refuses every context,
// surface, image and sync object. The EGL dispatch library (glvnd) loads it
// in the web processes only: the shell names its vendor file in
// __EGL_VENDOR_LIBRARY_FILENAMES once its own process has read its list of
// vendors.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

int display_tag;
EGLDisplay const kDisplay = &display_tag;
thread_local EGLint last_error = EGL_SUCCESS;

EGLBoolean refuse(EGLint error) {
    last_error = error;
    return EGL_FALSE;
}

// EGL_TRUE for the vendor's display; EGL_BAD_DISPLAY otherwise.
EGLBoolean ours(EGLDisplay display) {
    if (display != kDisplay) return refuse(EGL_BAD_DISPLAY);
    last_error = EGL_SUCCESS;
    return EGL_TRUE;
}

// What is asked of a display that has nothing: the display's own error
// first, then `error`.
EGLBoolean refuse_on(EGLDisplay display, EGLint error) {
    return ours(display) ? refuse(error) : EGL_FALSE;
}

EGLDisplay get_platform_display(EGLenum platform, void*, const EGLAttrib*) {
    return platform == EGL_PLATFORM_SURFACELESS_MESA ? kDisplay : EGL_NO_DISPLAY;
}

EGLBoolean supports_api(EGLenum api) {
    return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API;
}

const char* vendor_string(int name) {
    return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_MESA_platform_surfaceless"
                                                             : nullptr;
}

EGLBoolean initialize(EGLDisplay display, EGLint* major, EGLint* minor) {
    if (!ours(display)) return EGL_FALSE;
    if (major) *major = 1;
    if (minor) *minor = 5;
    return EGL_TRUE;
}

EGLBoolean terminate(EGLDisplay display) { return ours(display); }

const char* query_string(EGLDisplay display, EGLint name) {
    if (display == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) {
        return "EGL_EXT_platform_base EGL_KHR_platform_base EGL_MESA_platform_surfaceless";
    }
    if (!ours(display)) return nullptr;
    switch (name) {
        case EGL_VENDOR: return "none";
        case EGL_VERSION: return "1.5";
        case EGL_EXTENSIONS: return "";
        case EGL_CLIENT_APIS: return "OpenGL_ES OpenGL";
    }
    refuse(EGL_BAD_PARAMETER);
    return nullptr;
}

EGLBoolean no_configs(EGLDisplay display, EGLint* count) {
    if (!ours(display)) return EGL_FALSE;
    if (!count) return refuse(EGL_BAD_PARAMETER);
    *count = 0;
    return EGL_TRUE;
}

EGLBoolean get_configs(EGLDisplay display, EGLConfig*, EGLint, EGLint* count) {
    return no_configs(display, count);
}

EGLBoolean choose_config(EGLDisplay display, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
    return no_configs(display, count);
}

EGLint get_error() {
    const EGLint error = last_error;
    last_error = EGL_SUCCESS;
    return error;
}

EGLBoolean bind_api(EGLenum api) {
    return supports_api(api) ? EGL_TRUE : refuse(EGL_BAD_PARAMETER);
}

// Only releasing the current context can succeed: no context is ever made.
EGLBoolean make_current(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    if (!ours(display)) return EGL_FALSE;
    if (draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && context == EGL_NO_CONTEXT) {
        return EGL_TRUE;
    }
    return refuse(context == EGL_NO_CONTEXT ? EGL_BAD_MATCH : EGL_BAD_CONTEXT);
}

// Waiting without a current context succeeds at once.
EGLBoolean nothing_to_wait_for() { return EGL_TRUE; }

struct Entry {
    const char* name;
    void* function;
};

template <typename F>
void* entry(F* function) {
    return reinterpret_cast<void*>(function);
}

// Every core function of EGL 1.5 that a vendor provides (glvnd refuses a
// vendor without them); the extensions' functions are left out.
const Entry kEntries[] = {
    {"eglInitialize", entry(initialize)},
    {"eglTerminate", entry(terminate)},
    {"eglQueryString", entry(query_string)},
    {"eglGetConfigs", entry(get_configs)},
    {"eglChooseConfig", entry(choose_config)},
    {"eglGetError", entry(get_error)},
    {"eglBindAPI", entry(bind_api)},
    {"eglMakeCurrent", entry(make_current)},
    {"eglReleaseThread", entry(nothing_to_wait_for)},
    {"eglWaitClient", entry(nothing_to_wait_for)},
    {"eglWaitGL", entry(nothing_to_wait_for)},
    {"eglWaitNative", entry(+[](EGLint) { return nothing_to_wait_for(); })},
    {"eglGetConfigAttrib", entry(+[](EGLDisplay d, EGLConfig, EGLint, EGLint*) {
         return refuse_on(d, EGL_BAD_CONFIG);
     })},
    {"eglCreateContext", entry(+[](EGLDisplay d, EGLConfig, EGLContext, const EGLint*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_CONTEXT;
     })},
    {"eglDestroyContext",
     entry(+[](EGLDisplay d, EGLContext) { return refuse_on(d, EGL_BAD_CONTEXT); })},
    {"eglQueryContext", entry(+[](EGLDisplay d, EGLContext, EGLint, EGLint*) {
         return refuse_on(d, EGL_BAD_CONTEXT);
     })},
    {"eglCreateWindowSurface",
     entry(+[](EGLDisplay d, EGLConfig, EGLNativeWindowType, const EGLint*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglCreatePixmapSurface",
     entry(+[](EGLDisplay d, EGLConfig, EGLNativePixmapType, const EGLint*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglCreatePbufferSurface", entry(+[](EGLDisplay d, EGLConfig, const EGLint*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglCreatePbufferFromClientBuffer",
     entry(+[](EGLDisplay d, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglCreatePlatformWindowSurface",
     entry(+[](EGLDisplay d, EGLConfig, void*, const EGLAttrib*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglCreatePlatformPixmapSurface",
     entry(+[](EGLDisplay d, EGLConfig, void*, const EGLAttrib*) {
         refuse_on(d, EGL_BAD_CONFIG);
         return EGL_NO_SURFACE;
     })},
    {"eglDestroySurface",
     entry(+[](EGLDisplay d, EGLSurface) { return refuse_on(d, EGL_BAD_SURFACE); })},
    {"eglQuerySurface", entry(+[](EGLDisplay d, EGLSurface, EGLint, EGLint*) {
         return refuse_on(d, EGL_BAD_SURFACE);
     })},
    {"eglSurfaceAttrib", entry(+[](EGLDisplay d, EGLSurface, EGLint, EGLint) {
         return refuse_on(d, EGL_BAD_SURFACE);
     })},
    {"eglBindTexImage", entry(+[](EGLDisplay d, EGLSurface, EGLint) {
         return refuse_on(d, EGL_BAD_SURFACE);
     })},
    {"eglReleaseTexImage", entry(+[](EGLDisplay d, EGLSurface, EGLint) {
         return refuse_on(d, EGL_BAD_SURFACE);
     })},
    {"eglSwapBuffers",
     entry(+[](EGLDisplay d, EGLSurface) { return refuse_on(d, EGL_BAD_SURFACE); })},
    {"eglCopyBuffers", entry(+[](EGLDisplay d, EGLSurface, EGLNativePixmapType) {
         return refuse_on(d, EGL_BAD_SURFACE);
     })},
    {"eglSwapInterval",
     entry(+[](EGLDisplay d, EGLint) { return refuse_on(d, EGL_BAD_CONTEXT); })},
    {"eglCreateSync", entry(+[](EGLDisplay d, EGLenum, const EGLAttrib*) {
         refuse_on(d, EGL_BAD_MATCH);
         return EGL_NO_SYNC;
     })},
    {"eglDestroySync",
     entry(+[](EGLDisplay d, EGLSync) { return refuse_on(d, EGL_BAD_PARAMETER); })},
    {"eglClientWaitSync", entry(+[](EGLDisplay d, EGLSync, EGLint, EGLTime) {
         return static_cast<EGLint>(refuse_on(d, EGL_BAD_PARAMETER));
     })},
    {"eglWaitSync", entry(+[](EGLDisplay d, EGLSync, EGLint) {
         return refuse_on(d, EGL_BAD_PARAMETER);
     })},
    {"eglGetSyncAttrib", entry(+[](EGLDisplay d, EGLSync, EGLint, EGLAttrib*) {
         return refuse_on(d, EGL_BAD_PARAMETER);
     })},
    {"eglCreateImage",
     entry(+[](EGLDisplay d, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*) {
         refuse_on(d, EGL_BAD_PARAMETER);
         return EGL_NO_IMAGE;
     })},
    {"eglDestroyImage",
     entry(+[](EGLDisplay d, EGLImage) { return refuse_on(d, EGL_BAD_PARAMETER); })},
};

void* proc_address(const char* name) {
    for (const Entry& e : kEntries) {
        if (std::strcmp(e.name, name) == 0) return e.function;
    }
    return nullptr;
}

// No function of its own to dispatch: libEGL's dispatch covers the core.
void* dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(
    uint32_t version, const __EGLapiExports*, __EGLvendorInfo*, __EGLapiImports* imports) {
    if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) {
        return EGL_FALSE;
    }
    imports->getPlatformDisplay = get_platform_display;
    imports->getSupportsAPI = supports_api;
    imports->getVendorString = vendor_string;
    imports->getProcAddress = proc_address;
    imports->getDispatchAddress = dispatch_address;
    imports->setDispatchIndex = set_dispatch_index;
    return EGL_TRUE;
}
