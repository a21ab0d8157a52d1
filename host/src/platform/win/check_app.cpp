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
// How often the check looks at its clock.
constexpr UINT k_tick_ms = 250;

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
        if (m_loaded) return answer(*m_loaded);
        m_on_load = answer;
    }
    void run_in_page(const std::string& body,
                     std::function<void(std::optional<std::string>, std::string)> done) override {
        m_window.evaluate("(async () => {" + body + "})()", std::move(done));
    }
    void reload_page(std::function<void(std::string)> done) override {
        m_on_load = [done](bool ok) { done(ok ? "" : "el documento no volvió a cargar"); };
        m_window.reload_document();
    }
    void print_to_pdf(const std::filesystem::path& pdf, double width_in, double height_in,
                      std::function<void(pdf_printed)> done) override {
        // WebView2's Print takes a printer but no file to print into, and the system's own PDF
        // printer asks for one in its "Save as" dialog: the PDF comes from PrintToPdf, and the
        // real print path is proven apart (see the step's page part).
        bool has_pdf_printer = false;
        for (const auto& p : win::system_printers()) has_pdf_printer |= p.name == k_pdf_printer;
        const std::string route = has_pdf_printer
                                      ? "con PrintToPdf: a «Microsoft Print to PDF» no se le puede dar el archivo sin su "
                                        "diálogo «Guardar como»"
                                      : "con PrintToPdf (no hay impresora «Microsoft Print to PDF» en este equipo)";
        m_window.print_to_pdf(pdf, width_in, height_in, [done, route](std::string error) {
            done({error.empty() ? "" : error + " (" + route + ")", false, error.empty() ? route : ""});
        });
    }
    void close_window(std::function<void()> done) override {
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

// "Windows 10.0.19045": the version the system itself holds. GetVersionEx answers what the
// program's manifest declares it was made for; RtlGetVersion answers the truth.
std::string windows_version() {
    using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<rtl_get_version>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return "Windows (versión desconocida)";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

// The check's clock, read from the thread's message loop.
check_run* g_ticking = nullptr;

void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
    // A window hung in its own close is not waited for: the report comes first.
    if (g_ticking && g_ticking->tick()) PostQuitMessage(0);
}

}  // namespace

int run_check(int, char**, const check_limits& limits) {
    const auto folder = check_folder();
    if (!folder) {
        std::fprintf(stderr, "VELK: no se pudo crear la carpeta temporal de la comprobación\n");
        return 1;
    }
    const data_layout layout(*folder / "datos");
    data_layout::make_private_folder(layout.root());
    auto acquired = instance_lock::acquire(layout);
    auto* lock = std::get_if<instance_lock>(&acquired);

    struct no_target final : check_target {
        void describe(std::function<void(bool, std::string)>) override {}
        void run_in_page(const std::string&, std::function<void(std::optional<std::string>, std::string)>) override {}
        void reload_page(std::function<void(std::string)>) override {}
        void print_to_pdf(const std::filesystem::path&, double, double, std::function<void(pdf_printed)>) override {}
        void close_window(std::function<void()>) override {}
    } nothing;

    std::optional<check_run> run;
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const auto loader = win::webview2_loader::load();
    const auto version = loader ? loader->runtime_version() : std::nullopt;
    check_setup how{{std::string(app::product_name) + " " + std::string(app::version), windows_version(), "WebView2",
                          version},
                         limits};
    if (!lock || !com || !version) {
        run.emplace(nothing, *folder, [] { return std::nullopt; }, how);
        run->abandon(!version ? std::string(k_missing_runtime_line) : "no se pudo preparar la comprobación");
    } else {
        host_commands commands(layout, {.window = true});
        auto router = app_router::make(commands, document_assets(), {.serve = false});
        data_layout::make_private_folder(layout.webview_data());
        webview2_check_target* target_ptr = nullptr;
        win::app_window window(GetModuleHandleW(nullptr), *router, commands, *loader, layout.webview_data(),
                               {.on_loaded = [&target_ptr](bool ok) {
                                   if (target_ptr) target_ptr->loaded(ok);
                               }});
        webview2_check_target target(window, *version);
        target_ptr = &target;
        run.emplace(target, *folder, [&commands] { return stored_sales(commands); }, how);
        if (auto err = window.open()) {
            run->abandon(*err);
        } else {
            g_ticking = &*run;
            const UINT_PTR timer = SetTimer(nullptr, 0, k_tick_ms, &on_tick);
            run->start([&run, &window] {
                // A step ran out of time: the window is closed without waiting for the page.
                if (run->cut_short()) window.close();
            });
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            KillTimer(nullptr, timer);
            g_ticking = nullptr;
            target.gone();
            if (!run->done()) {
                const auto& failure = window.failure();
                run->abandon(!failure                   ? "la ventana se cerró antes de terminar"
                             : failure->runtime_missing ? std::string(k_missing_runtime_line)
                                                        : failure->log_line);
            }
        }
    }
    const auto report = run->write_reports();
    std::printf("%s\nInforme: %s\n", run->report_text().c_str(), path_to_utf8(report).value_or("").c_str());
    std::fflush(stdout);
    if (com) CoUninitialize();
    return run->passed() ? 0 : 1;
}

}  // namespace velk
