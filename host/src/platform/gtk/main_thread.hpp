// Carries work from a command lane back to the GLib main loop, where GTK, WebKit and libsoup
// objects may be touched.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <utility>

namespace velk {

// Always queued on the main loop, never run on the calling thread: g_main_context_invoke would
// run it right away on a lane that manages to acquire the context.
inline void on_main_thread(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// Bytes that own `text` without copying it: an answer of megabytes is handed over as it is.
inline GBytes* bytes_taking(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace velk
