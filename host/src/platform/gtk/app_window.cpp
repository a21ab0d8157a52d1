#include "platform/gtk/app_window.hpp"

#include "lib/app_description.hpp"
#include "lib/asset_table.hpp"
#include "platform/gtk/dialogs.hpp"
#include "platform/gtk/navigation.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace velk {

namespace {

// The document's default (dark) page colour: the view shows it until the document's first frame,
// instead of a white flash.
constexpr GdkRGBA k_page_background{0x0A / 255.0, 0x0E / 255.0, 0x14 / 255.0, 1.0};

// Whether the machine has a GPU that GL can draw with: a DRM render node. Without one, GL is
// Mesa's software rasteriser, and WebKit's GPU compositing on it compiles every shader its drawing
// needs on the CPU as the page first shows: the first screen came about 150 ms later than with
// WebKit's own drawing (bench/window-start.mjs).
bool has_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

// Decodes the embedded PNG through a loader. Answers null when the asset is absent or does not
// decode, and the window then goes without an icon; otherwise the caller owns one reference.
GdkPixbuf* load_icon() {
    const auto icon = icon_assets().find("/velk-icon.png");
    if (!icon) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->content.data()),
                                          icon->content.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The pixbuf belongs to the loader, so it needs a reference of its own to outlive the
        // unref below.
        if (pixbuf) g_object_ref(pixbuf);
    }
    if (loader) g_object_unref(loader);
    return pixbuf;
}

}  // namespace

app_window::app_window(WebKitWebContext* context, WebKitUserContentManager* content, bool controlled_by_automation,
                       std::function<void()> on_gone, std::function<void()> on_restart, std::function<void()> on_closing)
    : m_on_gone(std::move(on_gone)), m_on_restart(std::move(on_restart)), m_on_closing(std::move(on_closing)) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(m_window, std::string(app::window_label).c_str());
    gtk_window_set_role(GTK_WINDOW(m_window), std::string(app::window_label).c_str());
    gtk_window_set_title(GTK_WINDOW(m_window), std::string(app::window_title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), app::window_width, app::window_height);
    GdkGeometry limits{};
    limits.min_width = app::window_min_width;
    limits.min_height = app::window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
    if (GdkPixbuf* icon = load_icon()) {
        gtk_window_set_icon(GTK_WINDOW(m_window), icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "is-controlled-by-automation", controlled_by_automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    // The document copies the WhatsApp catalogue through the clipboard.
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_web_view_set_background_color(m_view, &k_page_background);
    // The view draws nothing until the web process hands it a frame; the window behind it shows
    // the same colour meanwhile.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0A0E14; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    m_delete_handler = g_signal_connect(m_window, "delete-event", G_CALLBACK(&app_window::on_delete_event), this);
    m_destroy_handler = g_signal_connect(m_window, "destroy", G_CALLBACK(&app_window::on_destroy), this);
    m_close_handler = g_signal_connect(m_view, "close", G_CALLBACK(&app_window::on_view_close), this);
    m_dialog_handler = g_signal_connect(m_view, "script-dialog", G_CALLBACK(&on_script_dialog), m_window);
    m_policy_handler = g_signal_connect(m_view, "decide-policy", G_CALLBACK(&on_decide_policy), m_window);
    m_create_handler = g_signal_connect(m_view, "create", G_CALLBACK(&on_create_web_view), m_window);
    m_terminated_handler = g_signal_connect(m_view, "web-process-terminated",
                                            G_CALLBACK(&app_window::on_web_process_terminated), this);
}

// Order matters when the object goes during a flush. Cancelling makes the pending call end as
// cancelled, so on_flush_done leaves the dead object alone, and removing the timer keeps
// on_flush_timeout from firing on it. The signals are disconnected before the window is destroyed,
// so on_destroy, and with it m_on_gone, does not run from here. If the window went earlier,
// m_window is null and there is nothing left to destroy.
app_window::~app_window() {
    if (m_flush_cancel) {
        g_cancellable_cancel(m_flush_cancel);
        g_clear_object(&m_flush_cancel);
    }
    if (m_flush_timeout) g_source_remove(m_flush_timeout);
    if (m_window) {
        disconnect_all();
        gtk_widget_destroy(m_window);
    }
}

// Must run while the window and the view both still exist, and once only: the ids are not reset.
// The destructor calls it when m_window is set, and on_destroy clears m_window after calling it,
// so the two never both do it.
void app_window::disconnect_all() {
    g_signal_handler_disconnect(m_view, m_terminated_handler);
    g_signal_handler_disconnect(m_view, m_create_handler);
    g_signal_handler_disconnect(m_view, m_policy_handler);
    g_signal_handler_disconnect(m_view, m_dialog_handler);
    g_signal_handler_disconnect(m_view, m_close_handler);
    g_signal_handler_disconnect(m_window, m_destroy_handler);
    g_signal_handler_disconnect(m_window, m_delete_handler);
}

void app_window::open() {
    // Loading starts before the window is shown, so the web process spins up meanwhile.
    webkit_web_view_load_uri(m_view, std::string(app::entry_url).c_str());
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void app_window::present() {
    if (m_window) gtk_window_present(GTK_WINDOW(m_window));
}

// The page's process crashed or ran out of memory: the window would keep its last frame forever.
// The store lives in the host, so loading the document again loses nothing but the screen's
// own state; the page then says the screen was restarted.
void app_window::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
    auto& window = *static_cast<app_window*>(self);
    // A process ended through the API is no crash, and a closing window must not load the document
    // again: the flush's end or its time limit will take the window away.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window.m_flush.closing()) return;
    const auto action = window.m_policy.on_failure(web_process_failure::render_exited, std::chrono::steady_clock::now());
    if (action == failure_action::ask_crashing) {
        const bool reload = ask_to_reload(GTK_WINDOW(window.m_window), std::string(k_crashing_question));
        // The clock is read again because the question may have stayed open for a long time since
        // the failure.
        window.m_policy.on_answer(reload, std::chrono::steady_clock::now());
        if (!reload) return;
    } else if (action != failure_action::reload) {
        return;
    }
    // The host hears of the restart before the new document starts loading.
    if (window.m_on_restart) window.m_on_restart();
    webkit_web_view_load_uri(view, std::string(app::entry_url).c_str());
}

gboolean app_window::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<app_window*>(self)->begin_close();
    return TRUE;  // the window goes once the document has flushed
}

void app_window::on_view_close(WebKitWebView*, gpointer self) {
    static_cast<app_window*>(self)->begin_close();
}

// A second close while the first is flushing stops at begin, so there is one timer, one
// cancellable and one call of the page's routine at a time, and m_on_closing is not repeated.
void app_window::begin_close() {
    if (!m_flush.begin(flush_flow::reason::close)) return;
    if (m_on_closing) m_on_closing();
    m_flush_cancel = g_cancellable_new();
    // The timer is set before the page is asked, so a page that hangs still loses its window after
    // k_close_limit, five seconds.
    m_flush_timeout = g_timeout_add_seconds(static_cast<guint>(k_close_limit.count()), &app_window::on_flush_timeout, this);
    static const std::string body = close_routine_awaited_body();
    webkit_web_view_call_async_javascript_function(m_view, body.c_str(), -1, nullptr, nullptr, nullptr, m_flush_cancel,
                                                   &app_window::on_flush_done, this);
}

// The routine's value is dropped, since the window closes whatever it was. An error other than
// cancellation, such as a script that could not run, also counts as the flush's end.
void app_window::on_flush_done(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    // A cancelled call means the window object is already gone: touch nothing.
    if (!cancelled) static_cast<app_window*>(self)->finish_close();
}

gboolean app_window::on_flush_timeout(gpointer self) {
    auto& window = *static_cast<app_window*>(self);
    // Returning G_SOURCE_REMOVE already removes this source; with the id cleared first,
    // finish_close does not remove it a second time.
    window.m_flush_timeout = 0;
    window.finish_close();
    return G_SOURCE_REMOVE;
}

void app_window::finish_close() {
    // The answer and the timeout may both arrive; settle is true for the first, and the later one
    // ends here.
    if (!m_flush.settle()) return;
    if (m_flush_timeout) {
        g_source_remove(m_flush_timeout);
        m_flush_timeout = 0;
    }
    if (m_flush_cancel) {
        // After a timeout the page's call is still pending. Cancelling it makes its callback
        // return without using this object, which may be gone by then.
        g_cancellable_cancel(m_flush_cancel);
        g_clear_object(&m_flush_cancel);
    }
    // This runs on_destroy, and so m_on_gone, before it returns; keep it last, so that no member
    // is used afterwards.
    if (m_window) gtk_widget_destroy(m_window);
}

void app_window::on_destroy(GtkWidget*, gpointer self) {
    auto& window = *static_cast<app_window*>(self);
    // The pointers are cleared after the disconnect, which needs them, and before m_on_gone, so
    // that present and the destructor find no window from then on.
    window.disconnect_all();
    window.m_window = nullptr;
    window.m_view = nullptr;
    if (window.m_on_gone) window.m_on_gone();
}

}  // namespace velk
