// The window `main`: a GTK window holding the web view with the document, sized and titled from
// the application description.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/web_process.hpp"
#include "lib/window_close.hpp"

#include <functional>

namespace velk {

class app_window {
public:
    // `on_gone` runs once the window has been destroyed (the application then quits);
    // `on_restart` when the web process died and the document is being loaded again;
    // `on_closing` when the window starts closing (its page flushing).
    app_window(WebKitWebContext* context, WebKitUserContentManager* content, bool controlled_by_automation,
               std::function<void()> on_gone, std::function<void()> on_restart, std::function<void()> on_closing);
    ~app_window();
    app_window(const app_window&) = delete;
    app_window& operator=(const app_window&) = delete;

    WebKitWebView* view() const { return m_view; }
    // Starts loading the document, then shows and focuses the window.
    void open();
    // Brings the window to the front (a second start of the program asked for it).
    void present();
    // Closes the window as the user would: the page flushes first.
    void close() { begin_close(); }

private:
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_view_close(WebKitWebView*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_flush_done(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_flush_timeout(gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

    // Lets the document flush its pending writes (its close routine), for at most the close
    // limit, then destroys the window.
    void begin_close();
    void finish_close();
    void disconnect_all();

    GtkWidget* m_window = nullptr;      // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_view = nullptr;    // owned by m_window
    std::function<void()> m_on_gone;
    std::function<void()> m_on_restart;
    std::function<void()> m_on_closing;
    flush_flow m_flush;
    web_process_policy m_policy;
    guint m_flush_timeout = 0;
    GCancellable* m_flush_cancel = nullptr;
    gulong m_delete_handler = 0;
    gulong m_destroy_handler = 0;
    gulong m_close_handler = 0;
    gulong m_dialog_handler = 0;
    gulong m_policy_handler = 0;
    gulong m_create_handler = 0;
    gulong m_terminated_handler = 0;
};

}  // namespace velk
