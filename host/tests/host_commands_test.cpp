#include "lib/command_lanes.hpp"
#include "lib/host_commands.hpp"
#include "lib/app_description.hpp"
#include "lib/store_db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace velk {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
constexpr const char* k_app = "com.example.test";

class HostCommands : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), k_app);
    fs::path copias() const { return m_tmp.path() / k_app / "copias"; }
};

struct refusal_case {
    const char* command;
    json args;
    const char* argument;  // the argument the error text must name
};

TEST_F(HostCommands, AMissingArgumentOrOneOfTheWrongKindIsRefusedBeforeTheCommandRuns) {
    const std::vector<refusal_case> cases = {
        {"backup_write", {{"contents", "x"}}, "name"},
        {"backup_write", {{"name", "a.json"}}, "contents"},
        {"backup_write", {{"name", "a.json"}, {"contents", 5}}, "contents"},
        {"backup_write", {{"name", nullptr}, {"contents", "x"}}, "name"},
        {"backup_read", json::object(), "name"},
        {"backup_read", {{"name", json::array({"a.json"})}}, "name"},
        {"backup_delete", json::object(), "name"},
        {"store_write", json::object(), "ops"},
        {"store_write", {{"ops", "[]"}}, "ops"},
        {"store_rows", {{"key", "raruzu_ventas"}, {"from", "0"}, {"count", 10}}, "from"},
        {"store_rows", {{"key", "raruzu_ventas"}, {"from", -1}, {"count", 10}}, "from"},
        {"store_import", {{"textos", json::array()}}, "textos"},
        {"backup_snapshot", {{"name", "a.json"}, {"head", "{"}, {"extra", "{}"}}, "extra"},
        {"export_prepare", {{"nombre", "a.json"}, {"indent", 1}}, "cabecera"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const auto r = test::call(*m_host, c.command, c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.text().find(c.command), std::string::npos) << r.text();
        EXPECT_NE(r.text().find(std::string("\"") + c.argument + "\""), std::string::npos) << r.text();
    }
    // Nothing ran: no copy exists and the store holds nothing.
    EXPECT_FALSE(fs::exists(copias() / "a.json"));
    EXPECT_EQ(test::load_texts(*m_host), json::object());
}

TEST_F(HostCommands, MessagesCarryTheCallAndAnswerJsonText) {
    auto r = m_host->handle_message(R"({"command":"backup_write","args":{"name":"a b.json","contents":"hola 👋"}})");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.text(), "null");
    r = m_host->handle_message(R"({"command":"backup_list","args":{}})");
    EXPECT_EQ(json::parse(r.text()), json::array({"ab.json"}));
    r = m_host->handle_message(R"({"command":"backup_read","args":{"name":"ab.json"}})");
    EXPECT_EQ(json::parse(r.text()), "hola 👋");
    // Commands without arguments accept the call without an args member.
    r = m_host->handle_message(R"({"command":"store_load"})");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.text(), R"({"claves":[]})");
}

TEST_F(HostCommands, BrokenMessagesAndUnknownCommandsAnswerErrors) {
    for (const char* message : {"", "{", "[]", R"({"args":{}})", R"({"command":7})"}) {
        EXPECT_FALSE(m_host->handle_message(message).ok()) << message;
    }
    const auto r = test::call(*m_host, "format_disk");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("format_disk"), std::string::npos);
    EXPECT_FALSE(m_host->run("prueba", "store_load", "{no es json").ok());
}

// The files the page would write with JSON.stringify for a small store of awkward texts
// (fixtures/export_formats.mjs makes them with node): the host writes the same bytes.
class ExportFormats : public HostCommands {
protected:
    void SetUp() override {
        std::ifstream in(fs::path(VELK_TEST_FIXTURES) / "export_formats.json");
        m_fixture = json::parse(in);
        // Only the owner exports (the initial PIN opens a store without one). The PIN's stored
        // form is the host's: it is written beside the page's texts, in the fixture's order.
        ASSERT_TRUE(test::call(*m_host, "pin_check", {{"pin", std::string(app::initial_pin)}}).ok());
        store_db door(data_layout(m_tmp.path() / k_app).store_file());
        json texts = json::object();
        const auto flush = [&] {
            if (texts.empty()) return;
            const auto r = test::set_texts(*m_host, texts);
            ASSERT_TRUE(r.ok()) << r.text();
            texts = json::object();
        };
        for (const auto& pair : m_fixture["stored"]) {
            if (pair[0] != "raruzu_pin") {
                texts[pair[0].get<std::string>()] = pair[1];
                continue;
            }
            flush();
            ASSERT_TRUE(door.set_own_text("raruzu_pin", pair[1].get<std::string>()));
        }
        flush();
    }

    std::string exported(const json& request) {
        const auto r = test::call(*m_host, "export_prepare", request);
        EXPECT_TRUE(r.ok()) << r.text();
        const auto answer = json::parse(r.text());
        const auto url = answer["url"].get<std::string>();
        const auto d = m_host->take_download(url.substr(url.rfind('/') + 1));
        EXPECT_TRUE(d.has_value());
        if (!d) return {};
        EXPECT_EQ(d->name, request["nombre"].get<std::string>());
        EXPECT_EQ(answer["bytes"].get<std::uint64_t>(), fs::file_size(d->file));
        // Handed out once only.
        EXPECT_FALSE(m_host->take_download(url.substr(url.rfind('/') + 1)).has_value());
        return test::read_file(d->file);
    }

    json m_fixture;
};

TEST_F(ExportFormats, TheRecordExportIsJsonStringifyWithOneSpaceIndentation) {
    const json request = {
        {"nombre", "VELK-tienda-respaldo-2026-12-15.json"}, {"indent", 1},
        {"cabecera", {{"app", "velk-tienda"}, {"v", 1}, {"fecha", m_fixture["fecha"]}}},
        {"claves", {"raruzu_perfil", "raruzu_productos", "raruzu_ventas", "raruzu_gastos", "raruzu_gastosfijos",
                    "raruzu_finanzas", "raruzu_devoluciones", "raruzu_cierres", "raruzu_taxcfg", "raruzu_empaque",
                    "raruzu_bcv", "raruzu_theme", "raruzu_pin"}},
        {"comoTexto", {"raruzu_pin"}}};
    EXPECT_EQ(exported(request), m_fixture["records_export"].get<std::string>());
}

TEST_F(ExportFormats, TheRawExportIsEveryStoredTextWithTwoSpaceIndentation) {
    const json request = {{"nombre", "VELK-tienda-respaldo-2026-12-15.json"}, {"indent", 2},
                          {"cabecera", {{"app", "VELK Raruzu"}, {"fecha", m_fixture["fecha"]}}}};
    EXPECT_EQ(exported(request), m_fixture["raw_export"].get<std::string>());
}

TEST_F(ExportFormats, ASnapshotIsTheDocumentsJsonTextByteForByte) {
    const auto r = test::call(*m_host, "backup_snapshot",
                              {{"name", "velk-tienda-1.json"}, {"head", m_fixture["snapshot_head"]}});
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(test::read_file(copias() / "velk-tienda-1.json"), m_fixture["snapshot"].get<std::string>());
}

TEST_F(HostCommands, ASnapshotTakesTheRefusedTextsItIsGivenInPlaceOfTheStoredOnes) {
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_bcv", "36.5"}, {"raruzu_cambia", "viejo"}}).ok());
    const std::string head = R"({"app":"raruzu","ver":1,"ts":1,"data":{)";
    const json extra = {{"raruzu_cambia", "nuevo\t\"😀\""}, {"raruzu_nueva", "[1]"}};
    ASSERT_TRUE(test::call(*m_host, "backup_snapshot", {{"name", "b.json"}, {"head", head}, {"extra", extra}}).ok());
    const json data = {{"raruzu_bcv", "36.5"}, {"raruzu_cambia", "nuevo\t\"😀\""}, {"raruzu_nueva", "[1]"}};
    EXPECT_EQ(test::read_file(copias() / "b.json"), head.substr(0, head.size() - 8) + "\"data\":" + data.dump() + "}");

    // An empty store with nothing extra still gives a whole document.
    test::temp_dir tmp;
    auto empty = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::call(*empty, "backup_snapshot", {{"name", "c.json"}, {"head", head}}).ok());
    EXPECT_EQ(test::read_file(tmp.path() / k_app / "copias" / "c.json"), head + "}}");
}

TEST_F(HostCommands, ASnapshotWithBadExtraTextsOrNameWritesNothing) {
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_a", "1"}}).ok());
    for (const auto& [name, extra] : std::vector<std::pair<std::string, json>>{
             {"c.json", {{"raruzu_a", 1}}},
             {"c.json", {{"otra", "1"}}},
             {"...", json::object()},
         }) {
        SCOPED_TRACE(extra.dump());
        EXPECT_FALSE(test::call(*m_host, "backup_snapshot", {{"name", name}, {"head", "{"}, {"extra", extra}}).ok());
    }
    EXPECT_FALSE(fs::exists(copias() / "c.json"));
}

TEST_F(HostCommands, CopiesAreListedInTheOrderTheyWereWrittenWhateverTheClockSaid) {
    // Written a year ahead, then the clock put right: the newest copy has the oldest stamp.
    for (const char* name : {"velk-tienda-20271215-100000.json", "velk-tienda-20271215-100004.json",
                             "velk-tienda-20261215-100000.json"}) {
        ASSERT_TRUE(test::call(*m_host, "backup_snapshot", {{"name", name}, {"head", "{\"data\":{"}}).ok());
    }
    // A copy from before the store kept the order (or put there by hand) counts as the oldest.
    test::write_file(copias() / "velk-tienda-20250101-000000.json", "{}");
    const auto r = test::call(*m_host, "backup_copies");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), json::array({"velk-tienda-20250101-000000.json", "velk-tienda-20271215-100000.json",
                                                  "velk-tienda-20271215-100004.json", "velk-tienda-20261215-100000.json"}));
    // Deleting forgets; writing again makes it the newest.
    ASSERT_TRUE(test::call(*m_host, "backup_delete", {{"name", "velk-tienda-20271215-100000.json"}}).ok());
    ASSERT_TRUE(test::call(*m_host, "backup_write", {{"name", "velk-tienda-20271215-100004.json"}, {"contents", "{}"}}).ok());
    EXPECT_EQ(json::parse(test::call(*m_host, "backup_copies").text()),
              json::array({"velk-tienda-20250101-000000.json", "velk-tienda-20261215-100000.json",
                           "velk-tienda-20271215-100004.json"}));
}

TEST_F(HostCommands, WritesSentWithoutWaitingAreStoredInTheOrderTheyWereSent) {
    ASSERT_TRUE(test::owner_page(*m_host, "pagina"));
    std::vector<std::future<command_result>> answers;
    std::vector<int> order;
    std::mutex order_mutex;
    for (int i = 0; i < 200; ++i) {
        auto p = std::make_shared<std::promise<command_result>>();
        answers.push_back(p->get_future());
        const json ops = json::array({{{"op", "set"}, {"key", "raruzu_n"}, {"text", std::to_string(i)}}});
        m_host->submit("pagina", "store_write", json{{"ops", ops}}.dump(), [p, i, &order, &order_mutex](command_result r) {
            {
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            }
            p->set_value(std::move(r));
        });
    }
    for (auto& a : answers) EXPECT_TRUE(a.get().ok());
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i));
    EXPECT_EQ(test::texts_of(m_host->run("pagina", "store_load", "{}")), json({{"raruzu_n", "199"}}));
}

TEST(CommandLane, AJobRunsOnTheCallersThreadOnlyWhileTheLaneIsFreeAndTheLaneKeepsItsOrder) {
    command_lane lane;
    const auto caller = std::this_thread::get_id();
    std::mutex m;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(m);
        order.push_back(std::move(what));
    };

    // Free: the job runs here, at once.
    std::thread::id ran_on;
    EXPECT_TRUE(lane.run_here_if_idle([&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_EQ(ran_on, caller);

    // A job queued or running on the lane: nothing runs here, the caller queues it behind.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    lane.post([&, opened] {
        opened.wait();
        note("posted first");
    });
    bool ran = false;
    EXPECT_FALSE(lane.run_here_if_idle([&] { ran = true; }));
    EXPECT_FALSE(ran);
    gate.set_value();
    lane.drain();

    // What is posted while a job runs here waits for it.
    EXPECT_TRUE(lane.run_here_if_idle([&] {
        lane.post([&] { note("posted meanwhile"); });
        for (int i = 0; i < 10000; ++i) std::this_thread::yield();
        note("run here");
    }));
    lane.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"posted first", "run here", "posted meanwhile"}));
}

TEST(BriefCommands, InServeModeASaleIsAnsweredWhereItWasAskedWhileTheStoreIsFree) {
    const json sale = {{"venta", R"({"id":7,"ts":7})"}, {"stock", json::array()}, {"at", json::array()}};
    for (const bool here : {true, false}) {
        SCOPED_TRACE(here ? "serve mode" : "window");
        test::temp_dir tmp;
        auto host = test::host_at(tmp.path(), k_app, {.window = false, .brief_here = here});
        ASSERT_TRUE(host->run("a", "store_load", "{}").ok());
        host->drain();
        const auto answered_on = [&](const char* command, const json& args) {
            std::promise<std::thread::id> where;
            auto future = where.get_future();
            host->submit("a", command, args.dump(), [&](command_result r) {
                EXPECT_TRUE(r.ok()) << command << ": " << r.text();
                where.set_value(std::this_thread::get_id());
            });
            return future.get();
        };
        const auto caller = std::this_thread::get_id();
        EXPECT_EQ(answered_on("sale_record", sale) == caller, here);
        EXPECT_EQ(answered_on("sale_settle", {{"id", 7}}) == caller, here);
        // Whatever may read much stays on its lane.
        EXPECT_NE(answered_on("store_load", json::object()), caller);
        EXPECT_EQ(json::parse(host->run("a", "sale_status", R"({"id":7})").text())["ventas"][0]["guardada"], true);
    }
}

struct page_step {
    const char* page;
    const char* command;
    command_result::kind expected;
};

TEST(PageGuard, InServeModeTheFirstPageHoldsTheStoreUntilItGoesOrFallsSilent) {
    test::temp_dir tmp;
    auto host = test::host_at(tmp.path(), k_app, {.window = false, .lease = std::chrono::milliseconds(300)});
    using k = command_result::kind;
    const std::vector<page_step> steps = {
        {"a", "store_load", k::ok},
        {"b", "store_load", k::other_page},
        {"b", "backup_list", k::other_page},
        {"b", "host_info", k::ok},  // anyone may ask what the program is
        {"a", "backup_list", k::ok},
        {"a", "page_release", k::ok},
        {"a", "backup_list", k::ok},  // a closing page's last writes still land
        {"b", "store_load", k::ok},
        {"a", "backup_list", k::other_page},
        {"a", "store_load", k::other_page},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.page) + " " + s.command);
        EXPECT_EQ(host->run(s.page, s.command, "{}").what(), s.expected);
    }
    // A holder silent for longer than the lease (a crashed tab) gives way.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(host->run("c", "store_load", "{}").ok());
    EXPECT_EQ(host->run("b", "backup_list", "{}").what(), k::other_page);
    // A page without a name holds nothing.
    EXPECT_EQ(host->run("", "store_load", "{}").what(), k::other_page);
}

// The heartbeat, step by step on a clock of the test's own: what each page's claim gets, and what
// each heartbeat is answered.
TEST(PageGuard, ALivingHolderKeepsTheStoreByItsHeartbeatAndAWaitingPageLearnsHowItWent) {
    using namespace std::chrono_literals;
    using beat = page_guard::beat;
    const auto t0 = page_guard::clock::time_point{} + 1h;
    std::vector<std::pair<std::string, beat>> answers;
    const auto reply = [&](std::string page) { return [&answers, page](beat b) { answers.emplace_back(page, b); }; };

    page_guard guard(false, 15s, 10s);
    ASSERT_TRUE(guard.claim("a", t0));
    guard.heartbeat("a", reply("a"), t0);
    EXPECT_TRUE(answers.empty());  // held by the host
    // An idle page whose heartbeat waits is alive however long nothing else comes from it.
    EXPECT_FALSE(guard.claim("b", t0 + 9s));
    guard.tick(t0 + 10s);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, beat>>{{"a", beat::held}}));
    guard.heartbeat("a", reply("a"), t0 + 10s);
    EXPECT_FALSE(guard.claim("b", t0 + 40s));
    EXPECT_FALSE(guard.claim("b", t0 + 5min));

    // The holder closes: the next page takes over at once and is told the other one closed; the
    // closed page's heartbeat is let go.
    answers.clear();
    guard.release("a");
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, beat>>{{"a", beat::lost}}));
    ASSERT_TRUE(guard.claim("b", t0 + 5min));
    guard.heartbeat("b", reply("b"), t0 + 5min);
    EXPECT_EQ(answers.back(), std::make_pair(std::string("b"), beat::after_close));
    guard.heartbeat("b", reply("b"), t0 + 5min);  // no news any more: held

    // The browser drops the holder's requests (its tab crashed): taken over at once.
    answers.clear();
    guard.gone("b");
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, beat>>{{"b", beat::lost}}));
    ASSERT_TRUE(guard.claim("c", t0 + 5min));
    guard.heartbeat("c", reply("c"), t0 + 5min);
    EXPECT_EQ(answers.back(), std::make_pair(std::string("c"), beat::after_silence));
    // The displaced page hears at once that it holds nothing.
    guard.heartbeat("b", reply("b"), t0 + 5min);
    EXPECT_EQ(answers.back(), std::make_pair(std::string("b"), beat::lost));
    EXPECT_FALSE(guard.check("b", t0 + 5min));

    // A holder whose heartbeat stops coming back (frozen, or dropped unnoticed) gives way once the
    // grace after its last answer has run out, and not before.
    guard.heartbeat("c", reply("c"), t0 + 5min);
    guard.tick(t0 + 5min + 10s);
    EXPECT_FALSE(guard.claim("d", t0 + 5min + 24s));
    answers.clear();
    ASSERT_TRUE(guard.claim("d", t0 + 5min + 26s));
    guard.heartbeat("d", reply("d"), t0 + 5min + 26s);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, beat>>{{"d", beat::after_silence}}));
}

TEST(PageGuard, TheWindowsNewestPageAlwaysTakesTheStore) {
    test::temp_dir tmp;
    auto host = test::host_at(tmp.path(), k_app);
    EXPECT_TRUE(host->run("a", "store_load", "{}").ok());
    EXPECT_TRUE(host->run("b", "store_load", "{}").ok());  // the page was reloaded
    EXPECT_EQ(host->run("a", "backup_list", "{}").what(), command_result::kind::other_page);
    EXPECT_TRUE(host->run("b", "backup_list", "{}").ok());
}

}  // namespace
}  // namespace velk
