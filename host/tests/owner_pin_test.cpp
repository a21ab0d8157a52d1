// The owner PIN kept by the host: the hash the page and older stores wrote is read and checked
// here, wrong entries are counted here, and no command of the page reads the stored form or
// writes the PIN or its count.
#include "lib/pin_hash.hpp"
#include "lib/sha256.hpp"
#include "lib/store_db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velk {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
constexpr const char* k_app = "com.example.test";

std::string hex(const std::vector<std::uint8_t>& b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto c : b) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

TEST(PinHash, MatchesThePublishedVectorsOfSha256AndPbkdf2) {
    const auto digest = sha256("abc");
    EXPECT_EQ(hex({digest.begin(), digest.end()}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto empty = sha256("");
    EXPECT_EQ(hex({empty.begin(), empty.end()}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes: the padding spills into a second block.
    const auto two = sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(hex({two.begin(), two.end()}), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex(pin::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // A key longer than a block is hashed first.
    EXPECT_EQ(hex(pin::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    const pin::bytes salt{'s', 'a', 'l', 't'};
    EXPECT_EQ(hex(pin::pbkdf2_sha256("password", salt, 1, 32)), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hex(pin::pbkdf2_sha256("password", salt, 4096, 32)), "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

// The form the page wrote with the browser's crypto (PIN 4826, salt 00..0f, 1000 rounds).
constexpr const char* k_page_hash = "pbkdf2$sha256$1000$AAECAwQFBgcICQoLDA0ODw==$soIe0i9gc3wA7rywG1gkeLcV1MsdorE+O5j/qdNT6Io=";

TEST(PinHash, ChecksAnEntryAgainstEachKindOfStoredValueAsThePageDid) {
    const auto made = pin::make_hash("604173", 1000);
    ASSERT_TRUE(made);
    struct verify_case {
        const char* entry;
        std::optional<std::string> stored;
        bool ok, rehash;
    };
    const std::vector<verify_case> cases = {
        {"4826", k_page_hash, true, false},
        {"4827", k_page_hash, false, false},
        {"604173", *made, true, false},
        {"60417", *made, false, false},
        {"4826", "4826", true, true},  // a plain PIN from older data: stored hashed after
        {"04826", "4826", false, false},
        {"1234", std::nullopt, true, false},  // nothing stored: the initial PIN
        {"4826", std::nullopt, false, false},
        {"1234", "basura", true, false},  // neither a PIN nor a hash: the initial PIN
        {"1234", "pbkdf2$sha256$99999999$AAEC$soIe", true, false},  // more work than any hash asks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " against " + c.stored.value_or("(nothing)"));
        const auto v = pin::verify(c.entry, c.stored, "1234");
        EXPECT_EQ(v.ok, c.ok);
        EXPECT_EQ(v.rehash, c.rehash);
    }
    // Each new hash has its own salt, in the stored form every store already holds.
    const auto again = pin::make_hash("604173", 1000);
    EXPECT_NE(*again, *made);
    EXPECT_TRUE(pin::read_hash(*made));
    EXPECT_EQ(made->rfind("pbkdf2$sha256$1000$", 0), 0u);
}

class OwnerPin : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = open();

    std::unique_ptr<host_commands> open() {
        auto h = test::host_at(m_tmp.path(), k_app);
        EXPECT_TRUE(h->run("dueno", "store_load", "{}").ok());
        return h;
    }
    json run(const std::string& command, const json& args = json::object(), const std::string& page = "dueno") {
        const auto r = m_host->run(page, command, args.dump());
        EXPECT_TRUE(r.ok()) << command << ": " << r.text();
        return r.ok() ? json::parse(r.text()) : json();
    }
    command_result raw(const std::string& command, const json& args, const std::string& page = "dueno") {
        return m_host->run(page, command, args.dump());
    }
    // The stored form, as the store's file holds it.
    std::optional<std::string> stored_pin() {
        store_db db(m_tmp.path() / k_app / "velk.sqlite");
        auto t = db.own_text("raruzu_pin");
        return t ? *t : std::nullopt;
    }
    void store_plain(const std::string& pin) {
        store_db db(m_tmp.path() / k_app / "velk.sqlite");
        ASSERT_TRUE(db.set_own_text("raruzu_pin", pin));
    }
    bool loads_key(const std::string& key) {
        const auto loaded = json::parse(m_host->run("dueno", "store_load", "{}").text());
        for (const auto& k : loaded["claves"]) if (k["k"] == key) return true;
        return false;
    }
};

TEST_F(OwnerPin, AFreshStoreTakesItsFirstPinWithoutTheInitialOneAndThenAsksForTheCurrentOne) {
    EXPECT_EQ(run("pin_state")["inicial"], true);
    EXPECT_EQ(run("pin_set", {{"pin", "4826"}})["ok"], true);
    EXPECT_EQ(run("pin_state")["inicial"], false);
    EXPECT_TRUE(pin::read_hash(stored_pin().value_or("")));
    // From now on a new PIN needs the current one, and a wrong current one is a wrong entry.
    EXPECT_EQ(run("pin_set", {{"pin", "5555"}})["ok"], false);
    EXPECT_EQ(run("pin_set", {{"pin", "5555"}, {"actual", "1111"}})["ok"], false);
    EXPECT_EQ(run("pin_check", {{"pin", "5555"}})["ok"], false);
    EXPECT_EQ(run("pin_set", {{"pin", "97531"}, {"actual", "4826"}})["ok"], true);
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], false);
    EXPECT_EQ(run("pin_check", {{"pin", "97531"}})["ok"], true);
    EXPECT_FALSE(raw("pin_set", {{"pin", "12a4"}}).ok());
}

TEST_F(OwnerPin, FiveWrongEntriesMakeTheNextWaitEvenForTheRightPinAndARestartDoesNotLiftIt) {
    EXPECT_EQ(run("pin_set", {{"pin", "4826"}})["ok"], true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run("pin_check", {{"pin", "1111"}})["espera"], 0);
    const auto fifth = run("pin_check", {{"pin", "1111"}});
    EXPECT_EQ(fifth["ok"], false);
    EXPECT_GT(fifth["espera"].get<std::int64_t>(), 25000);
    EXPECT_LE(fifth["espera"].get<std::int64_t>(), 30000);
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], false);
    // The count is in the store, out of the page's reach: a new program on the folder still waits.
    m_host = open();
    EXPECT_GT(run("pin_state")["espera"].get<std::int64_t>(), 20000);
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], false);
}

TEST_F(OwnerPin, NoCommandOfThePageReadsTheStoredFormOrWritesThePinOrItsCount) {
    EXPECT_EQ(run("pin_set", {{"pin", "4826"}})["ok"], true);
    run("pin_lock");
    const auto stored = stored_pin();
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"store_write", {{"ops", json::array({{{"op", "set"}, {"key", "raruzu_pin"}, {"text", "5555"}}})}}},
             {"store_write", {{"ops", json::array({{{"op", "del"}, {"key", "raruzu_pin"}}})}}},
             {"store_write", {{"ops", json::array({{{"op", "set"}, {"key", "raruzu_pinintentos"}, {"text", "{}"}}})}}},
             {"store_aside", {{"key", "raruzu_pin"}}},
         }) {
        SCOPED_TRACE(command + " " + args.dump());
        EXPECT_FALSE(raw(command, args).ok());
    }
    EXPECT_EQ(stored_pin(), stored);
    EXPECT_FALSE(loads_key("raruzu_pin"));
    // An import from a page that has not proven the PIN is refused whole.
    EXPECT_EQ(raw("store_import", {{"textos", {{"raruzu_pin", "5555"}, {"raruzu_bcv", "40"}}}}).what(),
              command_result::kind::no_right);
    EXPECT_EQ(stored_pin(), stored);
    EXPECT_FALSE(loads_key("raruzu_bcv"));
    // The page that proved it restores a copy with an older PIN, as it always could; text that is
    // not a PIN is left out, and an older page's count never comes in.
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], true);
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "basura"}, {"raruzu_pinintentos", "{\"fallos\":0}"}}}}).ok());
    EXPECT_EQ(stored_pin(), stored);
    EXPECT_FALSE(loads_key("raruzu_pinintentos"));
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "3719"}}}}).ok());
    EXPECT_EQ(stored_pin(), "3719");
    // Locked again, it may not.
    run("pin_lock");
    EXPECT_EQ(raw("store_import", {{"textos", {{"raruzu_pin", "1470"}}}}).what(), command_result::kind::no_right);
    EXPECT_EQ(stored_pin(), "3719");
}

TEST_F(OwnerPin, APlainPinFromOlderDataOpensAndIsStoredHashedAfterItsFirstEntry) {
    store_plain("4826");
    EXPECT_EQ(run("pin_state")["inicial"], false);
    EXPECT_EQ(run("pin_check", {{"pin", "1234"}})["ok"], false);
    EXPECT_EQ(stored_pin(), "4826");
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], true);
    EXPECT_TRUE(pin::read_hash(stored_pin().value_or("")));
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], true);
}

TEST_F(OwnerPin, OnlyAPageThatProvedThePinReadsACopyOrExports) {
    EXPECT_EQ(run("pin_set", {{"pin", "4826"}})["ok"], true);
    const std::string copy = json{{"app", "raruzu"}, {"ver", 1}, {"ts", 1}, {"data", {{"raruzu_bcv", "36.5"}, {"raruzu_pin", "pbkdf2$x"}}}}.dump();
    EXPECT_TRUE(raw("backup_write", {{"name", "velk-tienda-20250101-000000.json"}, {"contents", copy}}).ok());
    const json export_args = {{"nombre", "a.json"}, {"indent", 0}, {"cabecera", {{"app", "VELK"}}}};
    // A new page (another tab, or the same one reloaded) has proven nothing.
    ASSERT_TRUE(m_host->run("otra", "store_load", "{}").ok());
    EXPECT_EQ(raw("backup_read", {{"name", "velk-tienda-20250101-000000.json"}}, "otra").what(), command_result::kind::no_right);
    EXPECT_EQ(raw("export_prepare", export_args, "otra").what(), command_result::kind::no_right);
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}}, "otra")["ok"], true);
    EXPECT_EQ(json::parse(run("backup_read", {{"name", "velk-tienda-20250101-000000.json"}}, "otra").get<std::string>()), json::parse(copy));
    EXPECT_TRUE(raw("export_prepare", export_args, "otra").ok());
}

// The owner's session, as every command meets it. Each command is called in each state of the
// page's session on a store of its own: the owner's commands are refused to a page without the
// session, whatever else it holds; the rest never are.
struct rights_row {
    const char* what;
    const char* command;
    json args;
    access who;  // as the command and its keys declare it
    // How a refusal shows in its answer (the owner's books withheld from a load are not refused).
    std::function<bool(const command_result&)> denied = [](const command_result& r) { return r.what() == command_result::kind::no_right; };
};

const std::vector<rights_row>& rights_rows() {
    const json head = R"({"app":"raruzu","ver":1,"ts":1,"data":{)";
    const json sale = R"({"id":7,"ts":7,"total":5,"items":[]})";
    static const std::vector<rights_row> rows = {
        {"the store's first load", "store_load", json::object(), access::holder},
        {"a load of the owner's books", "store_load", {{"claves", {"raruzu_gastos"}}}, access::owner,
         [](const command_result& r) { return r.ok() && r.text().find(R"("oculta":true)") != std::string::npos; }},
        {"a part of the sales", "store_rows", {{"key", "raruzu_ventas"}, {"from", 0}, {"count", 5}}, access::holder},
        {"a part of the expenses", "store_rows", {{"key", "raruzu_gastos"}, {"from", 0}, {"count", 5}}, access::owner},
        {"a month of the sales", "store_period", {{"key", "raruzu_ventas"}, {"desde", 0}, {"hasta", 1e15}, {"from", 0}, {"count", 5}},
         access::holder},
        {"a month of the expenses", "store_period", {{"key", "raruzu_gastos"}, {"desde", 0}, {"hasta", 1e15}, {"from", 0}, {"count", 5}},
         access::owner},
        {"the theme", "store_write", {{"ops", {{{"op", "set"}, {"key", "raruzu_theme"}, {"text", "\"light\""}}}}}, access::holder},
        {"the rate", "store_write", {{"ops", {{{"op", "set"}, {"key", "raruzu_bcv"}, {"text", "40"}}}}}, access::owner},
        {"the sales wiped", "store_write", {{"ops", {{{"op", "set"}, {"key", "raruzu_ventas"}, {"text", "[]"}}}}}, access::owner},
        {"the expenses wiped", "store_write", {{"ops", {{{"op", "del"}, {"key", "raruzu_gastos"}}}}}, access::owner},
        {"an import", "store_import", {{"textos", {{"raruzu_bcv", "1"}}}}, access::owner},
        {"a text set aside", "store_aside", {{"key", "raruzu_bcv"}}, access::owner},
        {"a damaged store replaced", "store_recover", json::object(), access::holder},
        {"a photo", "photo_put", {{"foto", "data:image/jpeg;base64,/9j/4AAQ"}}, access::owner},
        {"a file checked", "import_check", {{"formato", "crudo"}, {"formas", json::object()}, {"copia", "velk-tienda-20250101-000000.json"}},
         access::owner},
        {"a checked file written", "import_apply", {{"id", "x"}}, access::owner},
        {"a checked file dropped", "import_drop", {{"id", "x"}}, access::owner},
        {"an import's progress", "import_progress", json::object(), access::holder},
        {"a sale", "sale_record", {{"venta", sale.get<std::string>()}, {"stock", json::array()}, {"at", json::array()}}, access::holder},
        {"a sale announced", "sale_announce", {{"venta", sale.get<std::string>()}}, access::holder},
        {"a sale settled", "sale_settle", {{"id", 7}}, access::holder},
        {"the sales asked after", "sale_status", json::object(), access::holder},
        {"a copy written by the page", "backup_write", {{"name", "velk-tienda-20250102-000000.json"}, {"contents", "{}"}}, access::owner},
        {"a copy read", "backup_read", {{"name", "velk-tienda-20250101-000000.json"}}, access::owner},
        {"the copies' names", "backup_list", json::object(), access::holder},
        {"a copy deleted", "backup_delete", {{"name", "velk-tienda-20250101-000000.json"}}, access::owner},
        {"a copy taken by the host", "backup_snapshot", {{"name", "velk-tienda-20250103-000000.json.br"}, {"head", head}}, access::holder},
        {"a copy with the page's sales in it", "backup_snapshot",
         {{"name", "velk-tienda-20250103-000000.json.br"}, {"head", head}, {"extra", {{"raruzu_ventas", "[]"}}}}, access::owner},
        {"the copies in order", "backup_copies", json::object(), access::holder},
        {"an export", "export_prepare", {{"nombre", "a.json"}, {"indent", 0}, {"cabecera", {{"app", "VELK"}}}}, access::owner},
        {"the page going", "page_release", json::object(), access::any},
        {"the heartbeat", "page_hold", json::object(), access::holder},
        {"about the program", "host_info", json::object(), access::any},
        {"the PIN's state", "pin_state", json::object(), access::holder},
        {"a PIN entry", "pin_check", {{"pin", "1111"}}, access::holder},
        {"a new PIN", "pin_set", {{"pin", "5555"}, {"actual", "1111"}}, access::holder},
        {"a lock", "pin_lock", json::object(), access::holder},
        {"the printers", "printer_list", json::object(), access::any},
        {"a receipt", "print_page", {{"printer", "Caja"}, {"width_mm", 80}, {"height_mm", 120}}, access::any},
    };
    return rows;
}

// A clock the test moves on.
struct moved_clock {
    owner_pin::clock::time_point now = owner_pin::clock::now();
};

// How the page "caja" stands when it calls: the page "dueno" always proved the PIN first.
struct session_state {
    const char* what;
    std::function<void(host_commands&, moved_clock&)> make;
    bool owner;   // "caja" holds the owner's session
    bool holder;  // "caja" holds the store
};

const std::vector<session_state>& session_states() {
    using namespace std::chrono_literals;
    const auto proved = [](host_commands& h) { ASSERT_TRUE(test::owner_page(h, "caja")); };
    static const std::vector<session_state> states = {
        {"never proved the PIN", [](host_commands& h, moved_clock&) { ASSERT_TRUE(h.run("caja", "store_load", "{}").ok()); }, false, true},
        {"proved the PIN", [=](host_commands& h, moved_clock&) { proved(h); }, true, true},
        {"proved it, and the owner used it 14 minutes later and 14 minutes after that",
         [=](host_commands& h, moved_clock& c) {
             proved(h);
             c.now += 14min;
             ASSERT_TRUE(h.run("caja", "backup_list", "{}").ok());  // not the owner's: the session runs out all the same
             ASSERT_TRUE(h.run("caja", "store_rows", R"({"key":"raruzu_gastos","from":0,"count":1})").ok());
             c.now += 14min;
         },
         true, true},
        {"proved it, then nothing of the owner's for 15 minutes",
         [=](host_commands& h, moved_clock& c) {
             proved(h);
             c.now += 14min;
             ASSERT_TRUE(h.run("caja", "sale_status", "{}").ok());
             c.now += 1min;
         },
         false, true},
        {"proved it, then locked", [=](host_commands& h, moved_clock&) {
             proved(h);
             ASSERT_TRUE(h.run("caja", "pin_lock", "{}").ok());
         }, false, true},
        {"reloaded after proving it (a new page)", [=](host_commands& h, moved_clock&) {
             ASSERT_TRUE(test::owner_page(h, "antes"));
             ASSERT_TRUE(h.run("caja", "store_load", "{}").ok());
         }, false, true},
        {"proved it, then another page took the store", [=](host_commands& h, moved_clock&) {
             proved(h);
             ASSERT_TRUE(h.run("otra", "store_load", "{}").ok());
         }, false, false},
    };
    return states;
}

TEST(OwnerRights, EveryCommandAnswersEachStateOfThePagesSessionAsItsRightsSay) {
    // Every command of the table is judged here.
    std::set<std::string> judged;
    for (const auto& row : rights_rows()) judged.insert(row.command);
    const host_commands table(std::nullopt, {});
    for (const auto& [name, entry] : table.table().entries()) EXPECT_TRUE(judged.contains(name)) << name << " has no row";

    for (const auto& state : session_states()) {
        for (const auto& row : rights_rows()) {
            SCOPED_TRACE(std::string(state.what) + " — " + row.what);
            test::temp_dir tmp;
            auto clock = std::make_shared<moved_clock>();
            auto h = test::host_at(tmp.path(), k_app, {.beat_every = std::chrono::milliseconds(1), .clock = [clock] { return clock->now; }});
            // A shop with a sale, an expense and a copy, set up by its owner (under the initial PIN:
            // a stored one would cost a hash at every step).
            ASSERT_TRUE(test::set_texts(*h, {{"raruzu_bcv", "36.5"}, {"raruzu_ventas", R"([{"id":1,"ts":1}])"},
                                             {"raruzu_gastos", R"([{"id":1,"monto":5}])"}}).ok());
            ASSERT_TRUE(test::call(*h, "backup_write", {{"name", "velk-tienda-20250101-000000.json"}, {"contents", "{}"}}).ok());
            state.make(*h, *clock);

            const auto r = h->run("caja", row.command, row.args.dump());
            // A page of the window that loads takes the store back, without the session it had.
            const bool holder = state.holder || std::string_view(row.command) == "store_load";
            if (!holder && row.who != access::any) {
                EXPECT_EQ(r.what(), command_result::kind::other_page) << r.text();
            } else if (row.who == access::owner && !state.owner) {
                EXPECT_TRUE(row.denied(r)) << result_kind_id(r.what()) << ": " << r.text().substr(0, 300);
            } else {
                EXPECT_FALSE(row.denied(r)) << result_kind_id(r.what()) << ": " << r.text().substr(0, 300);
                EXPECT_NE(r.what(), command_result::kind::other_page) << r.text();
            }
            // The state's own answer agrees (where the row did not change the session itself: a
            // first PIN made opens it, a lock or a page going ends it).
            const std::string_view command = row.command;
            if (holder && command != "page_release" && command != "pin_lock" && command != "pin_set") {
                const auto pin = json::parse(h->run("caja", "pin_state", "{}").text());
                EXPECT_EQ(pin["desbloqueada"], state.owner);
            }
        }
    }
}

TEST(OwnerRights, WhatTheOwnersSessionRefusedLeavesTheStoreAndTheCopiesAsTheyWere) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    const json shop = {{"raruzu_ventas", R"([{"id":1,"ts":1,"total":10}])"}, {"raruzu_gastos", R"([{"id":1,"monto":5}])"},
                       {"raruzu_finanzas", R"({"margenManual":30})"}, {"raruzu_theme", "\"dark\""}};
    ASSERT_TRUE(test::set_texts(*h, shop).ok());
    ASSERT_TRUE(test::call(*h, "backup_write", {{"name", "velk-tienda-20250101-000000.json"}, {"contents", "{}"}}).ok());
    const auto copias = tmp.path() / k_app / "copias";
    const auto copy_before = test::read_file(copias / "velk-tienda-20250101-000000.json");
    const auto texts_before = test::load_texts(*h);
    ASSERT_TRUE(h->run("caja", "store_load", "{}").ok());

    // The cashier's page: everything it tries on the owner's data is refused whole.
    const auto cashier = [&](const char* command, const json& args) { return h->run("caja", command, args.dump()); };
    const json wipe = {{"ops", {{{"op", "set"}, {"key", "raruzu_theme"}, {"text", "\"light\""}},
                                {{"op", "set"}, {"key", "raruzu_ventas"}, {"text", "[]"}},
                                {{"op", "del"}, {"key", "raruzu_gastos"}}}}};
    EXPECT_EQ(cashier("store_write", wipe).what(), command_result::kind::no_right);
    EXPECT_EQ(cashier("backup_delete", {{"name", "velk-tienda-20250101-000000.json"}}).what(), command_result::kind::no_right);
    EXPECT_EQ(cashier("backup_write", {{"name", "velk-tienda-20250101-000000.json"}, {"contents", "{\"falsa\":1}"}}).what(),
              command_result::kind::no_right);
    EXPECT_EQ(cashier("backup_snapshot", {{"name", "velk-tienda-20250102-000000.json"}, {"head", "{\"data\":{"},
                                          {"extra", {{"raruzu_ventas", "[]"}, {"raruzu_theme", "\"light\""}}}}).what(),
              command_result::kind::no_right);
    EXPECT_EQ(test::read_file(copias / "velk-tienda-20250101-000000.json"), copy_before);
    EXPECT_FALSE(fs::exists(copias / "velk-tienda-20250102-000000.json"));

    // What it may read holds no expense, fixed cost, closing or finance setting.
    const auto loaded = json::parse(cashier("store_load", json::object()).text());
    for (const auto& c : loaded["claves"]) {
        const bool withheld = c["k"] == "raruzu_gastos" || c["k"] == "raruzu_finanzas";
        EXPECT_EQ(c.contains("oculta"), withheld) << c.dump();
        EXPECT_EQ(c.contains("t") || c.contains("f"), !withheld) << c.dump();
    }
    // And the owner finds the shop as it was.
    ASSERT_TRUE(test::owner_page(*h, "dueno"));
    EXPECT_EQ(test::texts_of(h->run("dueno", "store_load", "{}")), texts_before);
}

TEST(OwnerRights, BeforeAnyPinExistsTheOwnersActionsNeedTheInitialPin) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::set_texts(*h, {{"raruzu_bcv", "36.5"}}).ok());
    ASSERT_TRUE(h->run("caja", "store_load", "{}").ok());
    const json raw_export = {{"nombre", "a.json"}, {"indent", 0}, {"cabecera", {{"app", "VELK"}}}};
    EXPECT_EQ(json::parse(h->run("caja", "pin_state", "{}").text())["inicial"], true);
    EXPECT_EQ(h->run("caja", "export_prepare", raw_export.dump()).what(), command_result::kind::no_right);
    EXPECT_EQ(json::parse(h->run("caja", "pin_check", R"({"pin":"0000"})").text())["ok"], false);
    EXPECT_EQ(h->run("caja", "export_prepare", raw_export.dump()).what(), command_result::kind::no_right);
    EXPECT_EQ(json::parse(h->run("caja", "pin_check", json{{"pin", app::initial_pin}}.dump()).text())["ok"], true);
    EXPECT_TRUE(h->run("caja", "export_prepare", raw_export.dump()).ok());
    // Creating the first PIN opens the session too.
    ASSERT_TRUE(h->run("caja", "pin_lock", "{}").ok());
    EXPECT_EQ(json::parse(h->run("caja", "pin_set", R"({"pin":"2580"})").text())["ok"], true);
    EXPECT_TRUE(h->run("caja", "export_prepare", raw_export.dump()).ok());
}

TEST(OwnerRights, TheCashiersCopiesArePrunedByTheHostKeepingTheLastCopyWithSales) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::set_texts(*h, {{"raruzu_ventas", R"([{"id":1,"ts":1}])"}}).ok());
    const auto snapshot = [&](const std::string& page, int n) {
        const auto name = "velk-tienda-20250101-" + std::to_string(100000 + n) + ".json.br";
        const auto r = h->run(page, "backup_snapshot", json{{"name", name}, {"head", "{\"data\":{"}}.dump());
        ASSERT_TRUE(r.ok()) << r.text();
    };
    snapshot("prueba", 0);
    // The sales wiped by the owner; then the cashier's page writes its copies of the empty shop.
    ASSERT_TRUE(test::set_texts(*h, {{"raruzu_ventas", "[]"}}).ok());
    ASSERT_TRUE(h->run("caja", "store_load", "{}").ok());
    for (int n = 1; n <= 20; ++n) snapshot("caja", n);
    const auto copies = json::parse(h->run("caja", "backup_copies", "{}").text()).get<std::vector<std::string>>();
    // Fifteen kept, and the last one with sales beside them.
    ASSERT_EQ(copies.size(), k_copies_kept + 1);
    EXPECT_EQ(copies.front(), "velk-tienda-20250101-100000.json.br");
    EXPECT_EQ(copies[1], "velk-tienda-20250101-100006.json.br");
    EXPECT_EQ(copies.back(), "velk-tienda-20250101-100020.json.br");
}

}  // namespace
}  // namespace velk
