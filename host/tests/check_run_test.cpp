// The one-command check's sequence, against a window that answers as it is told: what each step
// reports, that a page that never loaded does not hold every later step up, and the report's words.
#include "lib/check_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace velk {
namespace {

// Answers at once; page steps by the step's id (found in the body), as configured.
class scripted_target final : public check_target {
public:
    bool loads = true;
    std::map<std::string, std::string> page_answers;  // id → JSON the page answers
    std::string page_error = "";                      // answered when a step has no JSON configured
    bool pdf_skipped = false;
    // The order of calls is the main thing the tests compare: page steps enter by their id, the
    // other operations by a fixed word.
    std::vector<std::string> calls;

    // Calls done before returning, as the other methods here do, so by the time start() returns
    // the run has gone through to its end.
    void describe(std::function<void(bool, std::string)> done) override {
        calls.push_back("describe");
        done(loads, loads ? "WebView2 131.0" : "no cargó");
    }
    // The script handed over contains the step's own body, so the step is recognised by searching
    // for that text. Steps without a body do not run in the page and are passed over. The first
    // match wins, so one step's body must not occur inside another's script. No value means the
    // step failed, with the second argument as the cause.
    void run_in_page(const std::string& body, std::function<void(std::optional<std::string>, std::string)> done) override {
        for (const auto& s : check_run::steps()) {
            if (s.body && body.find(s.body) != std::string::npos) {
                calls.push_back(s.id);
                const auto it = page_answers.find(s.id);
                if (it != page_answers.end()) return done(it->second, "");
                return done(std::nullopt, page_error);
            }
        }
        done(std::nullopt, "paso desconocido");
    }
    void reload_page(std::function<void(std::string)> done) override {
        calls.push_back("reload");
        // An empty text means the reload succeeded.
        done("");
    }
    void print_to_pdf(const std::filesystem::path& pdf, double width_in, double, std::function<void(std::string, bool)> done) override {
        calls.push_back("print");
        if (pdf_skipped) return done("no aplica", true);
        // The receipt is 80 mm wide and the width is given in inches: 80 / 25.4 is about 3.15.
        EXPECT_NEAR(width_in, 80.0 / 25.4, 1e-9);
        std::ofstream(pdf) << "%PDF-1.4";
        done("", false);
    }
    void close_window(std::function<void()> done) override {
        calls.push_back("close");
        done();
    }
};

const std::string k_ok = R"({"ok":true,"detalle":"bien"})";

TEST(CheckRun, EveryStepPassesAndTheReportSaysSoInSpanishAndJson) {
    test::temp_dir tmp;
    scripted_target target;
    for (const auto& s : check_run::steps()) if (s.body) target.page_answers[s.id] = k_ok;
    // The last argument stands in for the store on disk: it answers how many sales are found
    // there, and the close step reports that number.
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(1); });
    bool finished = false;
    run.start([&] { finished = true; });
    ASSERT_TRUE(finished);
    EXPECT_TRUE(run.passed());
    // Nine steps, nine calls. The reload comes after the copy and before the export, and the
    // window closes last.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"describe", "documento", "venta", "leer", "copia", "reload", "exportar",
                                                       "print", "close"}));
    const auto text = run.report_text();
    EXPECT_NE(text.find("1. Abrir la ventana: OK (WebView2 131.0)"), std::string::npos) << text;
    EXPECT_NE(text.find("3. Vender por el puente: OK (bien)"), std::string::npos) << text;
    EXPECT_NE(text.find("9. Cerrar guardando: OK (ventana cerrada; el almacén en disco tiene 1 venta(s))"), std::string::npos);
    EXPECT_NE(text.find("Resultado: todo funciona."), std::string::npos);

    const auto written = run.write_reports();
    EXPECT_EQ(written.filename(), "informe.txt");
    std::ifstream in(tmp.path() / "informe.json");
    const auto json = nlohmann::json::parse(in);
    EXPECT_TRUE(json["ok"].get<bool>());
    EXPECT_EQ(json["pasos"].size(), check_run::steps().size());
    // The array counts from 0, so index 2 is the step the text report numbers 3.
    EXPECT_EQ(json["pasos"][2]["resultado"], "OK");
}

TEST(CheckRun, APageThatNeverLoadedFailsTheLaterPageStepsAtOnceAndStillCloses) {
    test::temp_dir tmp;
    scripted_target target;
    // No page answers are configured, so the first page step fails with this text although the
    // window itself opened.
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
    // The later page steps keep their place in the results with a cause of their own, so the
    // report still has a line for them.
    EXPECT_EQ(r[2].detail, "no se pudo probar: falló un paso anterior");
    EXPECT_EQ(r.back().result, check_result::outcome::ok);  // nothing sold, nothing expected on disk
    EXPECT_NE(run.report_text().find("hay pasos con FALLA"), std::string::npos);
}

TEST(CheckRun, TheCloseStepFailsWhenTheSaleIsNotOnDiskAfterTheWindowWent) {
    test::temp_dir tmp;
    scripted_target target;
    for (const auto& s : check_run::steps()) if (s.body) target.page_answers[s.id] = k_ok;
    // The delimiter J is needed because the text contains )" after "se esperaba 1", which would
    // end a plain raw string. This replaces the good answer the loop stored for the same step.
    target.page_answers["leer"] = R"J({"ok":false,"detalle":"ventas guardadas: 0 (se esperaba 1)"})J";
    target.pdf_skipped = true;
    check_run run(target, tmp.path(), [] { return std::optional<std::size_t>(0); });
    run.start([] {});
    const auto& r = run.results();
    EXPECT_EQ(r[3].result, check_result::outcome::failed);
    EXPECT_EQ(r[3].detail, "ventas guardadas: 0 (se esperaba 1)");
    EXPECT_EQ(r[4].result, check_result::outcome::ok);  // a failed read does not stop the copy
    EXPECT_EQ(r[7].result, check_result::outcome::skipped);
    // The sale step succeeded, so one sale is expected on disk and 0 is a failure. In the test
    // above the same 0 was fine, because nothing had been sold.
    EXPECT_EQ(r[8].result, check_result::outcome::failed);
    EXPECT_EQ(r[8].detail, "tras cerrar, el almacén tiene 0 ventas");
    EXPECT_NE(run.report_text().find("8. Imprimir un recibo de prueba a PDF: OMITIDO (no aplica)"), std::string::npos);
}

TEST(CheckRun, AWindowThatCouldNotStartFailsEveryStepWithItsCause) {
    test::temp_dir tmp;
    scripted_target target;
    check_run run(target, tmp.path(), [] { return std::nullopt; });
    // Called in place of start(): it ends the run, gives the steps this one cause and never
    // touches the window.
    run.abandon("falta Microsoft Edge WebView2 Runtime");
    EXPECT_TRUE(run.done());
    EXPECT_FALSE(run.passed());
    ASSERT_EQ(run.results().size(), check_run::steps().size());
    for (const auto& r : run.results()) EXPECT_EQ(r.detail, "falta Microsoft Edge WebView2 Runtime");
    EXPECT_TRUE(target.calls.empty());
}

}  // namespace
}  // namespace velk
