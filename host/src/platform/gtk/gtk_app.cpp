#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/command_handler.hpp"
#include "lib/platform_folders.hpp"
#include "platform/gtk/app_window.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "platform/gtk/scheme_handler.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace velk {

namespace {

// Everything the window needs, built once: the web context with the persistent profile, the
// document's scheme, the command bridge and the download handling.
class gtk_shell {
public:
    gtk_shell(const std::filesystem::path& app_data, bool automation)
        : m_handler(m_folders, std::string(app::identifier)), m_automation(automation) {
        const auto data_dir = (app_data / "webview" / "data").string();
        const auto cache_dir = (app_data / "webview" / "cache").string();
        m_context = gtk_quirks::new_context_with_profile(data_dir.c_str(), cache_dir.c_str());
        register_document_scheme(m_context);
        m_content = webkit_user_content_manager_new();
        m_bridge = std::make_unique<gtk_bridge>(m_content, m_handler);
        m_downloads = std::make_unique<download_manager>(m_context);
        if (m_automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            m_automation_handler = g_signal_connect(m_context, "automation-started",
                                                    G_CALLBACK(&gtk_shell::on_automation_started), this);
        }
    }

    ~gtk_shell() {
        m_window.reset();
        if (m_session) {
            g_signal_handler_disconnect(m_session, m_create_handler);
            g_object_unref(m_session);
        }
        if (m_automation_handler) g_signal_handler_disconnect(m_context, m_automation_handler);
        m_downloads.reset();
        m_bridge.reset();
        g_object_unref(m_content);
        g_object_unref(m_context);
    }

    gtk_shell(const gtk_shell&) = delete;
    gtk_shell& operator=(const gtk_shell&) = delete;

    void start() {
        // Under WebDriver the session asks for its web view; the window is made then.
        if (!m_automation) open_window(false);
    }

private:
    void open_window(bool controlled_by_automation) {
        m_window = std::make_unique<app_window>(m_context, m_content, controlled_by_automation, [] { gtk_main_quit(); });
        m_window->open();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto& shell = *static_cast<gtk_shell*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(app::product_name).c_str());
        webkit_application_info_set_version(info, 1, 0, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        if (shell.m_session) return;  // one session per run
        shell.m_session = WEBKIT_AUTOMATION_SESSION(g_object_ref(session));
        shell.m_create_handler = g_signal_connect(session, "create-web-view",
                                                  G_CALLBACK(&gtk_shell::on_create_web_view), self);
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        auto& shell = *static_cast<gtk_shell*>(self);
        if (shell.m_window) return nullptr;  // the application has one window only
        shell.open_window(true);
        return shell.m_window->view();
    }

    xdg_folders m_folders;
    command_handler m_handler;
    bool m_automation;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::unique_ptr<gtk_bridge> m_bridge;
    std::unique_ptr<download_manager> m_downloads;
    std::unique_ptr<app_window> m_window;
    WebKitAutomationSession* m_session = nullptr;
    gulong m_automation_handler = 0;
    gulong m_create_handler = 0;
};

}  // namespace

std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options) {
    g_set_prgname(std::string(app::package_name).c_str());
    g_set_application_name(std::string(app::product_name).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        return std::string("no se pudo abrir la pantalla (¿DISPLAY o WAYLAND_DISPLAY sin definir?)");
    }
    const auto base = xdg_folders{}.roaming_data_dir();
    if (!base) return std::string("unknown path");
    const auto app_data = *base / std::string(app::identifier);

    gtk_shell shell(app_data, options.automation);
    shell.start();
    gtk_main();
    return std::nullopt;
}

}  // namespace velk
