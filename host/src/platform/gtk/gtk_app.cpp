/*
 * Runs the program's GTK side: the normal window, the check of the machine, and two helpers that
 * open a browser or show a message. Both long runs build the commands, then a router over them,
 * then a shell over both; as locals they go in reverse order, so the shell can still reach the
 * other two while it shuts down. Control then stays in gtk_main() until the window is gone, a time
 * limit passes or the check ends. The lock's listener reaches the window by way of
 * on_main_thread() and an atomic flag, and is unhooked before the shell goes.
 */
#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/app_router.hpp"
#include "lib/check_run.hpp"
#include "lib/host_commands.hpp"
#include "platform/gtk/app_window.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/printing.hpp"
#include "platform/gtk/scheme_handler.hpp"

#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace velk {

namespace {

// How long a window started for WebDriver waits for the driver's session.
constexpr guint k_driver_patience_s = 30;

// Everything the window needs, built once: the web context with the persistent profile, the
// document's scheme with the commands behind it, the bridge and the download handling.
class gtk_shell {
public:
    // No window exists yet when this returns: start() makes it, or the driver's session does.
    // `commands` is kept by reference and must outlive the shell.
    gtk_shell(const data_layout& layout, app_router& router, host_commands& commands, bool automation)
        : m_commands(commands), m_automation(automation) {
        data_layout::make_private_folder(layout.webview_data().parent_path());
        m_context = gtk_quirks::new_context_with_profile(layout.webview_data().c_str(), layout.webview_cache().c_str());
        // Registered before a view exists, so the entry address can already be answered when
        // open_window() starts the first load.
        register_document_scheme(m_context, router);
        m_content = webkit_user_content_manager_new();
        m_bridge = std::make_unique<gtk_bridge>(m_content, router.page_script());
        m_downloads = std::make_unique<download_manager>(m_context);
        // The view is looked up at each call, not stored: the window is made later, and view()
        // turns null once the window has been destroyed.
        m_printer = std::make_unique<gtk_silent_printer>([this] { return m_window ? m_window->view() : nullptr; });
        m_commands.set_printer(m_printer.get());
        if (m_automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            m_automation_handler = g_signal_connect(m_context, "automation-started",
                                                    G_CALLBACK(&gtk_shell::on_automation_started), this);
        }
    }

    ~gtk_shell() {
        // The commands outlive the shell, so they must drop their pointer before the printer is
        // deleted. The printer in turn goes before the window, because its callback reads
        // m_window.
        m_commands.set_printer(nullptr);
        m_printer.reset();
        // If the window is still up, the app_window destructor disconnects its handlers before
        // destroying it, so the callback that calls gtk_main_quit() does not run from here.
        m_window.reset();
        if (m_session) {
            // The session may live on in WebKit after our reference is dropped; without this its
            // handler would keep a pointer to a deleted shell.
            g_signal_handler_disconnect(m_session, m_create_handler);
            g_object_unref(m_session);
        }
        if (m_automation_handler) g_signal_handler_disconnect(m_context, m_automation_handler);
        m_downloads.reset();
        // Removes its script from the content manager and drops its own reference, so it goes
        // before ours is released.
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

    void present() {
        // Null under WebDriver until the session asks for its view. After the user closes the
        // window the object is still here, and app_window::present() then does nothing.
        if (m_window) m_window->present();
    }

    app_window* window() const { return m_window.get(); }
    bool has_session() const { return m_session != nullptr; }

    // Read from the door's thread: set once the window starts closing and never cleared.
    bool closing() const { return m_closing.load(); }

private:
    // The flag is raised from two callbacks. Normally the closing one comes first, while the page
    // is still flushing; the other covers a window destroyed without going through begin_close(),
    // and also ends the main loop.
    void open_window(bool controlled_by_automation) {
        m_window = std::make_unique<app_window>(
            m_context, m_content, controlled_by_automation,
            [this] {
                m_closing = true;
                gtk_main_quit();
            },
            [this] { m_commands.note_page_restart(); }, [this] { m_closing = true; });
        m_window->open();
    }

    // The application info is set on the session before the one-session test, so a second session
    // is still named but gets no "create-web-view" handler and therefore no window from here.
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

    // Answers the driver's request for a view by making the window on the spot. m_window is not
    // reset when the window closes, so a later request in the same run is refused too.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        auto& shell = *static_cast<gtk_shell*>(self);
        if (shell.m_window) return nullptr;  // the application has one window only
        shell.open_window(true);
        return shell.m_window->view();
    }

    host_commands& m_commands;
    bool m_automation;
    // Atomic because the main thread writes it while the door's thread reads it.
    std::atomic<bool> m_closing{false};
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::unique_ptr<gtk_bridge> m_bridge;
    std::unique_ptr<download_manager> m_downloads;
    std::unique_ptr<gtk_silent_printer> m_printer;
    std::unique_ptr<app_window> m_window;
    // A reference of our own, held until the destructor. It is not cleared when the driver ends
    // its session, so has_session() means that one has ever started.
    WebKitAutomationSession* m_session = nullptr;
    gulong m_automation_handler = 0;
    gulong m_create_handler = 0;
};

}  // namespace

// Answers nothing after a normal run, or the reason the window could not be used. The early
// returns come before lock.listen(), so they leave no listener behind.
std::optional<std::string> run_window_app(int argc, char** argv, const window_options& options,
                                          const data_layout& layout, instance_lock& lock) {
    // Set before GTK starts, which would otherwise take the program name from argv[0].
    g_set_prgname(std::string(app::package_name).c_str());
    g_set_application_name(std::string(app::product_name).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        return std::string("no se pudo abrir la pantalla (¿DISPLAY o WAYLAND_DISPLAY sin definir?)");
    }
    host_commands commands(layout, {.window = true});
    // A program started again after a crash shows the line that says so, as a reloaded page does.
    commands.note_page_restart(options.restarts);
    auto router = app_router::make(commands, document_assets(), {.serve = false});
    if (!router) return std::string("no se pudo generar el secreto de sesion");

    // Declared after `commands` and `router`, so it is destroyed before them.
    gtk_shell shell(layout, *router, commands, options.automation);
    // A later start of the program on the same data folder brings this window forward; once the
    // window is gone (its last writes draining), it waits for the folder instead.
    struct door final : window_door {
        gtk_shell& shell;
        explicit door(gtk_shell& s) : shell(s) {}
        void present() override {
            // The request arrives on the door's thread, and GTK may only be used from the main
            // one, so the call is handed over instead of made here.
            on_main_thread([&s = shell] { s.present(); });
        }
        bool closing() const override { return shell.closing(); }
    };
    // Shared with the listener's callback, so the door object lives as long as either holds it.
    // The shell it refers to is not kept alive that way, hence the listen(nullptr) after the main
    // loop.
    auto open_door = std::make_shared<door>(shell);
    lock.listen([open_door](std::string_view request) { return window_reply(open_door.get(), request); });
    shell.start();
    // Under WebDriver the window waits for the driver's session; one that never comes must not
    // leave a program with no window holding the shop's folder.
    struct waiting_driver {
        gtk_shell& shell;
        // Tells whether the timer has removed itself; g_source_remove() on an id that is already
        // gone makes GLib complain.
        bool fired = false;
        bool gave_up = false;
    } driver{shell};
    guint no_session = 0;
    if (options.automation) {
        // Fires once. If the session came after 5 s, the tick at 30 s only sets `fired`; if none
        // came, it also sets `gave_up` and ends the main loop.
        no_session = g_timeout_add_seconds(k_driver_patience_s, [](gpointer data) -> gboolean {
            auto& d = *static_cast<waiting_driver*>(data);
            d.fired = true;
            if (!d.shell.has_session()) {
                d.gave_up = true;
                gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
        }, &driver);
    }
    gtk_main();
    // A window closed after 20 s leaves the timer pending, and its data is a local of this
    // function, so it must not outlast it.
    if (no_session && !driver.fired) g_source_remove(no_session);
    lock.listen(nullptr);
    if (driver.gave_up) return "ninguna sesión de WebDriver llegó en " + std::to_string(k_driver_patience_s) + " s";
    return std::nullopt;
}

namespace {

// The check of this machine (see lib/check_run.hpp) in the WebKitGTK window. It cannot print to a
// file without a printer of the system's, so that step is left out here.
class gtk_check_target final : public check_target {
public:
    explicit gtk_check_target(gtk_shell& shell) : m_shell(shell) {}
    ~gtk_check_target() override { watch(nullptr); }
    gtk_check_target(const gtk_check_target&) = delete;
    gtk_check_target& operator=(const gtk_check_target&) = delete;

    // Follows the loads of the window's view (once it exists).
    void watch(WebKitWebView* view) {
        // The old view's handlers are dropped first, so calling this again does not report a load
        // twice; a null view just stops following.
        if (m_view && m_load_handler) g_signal_handler_disconnect(m_view, m_load_handler);
        if (m_view && m_fail_handler) g_signal_handler_disconnect(m_view, m_fail_handler);
        m_view = view;
        m_load_handler = m_fail_handler = 0;
        if (!view) return;
        m_load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(&gtk_check_target::on_load_changed), this);
        m_fail_handler = g_signal_connect(view, "load-failed", G_CALLBACK(&gtk_check_target::on_load_failed), this);
    }
    void gone() {
        // Clearing m_view also keeps the destructor's watch(nullptr) from disconnecting handlers
        // on a view that no longer exists.
        m_view = nullptr;  // the view went with its window, its handlers with it
        if (auto waiting = std::exchange(m_on_close, nullptr)) waiting();
    }

    // Answers at once if a load has already ended, otherwise when the next one does. There is a
    // single waiting slot, shared with reload_page(), so a second waiter replaces the first.
    void describe(std::function<void(bool, std::string)> done) override {
        const std::string version = "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                                    std::to_string(webkit_get_minor_version()) + "." +
                                    std::to_string(webkit_get_micro_version());
        const auto answer = [done, version](bool ok) { done(ok, ok ? version : version + " no cargó el documento"); };
        if (m_loaded) return answer(*m_loaded);
        m_on_load = answer;
    }
    void run_in_page(const std::string& body, std::function<void(std::optional<std::string>, std::string)> done) override {
        if (!m_view) return done(std::nullopt, "la vista no está abierta");
        // The C callback takes only a pointer, so `done` moves to the heap; the unique_ptr in the
        // callback takes it back and frees it on each way out.
        auto* pending = new std::function<void(std::optional<std::string>, std::string)>(std::move(done));
        // `body` is run as the body of an async function: it needs a `return` to give a value, and
        // a returned promise is awaited before the callback runs.
        webkit_web_view_call_async_javascript_function(
            m_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(std::optional<std::string>, std::string)>> reply(
                    static_cast<std::function<void(std::optional<std::string>, std::string)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    const std::string text = error ? error->message : "sin respuesta";
                    g_clear_error(&error);
                    return (*reply)(std::nullopt, text);
                }
                char* json = jsc_value_to_json(value, 0);
                // The answer is JSON text, so a returned string arrives with its quotes; a value
                // with no JSON form becomes "null".
                std::string out = json ? json : "null";
                g_free(json);
                g_object_unref(value);
                (*reply)(out, "");
            },
            pending);
    }
    void reload_page(std::function<void(std::string)> done) override {
        if (!m_view) return done("la vista no está abierta");
        // Stored before the load begins, so its end cannot be missed. m_loaded keeps the earlier
        // result until then, which is why this waits on the slot instead of reading it.
        m_on_load = [done](bool ok) { done(ok ? "" : "el documento no volvió a cargar"); };
        webkit_web_view_load_uri(m_view, std::string(app::entry_url).c_str());
    }
    void print_to_pdf(const std::filesystem::path&, double, double, std::function<void(pdf_printed)> done) override {
        done({"en Linux los recibos se prueban con la impresora de la tienda («Imprimir prueba»)", true, ""});
    }
    // `done` does not run when the window closes but later: the page flushes, the window is
    // destroyed, gtk_main() returns, and run_check() then calls gone(), which runs it.
    void close_window(std::function<void()> done) override {
        m_on_close = std::move(done);
        if (auto* w = m_shell.window()) w->close();
    }

private:
    void loaded(bool ok) {
        m_loaded = ok;
        // The slot is emptied before the call, so the callback may start another load and leave a
        // new waiter there without it being wiped afterwards.
        if (auto waiting = std::exchange(m_on_load, nullptr)) waiting(ok);
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<gtk_check_target*>(self)->loaded(true);
    }
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
        static_cast<gtk_check_target*>(self)->loaded(false);
        // Leaves the failure unhandled, so WebKit goes on with its own error page.
        return FALSE;
    }

    gtk_shell& m_shell;
    WebKitWebView* m_view = nullptr;
    gulong m_load_handler = 0;
    gulong m_fail_handler = 0;
    // Empty until the first load has ended, then the result of the latest one.
    std::optional<bool> m_loaded;
    std::function<void(bool)> m_on_load;
    std::function<void()> m_on_close;
};

// "Linux 6.1.0-18-amd64".
std::string system_version() {
    struct utsname name {};
    if (uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

// How often the check looks at its clock.
constexpr guint k_tick_ms = 250;

}  // namespace

// Answers the exit status: 0 if the check passed, 1 if it failed or could not be set up. Progress
// comes from the main loop, where page callbacks and the timer drive `run`.
int run_check(int argc, char** argv, const check_limits& limits) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "VELK: no se pudo abrir la pantalla para la comprobación\n");
        return 1;
    }
    GError* error = nullptr;
    // The X's are replaced by random characters, so each check gets a new folder and two running
    // at once do not share data or a lock.
    char* temp = g_dir_make_tmp("velk-comprobar-XXXXXX", &error);
    if (!temp) {
        std::fprintf(stderr, "VELK: %s\n", error ? error->message : "sin carpeta temporal");
        g_clear_error(&error);
        return 1;
    }
    const std::filesystem::path folder(temp);
    g_free(temp);
    const data_layout layout(folder / "datos");
    data_layout::make_private_folder(layout.root());
    auto acquired = instance_lock::acquire(layout);
    // Both a busy folder and an error text end here; the lock itself stays in `acquired` until the
    // function returns.
    if (!std::holds_alternative<instance_lock>(acquired)) {
        std::fprintf(stderr, "VELK: no se pudo tomar la carpeta de la comprobación\n");
        return 1;
    }

    host_commands commands(layout, {.window = true});
    auto router = app_router::make(commands, document_assets(), {.serve = false});
    if (!router) return 1;
    // Lives outside the block because the reports are written after the window and its target have
    // been destroyed.
    std::optional<check_run> run;
    {
        gtk_shell shell(layout, *router, commands, false);
        // Declared after the shell, so it goes first and can still disconnect from a live view.
        gtk_check_target target(shell);
        const std::string web_view_version = std::to_string(webkit_get_major_version()) + "." +
                                             std::to_string(webkit_get_minor_version()) + "." +
                                             std::to_string(webkit_get_micro_version());
        run.emplace(target, folder, [&commands] { return stored_sales(commands); },
                    check_setup{{std::string(app::product_name) + " " + std::string(app::version), system_version(),
                                      "WebKitGTK", web_view_version},
                                     limits});
        shell.start();
        // The load has already begun, but its end is only reported once gtk_main() runs, so
        // following the view from here misses nothing describe() needs.
        target.watch(shell.window() ? shell.window()->view() : nullptr);
        // The clock is looked at from the main loop; once a step ran out of time the window is
        // closed without waiting for the page, and left behind if it hangs in its own close.
        const guint timer = g_timeout_add(k_tick_ms, [](gpointer data) -> gboolean {
            if (static_cast<check_run*>(data)->tick()) gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, &*run);
        run->start([&run, &shell] {
            if (!run->cut_short()) return;
            if (auto* w = shell.window()) {
                w->close();
            } else {
                // With no window there is no destroy callback to end the main loop, so it is ended
                // directly.
                gtk_main_quit();
            }
        });
        gtk_main();
        // The callback always asks to continue, so the id is still valid here, unlike that of the
        // driver's timer.
        g_source_remove(timer);
        // Must come before the test of done(): it runs the callback left by close_window(), which
        // may be what completes the run.
        target.gone();
        if (!run->done()) run->abandon("la ventana se cerró antes de terminar");
    }
    const auto report = run->write_reports();
    std::printf("%s\nInforme: %s\n", run->report_text().c_str(), report.c_str());
    std::fflush(stdout);
    return run->passed() ? 0 : 1;
}


// True means only that the desktop accepted the launch, not that the page opened. On false, the
// caller goes on to tell the user that the program is already open.
bool open_address_in_browser(int argc, char** argv, const std::string& address) {
    if (!gtk_init_check(&argc, &argv)) return false;
    return g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr) == TRUE;
}

bool show_message_box(int argc, char** argv, const std::string& text) {
    // May be the first use of GTK in the process, for instance after a bad command line, or a
    // later one; repeating the call does no harm.
    if (!gtk_init_check(&argc, &argv)) return false;
    // The text goes in through "%s" because it can hold a folder name or an argument: a `%` in it
    // would otherwise be read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app::window_title).c_str());
    // Runs a main loop of its own and blocks until the dialog is answered or closed, so the caller
    // needs none.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return true;
}

}  // namespace velk
