// The one-command check of a real PC (`--comprobar`): the real window on a data folder of its
// own, going through what a shop does every day, as the cashier would: the document loads, a sale
// is made through the screens and the real bridge and read back from the store, a copy is written
// and restored, an export is prepared and fetched, a receipt is printed to a PDF, and the window
// closes with its flush and the sale is on disk. Each step says OK or FALLA and why; the report is
// written in Spanish for the owner and as JSON for whoever helps the store, headed by the
// program's, the system's and the web view's versions.
//
// The check always ends with its report: each step has a time limit and so has the whole run,
// so a web view that never answers (blocked by a policy, a hung page) fails its step with "sin
// respuesta en N s", and the steps after it are reported as not run.
//
// The steps and their order live here, platform-free; each window only describes its web view,
// runs a page script, reloads, prints a PDF and closes itself (`check_target`), and calls `tick`
// now and then so the limits are kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velk {

class host_commands;

struct check_result {
    enum class outcome { ok, failed, skipped, not_run };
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
    struct pdf_printed {
        std::string error;  // empty when the PDF was written
        bool skipped = false;  // this system's window cannot print to a file
        std::string route;  // which way the PDF was made, and why that way, for the report
    };
    // Prints the page as it stands to `pdf` on paper of the roll's size.
    virtual void print_to_pdf(const std::filesystem::path& pdf, double width_in, double height_in,
                              std::function<void(pdf_printed)> done) = 0;
    // Closes the window with the page's flush and answers once it is gone.
    virtual void close_window(std::function<void()> done) = 0;
};

// What the report's head says about the machine it ran on.
struct check_machine {
    std::string program;   // "VELK Raruzu 1.0.0"
    std::string system;    // "Windows 10.0.19045"
    std::string web_view;  // "WebView2", "WebKitGTK"
    std::optional<std::string> web_view_version;  // nothing when no runtime answered
};

// How long the check waits for one step, and for the whole run.
struct check_limits {
    std::chrono::seconds step{60};
    std::chrono::seconds whole{300};
    // A step limit given by whoever runs the check (a slow PC): the whole run gets five of them.
    static check_limits with_step(std::chrono::seconds step) { return {step, step * 5}; }
};

using check_clock = std::function<std::chrono::steady_clock::time_point()>;

// What the report names and how long the check waits, by the clock it reads.
struct check_setup {
    check_machine machine;
    check_limits limits;
    check_clock now = [] { return std::chrono::steady_clock::now(); };
};

// Whether the step under way, started at `step_started` in a run started at `run_started`, has
// run out of time at `now`: its own limit first, then the whole run's.
enum class check_timing { in_time, step_over, run_over };
check_timing judge_check_timing(const check_limits& limits, std::chrono::steady_clock::time_point run_started,
                                std::chrono::steady_clock::time_point step_started,
                                std::chrono::steady_clock::time_point now);
// What the report says of a step that ran out of time.
std::string no_answer_text(check_timing timing, const check_limits& limits);

// The sales the check's own store holds, read through the commands as the page would (after
// every command waiting in the lanes has run), or nothing when the store cannot be read.
std::optional<std::size_t> stored_sales(host_commands& commands);

class check_run {
public:
    // `stored_sales` counts the sales in the check's data folder once the window is gone.
    check_run(check_target& target, std::filesystem::path folder,
              std::function<std::optional<std::size_t>()> stored_sales, check_setup how = {});

    // Goes through the steps; `finished` runs once, after the last, or once a step ran out of
    // time (then the window may still be open: closing it is the caller's).
    void start(std::function<void()> finished);
    // Keeps the limits: a step that ran out of time fails, the rest are not run, and the run
    // finishes. An answer that comes after that is ignored. Answers true, once, when the window
    // the caller then asked to close has not gone in the time a close takes: it is left behind.
    bool tick();
    // The window is gone before the steps were done (it could not start, or was closed): the
    // step under way fails with `reason` and the rest are not run.
    void abandon(const std::string& reason);
    bool done() const { return m_step >= steps().size(); }
    // The run ended on a step that ran out of time.
    bool cut_short() const { return m_cut_short; }

    const std::vector<check_result>& results() const { return m_results; }
    bool passed() const;
    // The machine, one line per step ("3. Vender por el puente: OK (…)"), then the verdict.
    std::string report_text() const;
    std::string report_json() const;
    // Writes informe.txt and informe.json into the folder; answers the text's path.
    std::filesystem::path write_reports() const;

    enum class step_kind { describe, page, reload, print, close };
    struct step {
        const char* id;
        const char* title;
        step_kind kind;
        const char* body;  // page and print steps: an async function body answering {ok, detalle}
        bool needed;       // when it fails, the page steps after it cannot run
    };
    static const std::vector<step>& steps();
    // The helpers every page step's body may use (waiting for what the screen shows, clicking).
    static const char* page_prelude();

private:
    using page_answer = std::function<void(bool ok, std::string detail)>;
    void next();
    void finish_step(check_result::outcome outcome, std::string detail);
    // Every step from the one under way on: the first gets `outcome`, the rest are not run.
    void stop_here(check_result::outcome outcome, const std::string& detail);
    // Runs a step's body in the page; `done` runs only if that step is still the one under way.
    void run_body(const char* body, page_answer done);
    // Wraps an answer of the target so that it counts only for the step it was asked for.
    template <class F>
    auto for_this_step(F f);

    check_target& m_target;
    std::filesystem::path m_folder;
    std::function<std::optional<std::size_t>()> m_stored_sales;
    check_setup m_setup;
    std::function<void()> m_finished;
    std::vector<check_result> m_results;
    std::size_t m_step = 0;
    bool m_started = false;
    bool m_cut_short = false;
    bool m_window_left = false;
    std::chrono::steady_clock::time_point m_cut_at;
    bool m_page_usable = true;
    std::chrono::steady_clock::time_point m_run_started;
    std::chrono::steady_clock::time_point m_step_started;
};

}  // namespace velk
