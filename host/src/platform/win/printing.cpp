#include "platform/win/printing.hpp"

#include "lib/text_utils.hpp"
#include "lib/win/win_text.hpp"

#include <winspool.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace velk::win {

namespace {

constexpr double k_mm_per_inch = 25.4;

// WebView2 prints one page at a time in a web view and fails a print asked meanwhile. The page
// waits for its own receipts, so one that comes now was sent after it gave up on the first (or
// by a page loaded since): it is refused at once rather than sent to fail.
constexpr std::string_view k_already_printing = "ya se está imprimiendo otro recibo; espere a que salga y vuelva a intentarlo";

// The printers the spooler holds for this user: installed on this machine and connected from
// others. Level 4 reads the spooler's own list and asks no print server anything, so a server
// that is off does not hold the window up.
std::vector<std::wstring> spooler_printer_names() {
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<BYTE> buffer;
    DWORD needed = 0;
    DWORD count = 0;
    // A printer added between asking the size and reading the list asks for more room again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (EnumPrintersW(flags, nullptr, 4, buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                          &needed, &count)) {
            std::vector<std::wstring> names;
            const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
            for (DWORD i = 0; i < count; ++i) {
                if (info[i].pPrinterName && *info[i].pPrinterName) names.emplace_back(info[i].pPrinterName);
            }
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) break;
        buffer.resize(needed);
    }
    return {};
}

std::wstring default_printer_name() {
    DWORD size = 0;
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return {};  // no default printer (or no spooler)
    std::wstring name(size, L'\0');
    if (!GetDefaultPrinterW(name.data(), &size)) return {};
    name.resize(std::min<std::size_t>(name.find(L'\0'), name.size()));
    return name;
}

// Windows takes printer names without regard to case.
bool same_printer(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

std::vector<printer_entry> system_printers() {
    const std::wstring default_name = default_printer_name();
    std::vector<printer_entry> found;
    for (const auto& name : spooler_printer_names()) {
        found.push_back({narrow(name), !default_name.empty() && same_printer(name, default_name)});
    }
    sort_printers(found);
    return found;
}

paper_settings paper_for(const page_print& job) {
    return {widen(job.printer), job.width_mm / k_mm_per_inch, job.height_mm / k_mm_per_inch};
}

std::string print_outcome_text(HRESULT error, COREWEBVIEW2_PRINT_STATUS status, const std::string& printer) {
    if (SUCCEEDED(error) && status == COREWEBVIEW2_PRINT_STATUS_SUCCEEDED) return {};
    if (status == COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE) return "no se encontró la impresora «" + printer + "»";
    std::string text = "la impresora «" + printer + "» no recibió el recibo";
    if (FAILED(error)) text += ": " + os_error_text({static_cast<int>(error), std::system_category()});
    return text;
}

struct webview2_printer::printing {
    std::string printer;
    print_reply done;

    bool answered() const { return !done; }
    // Answers once; later calls (a completion after the window let go of it) do nothing.
    void answer(std::string error) {
        if (!done) return;
        print_reply reply = std::move(done);
        done = nullptr;
        reply(std::move(error));
    }
};

std::unique_ptr<webview2_printer> webview2_printer::make(ICoreWebView2* view, ICoreWebView2Environment* environment) {
    if (!view || !environment) return nullptr;
    ComPtr<ICoreWebView2_16> printing_view;
    ComPtr<ICoreWebView2Environment6> printing_environment;
    if (FAILED(view->QueryInterface(IID_PPV_ARGS(&printing_view))) ||
        FAILED(environment->QueryInterface(IID_PPV_ARGS(&printing_environment)))) {
        return nullptr;
    }
    // Runtimes that print by themselves but take no printer name would print to the default one.
    ComPtr<ICoreWebView2PrintSettings> settings;
    ComPtr<ICoreWebView2PrintSettings2> named;
    if (FAILED(printing_environment->CreatePrintSettings(&settings)) || !settings || FAILED(settings.As(&named))) {
        return nullptr;
    }
    return std::unique_ptr<webview2_printer>(new webview2_printer(std::move(printing_view), std::move(printing_environment)));
}

webview2_printer::webview2_printer(ComPtr<ICoreWebView2_16> view, ComPtr<ICoreWebView2Environment6> environment)
    : m_view(std::move(view)), m_environment(std::move(environment)) {}

webview2_printer::~webview2_printer() {
    for (const auto& waiting : m_printing) {
        if (auto job = waiting.lock()) {
            job->answer("la impresora «" + job->printer + "» no recibió el recibo: la página se cerró antes de imprimirlo");
        }
    }
}

void webview2_printer::list_printers(list_reply done) { done(system_printers()); }

void webview2_printer::print_page(const page_print& job, print_reply done) {
    std::erase_if(m_printing, [](const std::weak_ptr<printing>& p) { return p.expired(); });
    auto p = std::make_shared<printing>(printing{job.printer, std::move(done)});
    const bool busy = std::any_of(m_printing.begin(), m_printing.end(), [](const std::weak_ptr<printing>& w) {
        const auto other = w.lock();
        return other && !other->answered();
    });
    if (busy) return p->answer(std::string(k_already_printing));
    const auto failed = [&](HRESULT hr) { p->answer(print_outcome_text(hr, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, p->printer)); };

    ComPtr<ICoreWebView2PrintSettings> settings;
    ComPtr<ICoreWebView2PrintSettings2> named;
    HRESULT hr = m_environment->CreatePrintSettings(&settings);
    if (SUCCEEDED(hr) && settings) hr = settings.As(&named);
    if (FAILED(hr) || !named) return failed(FAILED(hr) ? hr : E_NOINTERFACE);

    // Paper of the roll's width and the receipt's own height, with no margins: the page lays the
    // receipt out within the roll's printable width itself.
    const paper_settings paper = paper_for(job);
    const HRESULT steps[] = {
        named->put_PrinterName(paper.printer.c_str()),
        named->put_MediaSize(COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM),
        settings->put_PageWidth(paper.width_in),
        settings->put_PageHeight(paper.height_in),
        settings->put_MarginTop(0),
        settings->put_MarginBottom(0),
        settings->put_MarginLeft(0),
        settings->put_MarginRight(0),
        settings->put_Orientation(COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT),
        settings->put_ScaleFactor(1.0),
        settings->put_ShouldPrintBackgrounds(TRUE),
        settings->put_ShouldPrintHeaderAndFooter(FALSE),
        settings->put_ShouldPrintSelectionOnly(FALSE),
        named->put_Copies(1),
        named->put_PagesPerSide(1),
    };
    for (const HRESULT step : steps) {
        if (FAILED(step)) return failed(step);
    }

    m_printing.push_back(p);
    hr = m_view->Print(settings.Get(), make_handler<ICoreWebView2PrintCompletedHandler>(
                                           [p](HRESULT error, COREWEBVIEW2_PRINT_STATUS status) -> HRESULT {
                                               p->answer(print_outcome_text(error, status, p->printer));
                                               return S_OK;
                                           })
                                           .Get());
    if (FAILED(hr)) failed(hr);
}

}  // namespace velk::win
