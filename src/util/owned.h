// Sole ownership of an object of a C library, given back with the library's
// own release function (`g_object_unref`, `g_variant_unref`, `g_free`, ...)
// when the owner goes away.
#pragma once

#include <memory>

namespace util {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* p) const {
        Release(p);
    }
};

// A null owner releases nothing.
template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

}  // namespace util
