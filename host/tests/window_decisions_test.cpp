// The decisions both windows take, tested as tables without a web view: how an answer's head is
// written, how an address becomes a request, what a failed web process leads to, the close flush,
// where the window opens, and what the owner reads when the window cannot start.
#include "lib/http_message.hpp"
#include "lib/start_failure.hpp"
#include "lib/web_process.hpp"
#include "lib/window_close.hpp"
#include "lib/window_placement.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velk {
namespace {

using namespace std::chrono_literals;

// Every status here needs its own exact phrase, while the second loop only asks for something
// non-empty. Adding a status to the program means adding its row to the table.
TEST(AnswerHead, EveryStatusTheProgramGivesHasItsReasonPhrase) {
    const std::vector<std::pair<int, std::string>> cases = {
        {200, "OK"}, {303, "See Other"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {409, "Conflict"}, {413, "Payload Too Large"}, {422, "Unprocessable Content"},
        {423, "Locked"},
        {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
    };
    // The status is streamed into the failure text because the loop goes on after a mismatch, and
    // the phrase alone would not say which row broke.
    for (const auto& [status, reason] : cases) EXPECT_EQ(reason_phrase(status), reason) << status;
    // A status no table lists still gets a phrase: an empty one may get the answer dropped.
    for (const int status : {207, 399, 418, 599, 0}) EXPECT_FALSE(reason_phrase(status).empty()) << status;
}

TEST(AnswerHead, HeaderLinesAreJoinedByCrlfWithTheContentTypeFirst) {
    http_response r;
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    // The content type has a field of its own and is not part of this list, yet it comes out as
    // the first line. The listed headers follow in the order they were added.
    r.headers = {{"X-Frame-Options", "DENY"}, {"Cache-Control", "no-store"}};
    const auto head = head_of(r);
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.reason, "Not Found");
    // CRLF stands between the lines only. There is none after the last one, so code that appends a
    // further header has to supply the separator itself.
    EXPECT_EQ(head.header_block, "Content-Type: text/plain; charset=utf-8\r\nX-Frame-Options: DENY\r\nCache-Control: no-store");
}

TEST(AnswerHead, ALineBreakInAValueCannotStartAHeaderOfItsOwn) {
    http_response r;
    // The line break sits inside a quoted file name, where a downloaded file's own name could
    // bring it in. The second entry has a value but no header name, so there is no valid line to
    // write for it.
    r.headers = {{"Content-Disposition", "attachment; filename=\"a\r\nSet-Cookie: x=1\""}, {"", "nameless"}};
    const auto head = head_of(r);
    // Only the CR and LF are taken out. The text after them stays, glued to the value as
    // "aSet-Cookie: x=1", so it can no longer be read as a header. The nameless entry is gone
    // whole, without leaving an empty line or a separator behind.
    EXPECT_EQ(head.header_block, "Content-Disposition: attachment; filename=\"aSet-Cookie: x=1\"");
    // With no content type and no headers the block is empty, rather than a "Content-Type: " line
    // without a value.
    EXPECT_EQ(head_of(http_response{}).header_block, "");
}

TEST(AnswerHead, TheInternalErrorAnswerIsAComplete500) {
    const auto r = internal_error_response("no se pudo responder");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(head_of(r).reason, "Internal Server Error");
    EXPECT_EQ(r.body, "no se pudo responder");
    // The text travels in the body. An answer that also carried a file would have two sources for
    // its content.
    EXPECT_FALSE(r.file);
}

TEST(RequestFromAddress, PathAndQueryOfTheDocumentsOriginOnly) {
    struct row {
        std::string uri;
        bool ours;
        std::string path;
        std::string query;
    };
    const std::vector<row> rows = {
        {"https://velk.invalid/index.html", true, "/index.html", ""},
        {"https://velk.invalid/", true, "/", ""},
        {"https://velk.invalid", true, "/", ""},
        {"https://VELK.invalid/a/b.js?v=1&w=2#frag", true, "/a/b.js", "v=1&w=2"},
        {"https://velk.invalid/__velk/invoke?", true, "/__velk/invoke", ""},
        {"https://velk.invalid#top", true, "/", ""},
        {"https://velk.invalid.example.com/index.html", false, "", ""},
        {"https://velk.invalidx/", false, "", ""},
        {"http://velk.invalid/index.html", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& r : rows) {
        const auto request = http_request::for_uri("GET", r.uri, "https://velk.invalid");
        // This is an assertion that stops the test because the lines below dereference the
        // request, which a refused address does not have.
        ASSERT_EQ(request.has_value(), r.ours) << r.uri;
        if (!request) continue;
        EXPECT_EQ(request->method, "GET");
        EXPECT_EQ(request->path, r.path) << r.uri;
        EXPECT_EQ(request->query, r.query) << r.uri;
    }
}

TEST(RequestFromAddress, RepeatedHeadersReadAsOneWithOneRuleForEveryCarrier) {
    http_request r;
    // Names that differ only in case are one header. Cookies are joined with "; " and other
    // headers with ", ", since a comma does not separate cookies.
    r.add_header("Cookie", "a=1");
    r.add_header("COOKIE", "b=2");
    r.add_header("Accept", "text/html");
    r.add_header("accept", "*/*");
    r.add_header("X-Velk-Comando", "store_load");
    EXPECT_EQ(r.header("cookie"), "a=1; b=2");
    EXPECT_EQ(r.header("Accept"), "text/html, */*");
    EXPECT_EQ(r.header("x-velk-comando"), "store_load");
    // An absent header reads as empty text, so callers cannot tell it from one sent with an empty
    // value.
    EXPECT_EQ(r.header("missing"), "");
}

// One reported failure and the action it must lead to. The time counts from the start of the
// scenario, not from the step before.
struct failure_step {
    std::chrono::seconds at;
    web_process_failure kind;
    failure_action expected;
};

// Feeds the steps in order to a single policy, because each decision depends on the failures
// already reported. The caller owns the policy and must pass a fresh one for each scenario.
void play(const std::vector<failure_step>& steps, web_process_policy& policy, const char* name) {
    // The clock is made up, so half a minute passes without waiting. Starting an hour past the
    // epoch keeps a step at 0s from being equal to a default time point.
    const auto start = web_process_policy::clock::time_point{} + 1h;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(policy.on_failure(steps[i].kind, start + steps[i].at), steps[i].expected) << name << ", step " << i;
    }
}

// Dead pages and busy pages are counted differently. Deaths are counted by number: those at 0s, 5s
// and 10s are reloaded, the one at 15s makes the window ask, and the one at 16s does nothing
// because the question is already open. Deaths 200s apart do not add up, so the fifth is still
// reloaded.
TEST(WebProcessFailures, EachKindAndItsRepetitionLeadToTheirAction) {
    using K = web_process_failure;
    using A = failure_action;
    struct scenario {
        const char* name;
        std::vector<failure_step> steps;
    };
    // Unresponsiveness is measured by how long the reports keep coming. Reports at 0s, 8s, 16s and
    // 24s belong to one stretch, so the one at 30s asks, while a stretch that has only reached 25s
    // does not. A long silence means the page recovered: after 8s the next report is at 40s, a gap
    // of 32s, so the count restarts there and the question comes at 70s.
    const std::vector<scenario> scenarios = {
        {"a dead page is loaded again", {{0s, K::render_exited, A::reload}}},
        {"a helper process restarts by itself", {{0s, K::other_exited, A::nothing}, {1s, K::other_exited, A::nothing}}},
        {"a lost browser process means a new web view", {{0s, K::browser_exited, A::rebuild}}},
        {"a busy page is never reloaded while it works",
         {{0s, K::render_unresponsive, A::nothing}, {5s, K::render_unresponsive, A::nothing},
          {10s, K::render_unresponsive, A::nothing}, {25s, K::render_unresponsive, A::nothing}}},
        {"the owner is asked after half a minute of unresponsiveness, once",
         {{0s, K::render_unresponsive, A::nothing}, {8s, K::render_unresponsive, A::nothing},
          {16s, K::render_unresponsive, A::nothing}, {24s, K::render_unresponsive, A::nothing},
          {30s, K::render_unresponsive, A::ask_unresponsive}, {35s, K::render_unresponsive, A::nothing}}},
        {"a page that recovered starts the count again",
         {{0s, K::render_unresponsive, A::nothing}, {8s, K::render_unresponsive, A::nothing},
          {40s, K::render_unresponsive, A::nothing}, {48s, K::render_unresponsive, A::nothing},
          {56s, K::render_unresponsive, A::nothing}, {64s, K::render_unresponsive, A::nothing},
          {70s, K::render_unresponsive, A::ask_unresponsive}}},
        {"a page that keeps dying is not reloaded forever",
         {{0s, K::render_exited, A::reload}, {5s, K::render_exited, A::reload}, {10s, K::render_exited, A::reload},
          {15s, K::render_exited, A::ask_crashing}, {16s, K::render_exited, A::nothing}}},
        {"deaths far apart are each reloaded",
         {{0s, K::render_exited, A::reload}, {200s, K::render_exited, A::reload}, {400s, K::render_exited, A::reload},
          {600s, K::render_exited, A::reload}, {800s, K::render_exited, A::reload}}},
    };
    for (const auto& s : scenarios) {
        // A new policy for each scenario, or the deaths of one would count towards the limit of
        // the next.
        web_process_policy policy;
        play(s.steps, policy, s.name);
    }
}

TEST(WindowKeeper, RestartsAWindowThatCrashedButNotOneThatEndedOrKeepsCrashing) {
    using E = program_end;
    struct step {
        std::chrono::seconds at;
        E end;
        bool restart;
    };
    struct scenario {
        const char* name;
        std::vector<step> steps;
        // How many restarts were granted, not how many crashes happened: four crashes in 15s give
        // 3, because the last one is refused.
        int restarts;
    };
    // The limit of three applies to crashes close together. Five crashes 200s apart are all
    // restarted and the total reads 5, so the total keeps growing even when old crashes no longer
    // count against the limit.
    const std::vector<scenario> scenarios = {
        {"a crash opens the window again", {{0s, E::crashed, true}}, 1},
        {"a window closed by the owner stays closed", {{0s, E::exited, false}}, 0},
        {"a window stopped from outside stays stopped", {{0s, E::stopped, false}}, 0},
        {"a window that keeps crashing is given up after three restarts",
         {{0s, E::crashed, true}, {5s, E::crashed, true}, {10s, E::crashed, true}, {15s, E::crashed, false}}, 3},
        {"crashes far apart are each restarted",
         {{0s, E::crashed, true}, {200s, E::crashed, true}, {400s, E::crashed, true}, {600s, E::crashed, true},
          {800s, E::crashed, true}},
         5},
        {"a stop after restarts is still a stop", {{0s, E::crashed, true}, {30s, E::stopped, false}}, 1},
    };
    for (const auto& s : scenarios) {
        window_keeper_policy policy;
        const auto start = window_keeper_policy::clock::time_point{} + 1h;
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            // Asking also records the restart, which is why each step calls this exactly once.
            EXPECT_EQ(policy.restart(s.steps[i].end, start + s.steps[i].at), s.steps[i].restart) << s.name << ", step " << i;
        }
        EXPECT_EQ(policy.restarts(), s.restarts) << s.name;
    }
}

TEST(WebProcessFailures, WaitingBuysAnotherStretchAndReloadingStartsOver) {
    using K = web_process_failure;
    using A = failure_action;
    const auto start = web_process_policy::clock::time_point{} + 1h;
    web_process_policy policy;
    // Six reports, from 0s to 25s, bring the policy to just before the half minute. Their results
    // are left unchecked here because the scenario table covers them.
    for (int s = 0; s < 30; s += 5) policy.on_failure(K::render_unresponsive, start + std::chrono::seconds(s));
    // Without an open question the answers below would have nothing to answer, so the test stops
    // here if it was not asked.
    ASSERT_EQ(policy.on_failure(K::render_unresponsive, start + 30s), A::ask_unresponsive);
    EXPECT_TRUE(policy.asking());
    policy.on_answer(false, start + 40s);  // "Esperar"
    EXPECT_FALSE(policy.asking());
    // The reports from here on come 5s to 8s apart, close enough to count as one stretch.
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 45s), A::nothing);
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 52s), A::nothing);
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 60s), A::nothing);
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 66s), A::nothing);
    // The new half minute runs from the answer at 40s, not from the next report at 45s: 40 + 30 =
    // 70. Counting from the report would put the question off until 75s.
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 70s), A::ask_unresponsive);
    policy.on_answer(true, start + 71s);  // "Recargar"
    EXPECT_EQ(policy.on_failure(K::render_unresponsive, start + 75s), A::nothing);
    // The earlier unresponsiveness and its questions do not use up the reloads allowed for deaths,
    // so this first death is simply reloaded.
    EXPECT_EQ(policy.on_failure(K::render_exited, start + 76s), A::reload);
}

TEST(CloseFlush, TheWindowGoesOnceWhenTheFlushSettles) {
    flush_flow flow;
    // A true result tells the caller to start the flush, and a false one that there is nothing to
    // start. From settling, true means that the window must now close.
    EXPECT_TRUE(flow.begin(flush_flow::reason::close));
    EXPECT_TRUE(flow.flushing());
    EXPECT_FALSE(flow.begin(flush_flow::reason::close));  // a second click waits for the same flush
    EXPECT_TRUE(flow.settle());                           // the page answered (or failed, or the limit passed)
    EXPECT_FALSE(flow.settle());                          // a late answer after the limit changes nothing
    // Once the window has been told to go, no new flush can start, so it cannot be told to go
    // twice.
    EXPECT_FALSE(flow.begin(flush_flow::reason::close));
}

TEST(CloseFlush, TheSessionsEndFlushesWithoutClosingAndACloseMeanwhileWaitsForIt) {
    flush_flow ending;
    EXPECT_TRUE(ending.begin(flush_flow::reason::session_end));
    EXPECT_FALSE(ending.settle());  // logging off was cancelled: the window stays
    EXPECT_FALSE(ending.flushing());
    EXPECT_TRUE(ending.begin(flush_flow::reason::session_end));  // and may flush again later

    flush_flow both;
    EXPECT_TRUE(both.begin(flush_flow::reason::session_end));
    // False because a flush is already running, but the request is not lost: it turns the running
    // flush into one that closes the window.
    EXPECT_FALSE(both.begin(flush_flow::reason::close));
    EXPECT_TRUE(both.closing());
    // The same flush that began for the session's end would have settled to false without the
    // close in between.
    EXPECT_TRUE(both.settle());
}

TEST(CloseFlush, TheScriptsNameTheRoutineAndTheWebView2OneEndsWithPageRelease) {
    EXPECT_NE(close_routine_awaited_body().find("await window.__velkCerrar()"), std::string::npos);
    const auto script = close_routine_then_release_script();
    EXPECT_NE(script.find("window.__velkCerrar()"), std::string::npos);
    // The text is matched without its closing parenthesis, so the call may carry arguments.
    EXPECT_NE(script.find("invoke('page_release'"), std::string::npos);
    EXPECT_EQ(k_close_limit, 5s);
}

TEST(WindowPlacement, TheSizeFollowsTheTargetMonitorsDpiAndStaysInItsWorkArea) {
    struct row {
        const char* name;
        unsigned dpi;
        // Pixels at the target monitor's DPI, in the order left, top, right, bottom. They are
        // added after the content is scaled and are not scaled again.
        frame_insets frame;
        screen_rect work;
        screen_rect expected;
    };
    // First row: 1280 + 8 + 8 = 1296 wide and 800 + 31 + 8 = 839 high. Centred in 1920 by 1040,
    // the left is (1920 - 1296) / 2 = 312 and the top 100.5, cut to 100, which gives 1608 and 939
    // for the right and bottom. At 144 DPI the content grows to 1920 by 1200 before the frame is
    // added, so the window is 1942 by 1256.
    const std::vector<row> rows = {
        {"100 % screen", 96, {8, 31, 8, 8}, {0, 0, 1920, 1040}, {312, 100, 1608, 939}},
        {"150 % laptop", 144, {11, 45, 11, 11}, {0, 0, 2560, 1600}, {309, 172, 2251, 1428}},
        // A secondary 100 % monitor to the left of the main one: centred there, at its own DPI.
        {"second monitor at negative coordinates", 96, {8, 31, 8, 8}, {-1920, 0, 0, 1040}, {-1608, 100, -312, 939}},
        // Too large for a small work area: as large as the area, at its top left.
        {"small screen", 120, {9, 38, 9, 9}, {0, 0, 1366, 728}, {0, 0, 1366, 728}},
        {"dpi unknown reads as 100 %", 0, {0, 0, 0, 0}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},
    };
    // The size asked for is that of the content at 96 DPI, while the expected rectangle is the
    // outer window with its frame.
    for (const auto& r : rows) EXPECT_EQ(place_window(1280, 800, r.dpi, r.frame, r.work), r.expected) << r.name;
    EXPECT_EQ(scaled(900, 144), 1350);
    EXPECT_EQ(scaled(601, 120), 751);  // 751.25 rounds to the nearest pixel
    // 900 by 600 at 144 DPI is 1350 by 900, and the frame adds 22 and 56. The rectangle starts at
    // 0, 0, so its right and bottom are the width and height. The outer parentheses are needed
    // because the macro would otherwise split its arguments at the commas inside the braces.
    EXPECT_EQ(minimum_outer_size(900, 600, 144, {11, 45, 11, 11}), (screen_rect{0, 0, 1372, 956}));
}

TEST(StartFailure, OnlyAMissingRuntimeIsCalledMissingAndEveryOtherCauseIsNamed) {
    struct row {
        start_stage stage;
        std::uint32_t code;
        // The system's text as it comes, often ending in a full stop and CRLF. Both are trimmed so
        // the code can follow in parentheses, and an empty text becomes "error desconocido".
        const char* system_text;
        bool missing;
        std::vector<std::string> in_message;
        std::string log;
    };
    // The stage decides together with the code: 0x80070002 means a missing runtime when the
    // environment fails, but not when the view does. A code of 0 is left out of the log line
    // instead of being shown as a cause.
    const std::vector<row> rows = {
        {start_stage::runtime, 0, "", true, {"Microsoft Edge WebView2 Runtime", "no está instalado"},
         "falta Microsoft Edge WebView2 Runtime"},
        {start_stage::environment, 0x80070002u, "El sistema no puede encontrar el archivo especificado.\r\n", true,
         {"no está instalado"}, "falta Microsoft Edge WebView2 Runtime (0x80070002)"},
        {start_stage::environment, 0x80070005u, "Acceso denegado.\r\n", false,
         {"no se pudo iniciar Microsoft Edge WebView2", "Causa: Acceso denegado (código 0x80070005)"},
         "no se pudo iniciar Microsoft Edge WebView2: Acceso denegado (0x80070005)"},
        {start_stage::controller, 0x80004005u, "", false,
         {"no se pudo crear la vista", "Causa: error desconocido (código 0x80004005)"},
         "no se pudo crear la vista de Microsoft Edge WebView2: error desconocido (0x80004005)"},
        // Not found from the view's creation is not a missing runtime: the runtime answered.
        {start_stage::controller, 0x80070002u, "Not found.", false, {"Causa: Not found (código 0x80070002)"},
         "no se pudo crear la vista de Microsoft Edge WebView2: Not found (0x80070002)"},
        // The page's bridge refused: the window never shows a page that cannot reach the store.
        {start_stage::bridge, 0x80070005u, "Acceso denegado.", false,
         {"no se pudo preparar la página", "Causa: Acceso denegado (código 0x80070005)"},
         "no se pudo preparar la página en Microsoft Edge WebView2: Acceso denegado (0x80070005)"},
    };
    for (const auto& r : rows) {
        const auto f = describe_start_failure(r.stage, r.code, r.system_text);
        EXPECT_EQ(f.runtime_missing, r.missing) << r.log;
        for (const auto& part : r.in_message) EXPECT_NE(f.message.find(part), std::string::npos) << f.message;
        // The opposite check: an owner whose runtime is present must not be told that it is not
        // installed.
        if (!r.missing) EXPECT_EQ(f.message.find("no está instalado"), std::string::npos) << f.message;
        // The log line is compared whole, unlike the message, so any change to its wording has to
        // be made here too.
        EXPECT_EQ(f.log_line, r.log);
    }
}

}  // namespace
}  // namespace velk
