// The one-command check of a real PC (`--comprobar`): the real window on a data folder of its
// own, going through what a shop does every day, as the cashier would: the document loads, a sale
// is made through the screens and the real bridge and read back from the store, a copy is written
// and restored, an export is prepared and fetched, a receipt is printed to a PDF, and the window
// closes with its flush and the sale is on disk. Each step says OK or FALLA and why; the report is
// written in Spanish for the owner and as JSON for whoever helps the store.
//
// The steps and their order live here, platform-free; each window only describes its web view,
// runs a page script, reloads, prints a PDF and closes itself (`check_target`).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velk {

class host_commands;

struct check_result {
    enum class outcome { ok, failed, skipped };
    std::string id;
    std::string title;
    outcome result = outcome::failed;
    std::string detail;
};

// What a window offers the check. Every call answers once, on the window's thread.
class check_target {
public:
    virtual ~check_target() = default;
    // Whether the web view is up, with its name and version ("WebView2 131.0…"), or the error.
    virtual void describe(std::function<void(bool ok, std::string detail)> done) = 0;
    // Runs an async function body in the page and answers its value as JSON, or nothing and the
    // error text.
    virtual void run_in_page(const std::string& async_body,
                             std::function<void(std::optional<std::string> json, std::string error)> done) = 0;
    // Loads the document again, as a restore does, and answers once it has loaded (or the error).
    virtual void reload_page(std::function<void(std::string error)> done) = 0;
    // Prints the page as it stands to `pdf` on paper of the roll's size; answers "" or the error;
    // `skipped` when this system's window cannot print to a file.
    virtual void print_to_pdf(const std::filesystem::path& pdf, double width_in, double height_in,
                              std::function<void(std::string error, bool skipped)> done) = 0;
    // Closes the window with the page's flush and answers once it is gone.
    virtual void close_window(std::function<void()> done) = 0;
};

// The sales the check's own store holds, read through the commands as the page would (after
// every command waiting in the lanes has run), or nothing when the store cannot be read.
std::optional<std::size_t> stored_sales(host_commands& commands);

class check_run {
public:
    // `stored_sales` counts the sales in the check's data folder once the window is gone.
    check_run(check_target& target, std::filesystem::path folder,
              std::function<std::optional<std::size_t>()> stored_sales);

    // Goes through the steps; `finished` runs once, after the last.
    void start(std::function<void()> finished);
    // The window is gone before the steps were done (it could not start, or was closed): the
    // steps not done yet fail with `reason`, and the close step says what the store holds.
    void abandon(const std::string& reason);
    bool done() const { return m_step >= steps().size(); }

    const std::vector<check_result>& results() const { return m_results; }
    bool passed() const;
    // One line per step ("3. Vender por el puente: OK (…)"), then the verdict.
    std::string report_text() const;
    std::string report_json() const;
    // Writes informe.txt and informe.json into the folder; answers the text's path.
    std::filesystem::path write_reports() const;

    enum class step_kind { describe, page, reload, print, close };
    struct step {
        const char* id;
        const char* title;
        step_kind kind;
        const char* body;  // page steps: an async function body answering {ok, detalle}
        bool needed;       // when it fails, the page steps after it cannot run
    };
    static const std::vector<step>& steps();
    // The helpers every page step's body may use (waiting for what the screen shows, clicking).
    static const char* page_prelude();

private:
    void next();
    void finish_step(check_result::outcome outcome, std::string detail);

    check_target& m_target;
    std::filesystem::path m_folder;
    std::function<std::optional<std::size_t>()> m_stored_sales;
    std::function<void()> m_finished;
    std::vector<check_result> m_results;
    std::size_t m_step = 0;
    bool m_page_usable = true;
};

}  // namespace velk
