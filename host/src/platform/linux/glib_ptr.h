// Owning pointers for GLib, GObject and GIO values.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tolva::platform {

// Drops one reference, so a borrowed object needs g_object_ref before it is stored.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// unique_ptr skips null, so an unset error never reaches g_error_free.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Sink a floating variant before storing it; otherwise a consumer that sinks it takes the
// reference this deleter drops.
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

}  // namespace tolva::platform
