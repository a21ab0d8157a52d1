// The one-command check's sequence, against a window that answers as it is told: what each step
// reports, that a page that never loaded does not hold every later step up, that a web view that
// never answers fails its step on a clock the test moves (nothing sleeps), and the report's words.
#include "lib/check_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

namespace velk {
namespace {

using namespace std::chrono_literals;
using clock_point = std::chrono::steady_clock::time_point;

// Answers at once; page steps by the step's id (found in the body), as configured. A step named
// in `silent` is never answered: its reply is kept, to be given late.
class scripted_target final : public check_target {
public:
    bool loads = true;
    std::map<std::string, std::string> page_answers;  // id → JSON the page answers
    std::string page_error = "";                      // answered when a step has no JSON configured
    bool pdf_skipped = false;
    // Says by which way the PDF was printed. The report puts it right after the file's size, and
    // when it is empty nothing is added there.
    std::string pdf_route;
    // Ids of the steps that never answer. "ventana" and "cierre" are not page steps, so describe()
    // and close_window() look for them on their own.
    std::set<std::string> silent;
    // What was asked of the window, in order. A call is noted before its silence is decided, so a
    // step that never answers still counts as asked.
    std::vector<std::string> calls;
    // Only one reply is kept: a later silent step replaces the earlier one. A test with two silent
    // steps has to give the first reply before the second step is asked.
    std::function<void()> late;  // the reply of the last step left unanswered

    void describe(std::function<void(bool, std::string)> done) override {
        calls.push_back("describe");
        if (silent.count("ventana")) {
            // The late reply is a success on purpose: if the run took it, a failed step would turn
            // into a passed one and the test would see it.
            late = [done] { done(true, "tarde"); };
            return;
        }
        done(loads, loads ? "WebView2 131.0" : "no cargó");
    }
    void run_in_page(const std::string& body, std::function<void(std::optional<std::string>, std::string)> done) override {
        for (const auto& s : check_run::steps()) {
            // The step is recognised by finding its script inside the text to run, so the text may
            // have more around it. Steps with no script of their own are passed over, and the
            // first match decides.
            if (s.body && body.find(s.body) != std::string::npos) {
                calls.push_back(s.id);
                if (silent.count(s.id)) {
                    late = [done] { done(R"({"ok":true,"detalle":"tarde"})", ""); };
                    return;
                }
                const auto it = page_answers.find(s.id);
                if (it != page_answers.end()) return done(it->second, "");
                // A page step with nothing configured gives no JSON, only the error text, like a
                // page that could not carry out the script.
                return done(std::nullopt, page_error);
            }
        }
        done(std::nullopt, "paso desconocido");
    }
    void reload_page(std::function<void(std::string)> done) override {
        calls.push_back("reload");
        done("");
    }
    void print_to_pdf(const std::filesystem::path& pdf, double width_in, double, std::function<void(pdf_printed)> done) override {
        calls.push_back("print");
        if (pdf_skipped) return done({"no aplica", true, ""});
        // The receipt's width arrives in inches: 80 mm divided by 25.4 is about 3.15.
        EXPECT_NEAR(width_in, 80.0 / 25.4, 1e-9);
        // These 8 characters are the "(8 bytes)" the reports show. The unnamed stream closes at
        // the end of this statement, so the file is complete on disk before done() lets the run
        // look at its size.
        std::ofstream(pdf) << "%PDF-1.4";
        done({"", false, pdf_route});
    }
    void close_window(std::function<void()> done) override {
        calls.push_back("close");
        if (silent.count("cierre")) {
            late = done;
            return;
        }
        done();
    }
};

const std::string k_ok = R"({"ok":true,"detalle":"bien"})";

// A clock the test moves by hand.
struct test_clock {
    clock_point now{};
    check_clock reader() {
        // The reader refers back to this object, so the clock has to outlive the run that uses it;
        // the tests declare it first. Moving `now` has no effect until the run reads the clock
        // again.
        return [this] { return now; };
    }
};

check_setup machine_setup(test_clock& clock, check_limits limits = {}) {
    return {{"VELK Raruzu 1.0.0", "Windows 10.0.19045", "WebView2", "131.0.2903.70"}, limits, clock.reader()};
}

// Writes an answer for every step that has a script, replacing what was there. A test that wants
// one step to fail calls this first and then changes that step's entry.
void answer_every_page_step(scripted_target& target) {
    for (const auto& s : check_run::steps()) {
        if (s.body) target.page_answers[s.id] = k_ok;
    }
}

// Read from the JSON report and not from results(), so the words an outcome is written with are
// tested too.
std::vector<std::string> outcomes(const check_run& run) {
    std::vector<std::string> out;
    const nlohmann::json json = nlohmann::json::parse(run.report_json());
    for (const auto& p : json["pasos"]) out.push_back(p["resultado"]);
    return out;
}

TEST(CheckRun, EveryStepPassesAndTheReportSaysSoInSpanishAndJsonHeadedByTheVersions) {
    test::temp_dir tmp;
    test_clock clock;
    scripted_target target;
    answer_every_page_step(target);
    target.pdf_route = "con PrintToPdf";
    // The function stands for counting the sales in the store on disk once the window is closed.
    // The 1 agrees with the one sale the run makes, so the close step passes.
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(1); }, machine_setup(clock));
    bool finished = false;
    // This target answers inside each call, so the whole run is over by the time start() returns
    // and nothing has to be waited for.
    run.start([&] { finished = true; });
    ASSERT_TRUE(finished);
    EXPECT_TRUE(run.passed());
    EXPECT_FALSE(run.cut_short());
    // Ten calls for nine steps: the receipt step first prints to a PDF and then runs its own
    // script in the page.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"describe", "documento", "venta", "leer", "copia", "reload", "exportar",
                                                       "print", "recibo", "close"}));
    const auto text = run.report_text();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the report begins with these two lines.
    EXPECT_EQ(text.rfind("Comprobación de VELK en esta PC\nVELK Raruzu 1.0.0 · Windows 10.0.19045 · WebView2 131.0.2903.70\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("1. Abrir la ventana: OK (WebView2 131.0)"), std::string::npos) << text;
    EXPECT_NE(text.find("3. Vender por el puente: OK (bien)"), std::string::npos) << text;
    // The detail is put together from both halves of the step: the file with its size and print
    // route, then, after the semicolon, what the page answered.
    EXPECT_NE(text.find("8. Imprimir un recibo de prueba a PDF: OK (recibo-de-prueba.pdf (8 bytes) con PrintToPdf; bien)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("9. Cerrar guardando: OK (ventana cerrada; el almacén en disco tiene 1 venta(s))"), std::string::npos);
    EXPECT_NE(text.find("Resultado: todo funciona."), std::string::npos);

    // Writes both reports into the run's folder and answers the path of the text one; the JSON is
    // found beside it.
    const auto written = run.write_reports();
    EXPECT_EQ(written.filename(), "informe.txt");
    std::ifstream in(tmp.path() / "informe.json");
    const auto json = nlohmann::json::parse(in);
    EXPECT_TRUE(json["ok"].get<bool>());
    EXPECT_EQ(json["programa"], "VELK Raruzu 1.0.0");
    EXPECT_EQ(json["sistema"], "Windows 10.0.19045");
    EXPECT_EQ(json["vista_web"], (nlohmann::json{{"nombre", "WebView2"}, {"version", "131.0.2903.70"}}));
    EXPECT_EQ(json["pasos"].size(), check_run::steps().size());
    EXPECT_EQ(json["pasos"][2]["resultado"], "OK");
}

TEST(CheckRun, APageThatNeverLoadedLeavesTheLaterPageStepsNotRunAndStillCloses) {
    test::temp_dir tmp;
    scripted_target target;
    // No page answers are set, so the first page step already gets this error.
    target.page_error = "no apareció la pantalla de inicio";
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(0); });
    run.start([] {});
    ASSERT_TRUE(run.done());
    EXPECT_FALSE(run.passed());
    // The page is not asked again once it did not load, and the close still runs.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"describe", "documento", "close"}));
    const auto& r = run.results();
    EXPECT_EQ(r[1].result, check_result::outcome::failed);
    EXPECT_EQ(r[1].detail, "no apareció la pantalla de inicio");
    EXPECT_EQ(r[2].result, check_result::outcome::not_run);
    EXPECT_EQ(r[2].detail, "no se pudo probar: falló un paso anterior");
    EXPECT_EQ(r.back().result, check_result::outcome::ok);  // nothing sold, nothing expected on disk
    EXPECT_NE(run.report_text().find("3. Vender por el puente: NO PROBADO (no se pudo probar: falló un paso anterior)"),
              std::string::npos);
    EXPECT_NE(run.report_text().find("hay pasos con FALLA"), std::string::npos);
}

TEST(CheckRun, TheCloseStepFailsWhenTheSaleIsNotOnDiskAfterTheWindowWent) {
    test::temp_dir tmp;
    scripted_target target;
    answer_every_page_step(target);
    // The raw string needs its own delimiter J, because the text contains a closing bracket
    // followed by a quote, which would end a plain raw string too early.
    target.page_answers["leer"] = R"J({"ok":false,"detalle":"ventas guardadas: 0 (se esperaba 1)"})J";
    target.pdf_skipped = true;
    // The selling step passed, so one sale is expected, but the count on disk answers 0. The close
    // step fails on that difference even though the window itself closed.
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(0); });
    run.start([] {});
    const auto& r = run.results();
    EXPECT_EQ(r[3].result, check_result::outcome::failed);
    EXPECT_EQ(r[3].detail, "ventas guardadas: 0 (se esperaba 1)");
    EXPECT_EQ(r[4].result, check_result::outcome::ok);  // a failed read does not stop the copy
    EXPECT_EQ(r[7].result, check_result::outcome::skipped);
    EXPECT_EQ(r[8].result, check_result::outcome::failed);
    EXPECT_EQ(r[8].detail, "tras cerrar, el almacén tiene 0 ventas");
    EXPECT_NE(run.report_text().find("8. Imprimir un recibo de prueba a PDF: OMITIDO (no aplica)"), std::string::npos);
    // A window that cannot print to a file never asks for the print path either.
    EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "recibo"), 0);
}

TEST(CheckRun, TheReceiptFailsWhenEitherThePdfOrTheRealPrintPathFails) {
    test::temp_dir tmp;
    scripted_target target;
    answer_every_page_step(target);
    target.page_answers["recibo"] = R"({"ok":false,"detalle":"la impresión directa falló: sin cola"})";
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(1); });
    run.start([] {});
    EXPECT_EQ(run.results()[7].result, check_result::outcome::failed);
    // Both halves are told although only the second failed. With no print route set, the semicolon
    // follows the file's size directly.
    EXPECT_EQ(run.results()[7].detail, "recibo-de-prueba.pdf (8 bytes); la impresión directa falló: sin cola");
    EXPECT_EQ(run.results()[8].result, check_result::outcome::ok);
}

TEST(CheckRun, AMissingRuntimeIsSaidOnceAndTheOtherStepsAreNotRun) {
    test::temp_dir tmp;
    test_clock clock;
    scripted_target target;
    auto how = machine_setup(clock);
    // Without a version the text heading says the web view is not installed, and the JSON holds
    // null in its place.
    how.machine.web_view_version.reset();
    check_run run(target, tmp.path(), [] { return std::nullopt; }, how);
    // Ends a run that was never started: the first step takes the reason as its failure and the
    // window is not asked for anything.
    run.abandon("falta «Microsoft Edge WebView2 Runtime»: instálelo");
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(run.passed());
    EXPECT_TRUE(target.calls.empty());
    ASSERT_EQ(run.results().size(), check_run::steps().size());
    EXPECT_EQ(run.results()[0].result, check_result::outcome::failed);
    EXPECT_EQ(run.results()[0].detail, "falta «Microsoft Edge WebView2 Runtime»: instálelo");
    for (std::size_t i = 1; i < run.results().size(); ++i) {
        EXPECT_EQ(run.results()[i].result, check_result::outcome::not_run) << i;
        // The detail stays empty here, unlike the steps skipped after a failed page load, which
        // each carry an explanation. The reason already stands at the first step.
        EXPECT_EQ(run.results()[i].detail, "") << i;
    }
    const auto text = run.report_text();
    EXPECT_NE(text.find("· WebView2 no instalado\n"), std::string::npos) << text;
    // The first and the last place where the word occurs are the same, so it occurs once.
    EXPECT_EQ(text.find("instálelo"), text.rfind("instálelo")) << text;  // said once
    EXPECT_NE(text.find("2. Cargar VELK: NO PROBADO\n"), std::string::npos) << text;
    EXPECT_TRUE(nlohmann::json::parse(run.report_json())["vista_web"]["version"].is_null());
}

TEST(CheckRunTiming, AStepIsOverAtItsOwnLimitAndTheRunAtTheWholeLimit) {
    const check_limits limits{10s, 25s};
    const clock_point run_start{};
    struct row {
        std::chrono::milliseconds step_started;  // after the run's start
        std::chrono::milliseconds now;
        check_timing expected;
    };
    const row rows[] = {
        {0ms, 0ms, check_timing::in_time},
        {0ms, 9999ms, check_timing::in_time},
        {0ms, 10s, check_timing::step_over},                // its own limit, to the millisecond
        {20s, 24999ms, check_timing::in_time},              // a young step late in the run
        {20s, 25s, check_timing::run_over},                 // the whole run's limit, though the step is young
        {16s, 26s, check_timing::step_over},                // both over: the step's own limit is named
    };
    for (const auto& r : rows) {
        // The rows hold offsets from the run's start. In the last one a step begun at 16 s is
        // judged at 26 s: it has lasted 10 s and the run is past 25 s, and the step's limit is the
        // one reported.
        EXPECT_EQ(judge_check_timing(limits, run_start, run_start + r.step_started, run_start + r.now), r.expected)
            << r.step_started.count() << " ms → " << r.now.count() << " ms";
    }
    EXPECT_EQ(no_answer_text(check_timing::step_over, limits), "sin respuesta en 10 s");
    EXPECT_EQ(no_answer_text(check_timing::run_over, limits), "sin respuesta: la comprobación entera pasó de 25 s");
    // The whole run's limit is derived from the step's: 20 s for a step gives five times as much
    // for the run.
    EXPECT_EQ(check_limits::with_step(20s).whole, 100s);
    EXPECT_EQ(check_limits{}.step, 60s);
}

TEST(CheckRunTiming, AStepThatNeverAnswersFailsAtItsLimitTheRestAreNotRunAndALateAnswerChangesNothing) {
    struct row {
        const char* silent;     // the step that never answers
        std::size_t index;      // its place in the report
    };
    const row rows[] = {{"ventana", 0}, {"documento", 1}, {"venta", 2}, {"recibo", 7}, {"cierre", 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.silent);
        test::temp_dir tmp;
        test_clock clock;
        scripted_target target;
        answer_every_page_step(target);
        target.silent = {r.silent};
        // The whole run may take 300 s, far beyond what this test moves the clock, so only the
        // step's 10 s can end it.
        check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(1); }, machine_setup(clock, {10s, 300s}));
        int finished = 0;
        run.start([&] { ++finished; });
        ASSERT_FALSE(run.done());
        clock.now += 9999ms;
        EXPECT_FALSE(run.tick());
        EXPECT_FALSE(run.done());
        clock.now += 1ms;
        // Exactly 10 s now. tick() ends the run here and still answers false: its answer does not
        // tell that the run is over, only that the window should no longer be waited for.
        EXPECT_FALSE(run.tick());
        ASSERT_TRUE(run.done());
        EXPECT_TRUE(run.cut_short());
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(run.passed());
        const auto& results = run.results();
        ASSERT_EQ(results.size(), check_run::steps().size());
        EXPECT_EQ(results[r.index].result, check_result::outcome::failed);
        EXPECT_EQ(results[r.index].detail, "sin respuesta en 10 s");
        for (std::size_t i = 0; i < r.index; ++i) EXPECT_EQ(results[i].result, check_result::outcome::ok) << i;
        for (std::size_t i = r.index + 1; i < results.size(); ++i) {
            EXPECT_EQ(results[i].result, check_result::outcome::not_run) << i;
        }
        // The web view answers at last: the report stands as it was, and nothing runs again.
        const auto report = run.report_json();
        // Counted before the late reply, so that any step started by it would show as one more
        // call.
        const auto asked = target.calls.size();
        ASSERT_TRUE(target.late);
        target.late();
        EXPECT_EQ(run.report_json(), report);
        EXPECT_EQ(target.calls.size(), asked);
        EXPECT_EQ(finished, 1);
        // The window asked to close is waited for as long as a close takes, then left behind, once.
        clock.now += 14999ms;
        EXPECT_FALSE(run.tick());
        clock.now += 1ms;
        EXPECT_TRUE(run.tick());
        EXPECT_FALSE(run.tick());
        // And the report is written.
        run.write_reports();
        std::ifstream in(tmp.path() / "informe.txt");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The search leaves out the step's number and name, so the same line serves for each of
        // the silent steps.
        EXPECT_NE(text.find(": FALLA (sin respuesta en 10 s)"), std::string::npos) << text;
    }
}

TEST(CheckRunTiming, StepsThatEachAnswerInTimeStillEndAtTheWholeRunsLimit) {
    test::temp_dir tmp;
    test_clock clock;
    scripted_target target;
    answer_every_page_step(target);
    target.silent = {"ventana", "documento"};
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(1); }, machine_setup(clock, {10s, 15s}));
    run.start([] {});
    // The window takes 8 s to describe itself (within its 10 s); the document then 7 s more.
    clock.now += 8s;
    run.tick();
    EXPECT_FALSE(run.done());
    // Answers the first step at 8 s, which starts the document step and puts that step's reply in
    // `late`. Its own 10 s would end at 18 s, but the run's 15 s come first, after another 7 s.
    target.late();
    clock.now += 7s;
    run.tick();
    ASSERT_TRUE(run.done());
    // The text names the run's limit, since the document step had used only 7 of its 10 seconds.
    EXPECT_EQ(run.results()[1].detail, "sin respuesta: la comprobación entera pasó de 15 s");
    EXPECT_EQ(outcomes(run), (std::vector<std::string>{"OK", "FALLA", "NO PROBADO", "NO PROBADO", "NO PROBADO", "NO PROBADO",
                                                       "NO PROBADO", "NO PROBADO", "NO PROBADO"}));
}

}  // namespace
}  // namespace velk
