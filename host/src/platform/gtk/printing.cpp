#include "platform/gtk/printing.hpp"

#include <gtk/gtkunixprint.h>

#include <memory>
#include <string>
#include <vector>

namespace velk {

namespace {

// The system lists its printers one backend at a time (CUPS may sit on a slow network); the
// owner gets what was found by then rather than a setting card that never fills.
constexpr guint k_list_timeout_seconds = 8;

constexpr const char* k_paper_name = "velk-recibo";
constexpr const char* k_paper_display = "Rollo de recibos";

std::string printer_error_text(const GError* error, const std::string& printer) {
    if (error && error->domain == WEBKIT_PRINT_ERROR && error->code == WEBKIT_PRINT_ERROR_PRINTER_NOT_FOUND) {
        return "no se encontró la impresora «" + printer + "»";
    }
    return "la impresora «" + printer + "» no recibió el recibo" +
           (error && error->message && *error->message ? std::string(": ") + error->message : std::string());
}

// One listing: printers found so far, answered once, when GTK has heard from every backend or
// when the wait is over.
struct listing {
    silent_printer::list_reply done;
    std::vector<printer_entry> found;
    bool answered = false;
    guint timeout = 0;

    void answer() {
        if (answered) return;
        answered = true;
        if (timeout) {
            g_source_remove(timeout);
            timeout = 0;
        }
        sort_printers(found);
        auto reply = std::move(done);
        reply(std::move(found));
    }
};

using listing_ref = std::shared_ptr<listing>;

gboolean on_printer(GtkPrinter* printer, gpointer data) {
    auto& state = **static_cast<listing_ref*>(data);
    if (state.answered) return TRUE;  // stop: the answer is gone already
    // "Print to File" and the like are not printers a receipt can go to.
    if (!gtk_printer_is_virtual(printer)) {
        state.found.push_back({gtk_printer_get_name(printer), gtk_printer_is_default(printer) != FALSE});
    }
    return FALSE;
}

}  // namespace

struct gtk_silent_printer::printing {
    gtk_silent_printer* owner;
    WebKitPrintOperation* operation;
    std::string printer;
    print_reply done;
    std::string error;
    gulong failed_handler = 0;
    gulong finished_handler = 0;
};

gtk_silent_printer::gtk_silent_printer(std::function<WebKitWebView*()> view) : m_view(std::move(view)) {}

gtk_silent_printer::~gtk_silent_printer() {
    for (printing* job : std::vector<printing*>(m_printing.begin(), m_printing.end())) forget(job);
}

void gtk_silent_printer::list_printers(list_reply done) {
    auto state = std::make_shared<listing>();
    state->done = std::move(done);
    state->timeout = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, k_list_timeout_seconds, [](gpointer data) -> gboolean {
        auto& s = **static_cast<listing_ref*>(data);
        s.timeout = 0;
        s.answer();
        return G_SOURCE_REMOVE;
    }, new listing_ref(state), [](gpointer data) { delete static_cast<listing_ref*>(data); });
    // GTK calls the destroy function once every backend has listed its printers.
    gtk_enumerate_printers(&on_printer, new listing_ref(state), [](gpointer data) {
        auto* ref = static_cast<listing_ref*>(data);
        (*ref)->answer();
        delete ref;
    }, FALSE);
}

void gtk_silent_printer::print_page(const page_print& job, print_reply done) {
    WebKitWebView* view = m_view ? m_view() : nullptr;
    if (!view) return done("la ventana no está lista para imprimir");

    // Paper of the roll's width and the receipt's own height, with no margins: the page lays the
    // receipt out within the roll's printable width itself.
    GtkPaperSize* paper = gtk_paper_size_new_custom(k_paper_name, k_paper_display, job.width_mm, job.height_mm, GTK_UNIT_MM);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, job.printer.c_str());
    gtk_print_settings_set_paper_size(settings, paper);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_settings_set_n_copies(settings, 1);
    gtk_print_settings_set_scale(settings, 100.0);
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_ALL);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    g_object_unref(settings);
    gtk_paper_size_free(paper);

    auto* p = new printing{this, operation, job.printer, std::move(done), {}};
    m_printing.insert(p);
    p->failed_handler = g_signal_connect(operation, "failed", G_CALLBACK(&gtk_silent_printer::on_failed), p);
    p->finished_handler = g_signal_connect(operation, "finished", G_CALLBACK(&gtk_silent_printer::on_finished), p);
    webkit_print_operation_print(operation);
}

// WebKit says "failed" and then, always, "finished".
void gtk_silent_printer::on_failed(WebKitPrintOperation*, GError* error, gpointer job) {
    auto* p = static_cast<printing*>(job);
    p->error = printer_error_text(error, p->printer);
}

void gtk_silent_printer::on_finished(WebKitPrintOperation*, gpointer job) {
    auto* p = static_cast<printing*>(job);
    auto done = std::move(p->done);
    auto error = std::move(p->error);
    p->owner->forget(p);
    done(std::move(error));
}

void gtk_silent_printer::forget(printing* job) {
    m_printing.erase(job);
    g_signal_handler_disconnect(job->operation, job->failed_handler);
    g_signal_handler_disconnect(job->operation, job->finished_handler);
    // Inside "finished" the signal's own reference keeps the operation alive until it returns.
    g_object_unref(job->operation);
    delete job;
}

}  // namespace velk
