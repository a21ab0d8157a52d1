// Carries work from a command lane back to the GLib main loop, where GTK, WebKit and libsoup
// objects may be touched.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace velk {

inline void on_main_thread(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velk
