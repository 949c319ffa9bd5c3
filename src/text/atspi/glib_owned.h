// Owners of the GLib objects the accessibility reads hold.
#pragma once

#include <gio/gio.h>

#include "util/owned.h"

namespace text::atspi {

using Connection = util::Owned<GDBusConnection, g_object_unref>;
using Variant = util::Owned<GVariant, g_variant_unref>;
using VariantIter = util::Owned<GVariantIter, g_variant_iter_free>;

}  // namespace text::atspi
