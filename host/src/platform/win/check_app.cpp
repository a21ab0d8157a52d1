// `velk-raruzu.exe --comprobar`: the check of a real PC (see lib/check_run.hpp) in the WebView2
// window, on a data folder of its own under the user's temporary folder. The report is printed
// to the console it was started from and kept in that folder with the receipt's PDF.
#include "platform/window_app.hpp"

#include "lib/app_description.hpp"
#include "lib/app_router.hpp"
#include "lib/check_run.hpp"
#include "lib/host_commands.hpp"
#include "lib/secure_random.hpp"
#include "lib/start_failure.hpp"
#include "lib/utf8_paths.hpp"
#include "platform/win/app_window.hpp"
#include "platform/win/printing.hpp"
#include "platform/win/webview2_loader.hpp"
#include "lib/win/win_text.hpp"

#include <objbase.h>

#include <cstdio>

namespace velk {

namespace {

constexpr std::string_view k_pdf_printer = "Microsoft Print to PDF";

// Adapts the window's events to the callbacks check_run waits on. An answer that depends on a load
// or on the window's end is parked in m_on_load or m_on_close until loaded() or gone() delivers
// it; script and print answers come straight through app_window.
class webview2_check_target final : public check_target {
public:
    webview2_check_target(win::app_window& window, std::string version) : m_window(window), m_version(std::move(version)) {}

    // The document finished loading (or failed to): whoever waits for it is answered.
    void loaded(bool ok) {
        m_loaded = ok;
        // The slot is emptied before the call, so a callback that starts a reload can park a new
        // one in it, and a later load does not answer the old one twice.
        if (auto waiting = std::exchange(m_on_load, nullptr)) waiting(ok);
    }
    // The window is gone: a close waiting for that is answered.
    void gone() {
        if (auto waiting = std::exchange(m_on_close, nullptr)) waiting();
    }

    void describe(std::function<void(bool, std::string)> done) override {
        const auto answer = [this, done](bool ok) {
            done(ok, ok ? "WebView2 " + m_version : "WebView2 " + m_version + " no cargó el documento");
        };
        // A load that has already ended, well or badly, is answered at once; otherwise the answer
        // waits for loaded().
        if (m_loaded) return answer(*m_loaded);
        m_on_load = answer;
    }
    void run_in_page(const std::string& body,
                     std::function<void(std::optional<std::string>, std::string)> done) override {
        // The body becomes an async function called on the spot, so it may use await and must
        // return its value: "return 1 + 1" is sent as "(async () => {return 1 + 1})()". A body
        // ending in a // comment would swallow the closing part.
        m_window.evaluate("(async () => {" + body + "})()", std::move(done));
    }
    void reload_page(std::function<void(std::string)> done) override {
        // Parked before the reload is requested so its end cannot be missed. m_loaded is not
        // consulted, since it still holds the previous load's result.
        m_on_load = [done](bool ok) { done(ok ? "" : "el documento no volvió a cargar"); };
        m_window.reload_document();
    }
    void print_to_pdf(const std::filesystem::path& pdf, double width_in, double height_in,
                      std::function<void(std::string, bool)> done) override {
        // The system's own PDF printer is named when it is there: it is what most shops test with.
        bool has_pdf_printer = false;
        for (const auto& p : win::system_printers()) has_pdf_printer |= p.name == k_pdf_printer;
        const std::string note = has_pdf_printer ? "; impresora «Microsoft Print to PDF» presente"
                                                 : "; sin impresora «Microsoft Print to PDF»";
        // The printer note goes only with an error; success has to stay an empty string.
        m_window.print_to_pdf(pdf, width_in, height_in,
                              [done, note](std::string error) { done(error.empty() ? "" : error + note, false); });
    }
    void close_window(std::function<void()> done) override {
        // Answered by gone() once the message loop has ended, not when the close is requested.
        m_on_close = std::move(done);
        m_window.close();
    }

private:
    win::app_window& m_window;
    std::string m_version;
    // Empty until the first load ends, then the latest result; a reload does not clear it.
    std::optional<bool> m_loaded;
    // One slot: a second waiter replaces the first.
    std::function<void(bool)> m_on_load;
    std::function<void()> m_on_close;
};

std::optional<std::filesystem::path> check_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    const auto suffix = random_hex(6);
    // Without a random suffix there is no folder, rather than a predictable or shared name.
    if (n == 0 || !suffix) return std::nullopt;
    auto folder = std::filesystem::path(std::wstring(temp, n)) / path_from_utf8("velk-comprobar-" + *suffix);
    // make_private_folder answers a truthy value on failure.
    if (data_layout::make_private_folder(folder)) return std::nullopt;
    return folder;
}

}  // namespace

int run_check(int, char**) {
    const auto folder = check_folder();
    if (!folder) {
        std::fprintf(stderr, "VELK: no se pudo crear la carpeta temporal de la comprobación\n");
        return 1;
    }
    const data_layout layout(*folder / "datos");
    data_layout::make_private_folder(layout.root());
    auto acquired = instance_lock::acquire(layout);
    // Points into `acquired`, which therefore has to live as long as the lock is needed, here
    // until the function returns.
    auto* lock = std::get_if<instance_lock>(&acquired);

    // Lets a run that cannot start still write a report: check_run needs a target, but that branch
    // only abandons the run, so these empty methods may leave their callbacks unanswered.
    struct no_target final : check_target {
        void describe(std::function<void(bool, std::string)>) override {}
        void run_in_page(const std::string&, std::function<void(std::optional<std::string>, std::string)>) override {}
        void reload_page(std::function<void(std::string)>) override {}
        void print_to_pdf(const std::filesystem::path&, double, double, std::function<void(std::string, bool)>) override {}
        void close_window(std::function<void()>) override {}
    } nothing;

    std::optional<check_run> run;
    // WebView2 needs a single-threaded apartment on the window's thread. The result is kept
    // because only a successful call, S_FALSE included, is paired with CoUninitialize.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const auto loader = win::webview2_loader::load();
    const auto version = loader ? loader->runtime_version() : std::nullopt;
    if (!lock || !com || !version) {
        run.emplace(nothing, *folder, [] { return std::nullopt; });
        // A missing runtime is named first, even if the lock or COM failed too.
        run->abandon(!version ? describe_start_failure(start_stage::runtime, 0, "").log_line
                              : "no se pudo preparar la comprobación");
    } else {
        host_commands commands(layout, {.window = true});
        auto router = app_router::make(commands, document_assets(), {.serve = false});
        data_layout::make_private_folder(layout.webview_data());
        // The window's hook needs the target and the target needs the window, so the hook goes
        // through this pointer, null until the target exists.
        webview2_check_target* target_ptr = nullptr;
        win::app_window window(GetModuleHandleW(nullptr), *router, commands, *loader, layout.webview_data(),
                               {.on_loaded = [&target_ptr](bool ok) {
                                   if (target_ptr) target_ptr->loaded(ok);
                               }});
        webview2_check_target target(window, *version);
        target_ptr = &target;
        run.emplace(target, *folder, [&commands] { return stored_sales(commands); });
        if (auto err = window.open()) {
            run->abandon(*err);
        } else {
            // Starts before the loop because the window's events, and the answers they bring, are
            // dispatched by it.
            run->start([] {});
            MSG msg;
            // Ends on WM_QUIT (0) and also on an error (-1), which a plain truth test would take
            // for a message.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Comes before the done() test: a run whose last wait is for the close can finish here
            // instead of being abandoned.
            target.gone();
            if (!run->done()) {
                run->abandon(window.failure() ? window.failure()->log_line : "la ventana se cerró antes de terminar");
            }
        }
    }
    const auto report = run->write_reports();
    std::printf("%s\nInforme: %s\n", run->report_text().c_str(), path_to_utf8(report).value_or("").c_str());
    std::fflush(stdout);
    // By now the window and its WebView2 objects are gone with the block above; they have to be
    // released before COM is.
    if (com) CoUninitialize();
    return run->passed() ? 0 : 1;
}

}  // namespace velk
