// A store file that cannot be read whole is named, set aside and never written over; the copies
// are all that is left of the shop then, so none is pruned, and the newest come last in order.
#include "lib/store_db.hpp"
#include "lib/store_schema.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace velk {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
constexpr const char* k_app = "com.example.test";

class DamagedStore : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    fs::path app_dir() const { return m_tmp.path() / k_app; }
    fs::path store_file() const { return app_dir() / "velk.sqlite"; }
    fs::path copias() const { return app_dir() / "copias"; }

    // A shop with a sale, its PIN and two copies written by the host, then closed.
    void make_shop() {
        auto h = test::host_at(m_tmp.path(), k_app);
        ASSERT_TRUE(test::owner_page(*h, "p"));
        ASSERT_TRUE(h->run("p", "store_import", R"({"textos":{"raruzu_ventas":"[{\"id\":1,\"total\":9.5}]","raruzu_bcv":"36.5"}})").ok());
        ASSERT_TRUE(h->run("p", "pin_set", R"({"pin":"4826"})").ok());
        for (const char* name : {"velk-tienda-20250301-100000.json", "velk-tienda-20250302-100000.json"}) {
            ASSERT_TRUE(h->run("p", "backup_snapshot", json{{"name", name}, {"head", R"({"app":"raruzu","ver":1,"ts":1,"data":{)"}}.dump()).ok());
        }
    }
    static std::string bytes_of(const fs::path& p) { return test::read_file(p); }
};

struct damage {
    const char* what;
    std::function<void(const fs::path&)> apply;
};

TEST_F(DamagedStore, AnEmptyTruncatedOrScrambledFileIsNamedKeptAsItIsAndReplacedOnlyByACopy) {
    const std::vector<damage> damages = {
        {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
        {"cut in half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"a byte of its head flipped", [](const fs::path& f) {
             auto b = test::read_file(f);
             b[3] = static_cast<char>(b[3] ^ 0x20);
             test::write_file(f, b);
         }},
        {"random bytes", [](const fs::path& f) {
             std::mt19937 random(7);
             std::string b(fs::file_size(f), '\0');
             for (auto& c : b) c = static_cast<char>(random());
             test::write_file(f, b);
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        fs::remove_all(app_dir());
        make_shop();
        // Every write reached the file itself.
        ASSERT_FALSE(fs::exists(store_file().string() + "-wal") && fs::file_size(store_file().string() + "-wal") > 0);
        d.apply(store_file());
        const auto damaged = bytes_of(store_file());

        auto h = test::host_at(m_tmp.path(), k_app);
        const auto load = h->run("p", "store_load", "{}");
        EXPECT_EQ(load.what(), command_result::kind::damaged) << load.text();
        EXPECT_NE(load.text().find("Los datos de VELK están dañados"), std::string::npos) << load.text();
        // Nothing written over it, no copy pruned, and no copy of an empty shop written.
        for (const auto& [command, args] : std::vector<std::pair<const char*, const char*>>{
                 {"store_write", R"({"ops":[{"op":"set","key":"raruzu_bcv","text":"1"}]})"},
                 {"store_import", R"({"textos":{"raruzu_bcv":"1"}})"},
                 {"backup_delete", R"({"name":"velk-tienda-20250301-100000.json"})"},
                 {"backup_snapshot", R"({"name":"velk-tienda-20250303-100000.json","head":"{\"data\":{"})"},
                 {"pin_check", R"({"pin":"4826"})"},
             }) {
            EXPECT_EQ(h->run("p", command, args).what(), command_result::kind::damaged) << command;
        }
        EXPECT_EQ(bytes_of(store_file()), damaged);
        EXPECT_EQ(json::parse(h->run("p", "backup_copies", "{}").text()),
                  json({"velk-tienda-20250301-100000.json", "velk-tienda-20250302-100000.json"}));

        // The newest copy restored: the shop and its PIN come back; the damaged file is beside it.
        const auto recovered = h->run("p", "store_recover", R"({"name":"velk-tienda-20250302-100000.json"})");
        ASSERT_TRUE(recovered.ok()) << recovered.text();
        const auto aside = app_dir() / json::parse(recovered.text())["aparte"].get<std::string>();
        EXPECT_EQ(bytes_of(aside), damaged);
        const auto loaded = json::parse(h->run("p", "store_load", "{}").text());
        EXPECT_EQ(test::texts_of(command_result::success(loaded.dump()))["raruzu_bcv"], "36.5");
        EXPECT_EQ(json::parse(h->run("p", "pin_check", R"({"pin":"4826"})").text())["ok"], true);
    }
}

TEST_F(DamagedStore, AnEmptyFileWithNothingBesideItIsAFirstStartCutShort) {
    fs::create_directories(app_dir());
    test::write_file(store_file(), "");
    auto h = test::host_at(m_tmp.path(), k_app);
    EXPECT_TRUE(h->run("p", "store_load", "{}").ok());
    EXPECT_TRUE(h->run("p", "store_write", R"({"ops":[{"op":"set","key":"raruzu_bcv","text":"40"}]})").ok());
}

TEST_F(DamagedStore, WithoutACopyTheOwnerMayStartAnEmptyShopAndTheDamagedFileIsKept) {
    make_shop();
    for (const auto& e : fs::directory_iterator(copias())) fs::remove(e.path());
    fs::resize_file(store_file(), 0);
    test::write_file(copias() / "velk-tienda-20250301-100000.json", "{no es json");
    auto h = test::host_at(m_tmp.path(), k_app);
    EXPECT_EQ(h->run("p", "store_load", "{}").what(), command_result::kind::damaged);
    // A copy that cannot be read changes nothing.
    EXPECT_FALSE(h->run("p", "store_recover", R"({"name":"velk-tienda-20250301-100000.json"})").ok());
    EXPECT_EQ(fs::file_size(store_file()), 0u);
    const auto recovered = h->run("p", "store_recover", "{}");
    ASSERT_TRUE(recovered.ok()) << recovered.text();
    EXPECT_TRUE(fs::exists(app_dir() / json::parse(recovered.text())["aparte"].get<std::string>()));
    EXPECT_TRUE(h->run("p", "store_load", "{}").ok());
    EXPECT_EQ(json::parse(h->run("p", "pin_state", "{}").text())["inicial"], true);
    // Once sound, there is nothing to recover.
    EXPECT_FALSE(h->run("p", "store_recover", "{}").ok());
}

// Runs SQL on a file with SQLite itself, as another program would.
void run_sql_on(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::int64_t application_id_of(const fs::path& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &st, nullptr);
    const auto id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return id;
}

TEST_F(DamagedStore, AStoreMissingForeignOrEmptiedWhereAShopWasKeptIsNamedAndNothingIsWrittenNorPruned) {
    const std::vector<damage> losses = {
        {"the store file gone, its copies left", [](const fs::path& f) { fs::remove(f); }},
        {"another program's database in its place", [](const fs::path& f) {
             fs::remove(f);
             run_sql_on(f, "CREATE TABLE clientes (id INTEGER PRIMARY KEY, nombre TEXT); INSERT INTO clientes VALUES (1, 'Ana');");
         }},
        {"a database with no tables at all", [](const fs::path& f) {
             fs::remove(f);
             run_sql_on(f, "PRAGMA user_version = 1;");
         }},
        {"VELK's store with every row deleted", [](const fs::path& f) { run_sql_on(f, "DELETE FROM kv; DELETE FROM records;"); }},
    };
    for (const auto& d : losses) {
        SCOPED_TRACE(d.what);
        fs::remove_all(app_dir());
        make_shop();
        d.apply(store_file());
        const bool had_file = fs::exists(store_file());
        const auto before = had_file ? bytes_of(store_file()) : std::string();

        auto h = test::host_at(m_tmp.path(), k_app);
        const auto load = h->run("p", "store_load", "{}");
        EXPECT_EQ(load.what(), command_result::kind::damaged) << load.text();
        EXPECT_NE(load.text().find("Los datos de VELK no están o no son de VELK"), std::string::npos) << load.text();
        for (const auto& [command, args] : std::vector<std::pair<const char*, const char*>>{
                 {"store_write", R"({"ops":[{"op":"set","key":"raruzu_bcv","text":"1"}]})"},
                 {"backup_delete", R"({"name":"velk-tienda-20250301-100000.json"})"},
                 {"backup_snapshot", R"({"name":"velk-tienda-20250303-100000.json","head":"{\"data\":{"})"},
                 {"backup_write", R"({"name":"velk-tienda-20250304-100000.json","contents":"{}"})"},
                 {"pin_state", "{}"},
             }) {
            EXPECT_EQ(h->run("p", command, args).what(), command_result::kind::damaged) << command;
        }
        // Nothing was made, written into, or pruned.
        EXPECT_EQ(fs::exists(store_file()), had_file);
        if (had_file) EXPECT_EQ(bytes_of(store_file()), before);
        EXPECT_EQ(json::parse(h->run("p", "backup_copies", "{}").text()),
                  json({"velk-tienda-20250301-100000.json", "velk-tienda-20250302-100000.json"}));

        // The newest copy brings the shop back; what was there is kept aside as it was.
        const auto recovered = h->run("p", "store_recover", R"({"name":"velk-tienda-20250302-100000.json"})");
        ASSERT_TRUE(recovered.ok()) << recovered.text();
        const auto aside = json::parse(recovered.text())["aparte"].get<std::string>();
        EXPECT_EQ(aside.empty(), !had_file);
        if (had_file) EXPECT_EQ(bytes_of(app_dir() / aside), before);
        EXPECT_EQ(test::texts_of(h->run("p", "store_load", "{}"))["raruzu_bcv"], "36.5");
        EXPECT_EQ(application_id_of(store_file()), k_velk_application_id);
    }
}

TEST_F(DamagedStore, AFolderThatKeptAShopIsKnownByItsMarkEvenWithoutCopies) {
    make_shop();
    EXPECT_TRUE(fs::exists(app_dir() / "velk.tienda"));
    fs::remove_all(copias());
    fs::remove(store_file());
    auto h = test::host_at(m_tmp.path(), k_app);
    const auto load = h->run("p", "store_load", "{}");
    EXPECT_EQ(load.what(), command_result::kind::damaged) << load.text();
    EXPECT_FALSE(fs::exists(store_file()));
    // The owner, told, may start an empty shop.
    const auto recovered = h->run("p", "store_recover", "{}");
    ASSERT_TRUE(recovered.ok()) << recovered.text();
    EXPECT_TRUE(h->run("p", "store_load", "{}").ok());
}

TEST_F(DamagedStore, AFirstStartAndAnOlderStoreWithoutItsNumberOpenAsTheyAre) {
    // A first start: nothing there yet.
    {
        auto h = test::host_at(m_tmp.path(), k_app);
        ASSERT_TRUE(test::owner_page(*h, "p"));
        ASSERT_TRUE(h->run("p", "store_import", R"({"textos":{"raruzu_bcv":"36.5"}})").ok());
    }
    EXPECT_EQ(application_id_of(store_file()), k_velk_application_id);
    // A store written before stores carried their number is VELK's by its tables, and gets it.
    run_sql_on(store_file(), "PRAGMA application_id = 0;");
    auto h = test::host_at(m_tmp.path(), k_app);
    EXPECT_EQ(test::texts_of(h->run("p", "store_load", "{}"))["raruzu_bcv"], "36.5");
    ASSERT_TRUE(test::owner_page(*h, "p"));
    ASSERT_TRUE(h->run("p", "store_write", R"({"ops":[{"op":"set","key":"raruzu_bcv","text":"40"}]})").ok());
    h->drain();
    EXPECT_EQ(application_id_of(store_file()), k_velk_application_id);
}

// A store of many pages whose middle page is garbage: its head and schema read fine, only SQLite's
// check of every page finds it.
void tear_a_middle_page(const fs::path& file) {
    auto bytes = test::read_file(file);
    ASSERT_GT(bytes.size(), 8u * 4096);
    for (std::size_t i = 5 * 4096; i < 6 * 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
    test::write_file(file, bytes);
}

TEST_F(DamagedStore, TheWholeFileIsCheckedBesideTheFirstScreenAfterACleanCloseAndBeforeItAfterAnyOther) {
    const auto make_big_shop = [&] {
        fs::remove_all(app_dir());
        auto h = test::host_at(m_tmp.path(), k_app);
        ASSERT_TRUE(test::owner_page(*h, "p"));
        json sales = json::array();
        for (int i = 0; i < 3000; ++i) sales.push_back({{"id", i + 1}, {"ts", i + 1}, {"total", 9.5}, {"nota", std::string(40, 'v')}});
        ASSERT_TRUE(h->run("p", "store_import", json{{"textos", {{"raruzu_ventas", sales.dump()}}}}.dump()).ok());
        // Open while the program runs.
        h->drain();
        EXPECT_TRUE(fs::exists(app_dir() / "velk.abierto"));
    };
    // Closed cleanly: the mark is gone, the first load does not wait for the whole file; the
    // check then finds the torn page and from then on nothing is written or read.
    make_big_shop();
    EXPECT_FALSE(fs::exists(app_dir() / "velk.abierto"));
    tear_a_middle_page(store_file());
    {
        auto h = test::host_at(m_tmp.path(), k_app);
        // The first screen's load (which may or may not meet the torn page), then the whole file.
        h->run("p", "store_load", R"({"parciales":{"raruzu_ventas":2999}})");
        h->wait_for_page_check();
        const auto write = h->run("p", "store_write", R"({"ops":[{"op":"set","key":"raruzu_bcv","text":"1"}]})");
        EXPECT_EQ(write.what(), command_result::kind::damaged) << write.text();
        EXPECT_EQ(h->run("p", "store_load", "{}").what(), command_result::kind::damaged);
    }
    // The damaged store keeps its mark: the next start checks it whole before the first screen.
    EXPECT_TRUE(fs::exists(app_dir() / "velk.abierto"));
    {
        auto h = test::host_at(m_tmp.path(), k_app);
        EXPECT_EQ(h->run("p", "store_load", "{}").what(), command_result::kind::damaged);
    }

    // A whole load that meets the torn page names the store damaged at once.
    make_big_shop();
    tear_a_middle_page(store_file());
    {
        auto h = test::host_at(m_tmp.path(), k_app);
        const auto whole = h->run("p", "store_load", "{}");
        EXPECT_EQ(whole.what(), command_result::kind::damaged) << whole.text();
    }

    // Ended without closing (the mark left, as a kill leaves it): checked whole before anything.
    make_big_shop();
    tear_a_middle_page(store_file());
    test::write_file(app_dir() / "velk.abierto", "");
    auto h = test::host_at(m_tmp.path(), k_app);
    const auto load = h->run("p", "store_load", R"({"parciales":{"raruzu_ventas":2999}})");
    EXPECT_EQ(load.what(), command_result::kind::damaged) << load.text();
}

TEST(CopiesOrder, CopiesOfAnEmptiedShopNeverPushOutTheLastCopyThatHeldItsSales) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::owner_page(*h, "p"));
    ASSERT_TRUE(h->run("p", "store_import", R"({"textos":{"raruzu_ventas":"[{\"id\":1,\"total\":9.5}]"}})").ok());
    const auto snapshot = [&](const std::string& name) {
        ASSERT_TRUE(h->run("p", "backup_snapshot", json{{"name", name}, {"head", R"({"app":"raruzu","ver":1,"ts":1,"data":{)"}}.dump()).ok());
    };
    snapshot("velk-tienda-20250301-100000.json.br");
    snapshot("velk-tienda-20250302-100000.json.br");
    // The sales wiped, then copies of the empty shop.
    ASSERT_TRUE(h->run("p", "store_import", R"({"textos":{"raruzu_ventas":"[]"}})").ok());
    snapshot("velk-tienda-20250303-100000.json.br");
    snapshot("velk-tienda-20250304-100000.json.br");
    // The older copy with sales may go (a newer one holds them); the last one with sales may not.
    EXPECT_TRUE(h->run("p", "backup_delete", R"({"name":"velk-tienda-20250301-100000.json.br"})").ok());
    const auto refused = h->run("p", "backup_delete", R"({"name":"velk-tienda-20250302-100000.json.br"})");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.text().find("última que guarda ventas"), std::string::npos) << refused.text();
    // Copies of the empty shop themselves are pruned as always.
    EXPECT_TRUE(h->run("p", "backup_delete", R"({"name":"velk-tienda-20250303-100000.json.br"})").ok());
    EXPECT_EQ(json::parse(h->run("p", "backup_copies", "{}").text()),
              json({"velk-tienda-20250302-100000.json.br", "velk-tienda-20250304-100000.json.br"}));
    // Once the shop sells again, that copy is an old one like any other.
    ASSERT_TRUE(h->run("p", "store_import", R"({"textos":{"raruzu_ventas":"[{\"id\":2,\"total\":3}]"}})").ok());
    snapshot("velk-tienda-20250305-100000.json.br");
    EXPECT_TRUE(h->run("p", "backup_delete", R"({"name":"velk-tienda-20250302-100000.json.br"})").ok());
}

TEST(CopiesOrder, ACopyWithoutARecordTakesThePlaceTheTimeInItsNameGivesIt) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::owner_page(*h, "p"));
    const auto copias = tmp.path() / k_app / "copias";
    // Two copies written through the store, the second under a clock set back a day…
    for (const char* name : {"velk-tienda-20250310-100000.json", "velk-tienda-20250309-120000.json"}) {
        ASSERT_TRUE(h->run("p", "backup_write", json{{"name", name}, {"contents", "{}"}}.dump()).ok());
    }
    // …and three the store has no record of (an older version's, or made while it was unreadable).
    for (const char* name : {"velk-tienda-20250301-080000.json", "velk-tienda-20250311-080000.json", "velk-tienda-20250309-110000.json"}) {
        test::write_file(copias / name, "{}");
    }
    EXPECT_EQ(json::parse(h->run("p", "backup_copies", "{}").text()),
              json({"velk-tienda-20250301-080000.json", "velk-tienda-20250309-110000.json", "velk-tienda-20250310-100000.json",
                    "velk-tienda-20250309-120000.json", "velk-tienda-20250311-080000.json"}));
}

}  // namespace
}  // namespace velk
