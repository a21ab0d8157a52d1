// A store file that cannot be read whole is named, set aside and never written over; the copies
// are all that is left of the shop then, so none is pruned, and the newest come last in order.
#include "lib/store_db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
        ASSERT_TRUE(h->run("p", "store_load", "{}").ok());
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

TEST(CopiesOrder, ACopyWithoutARecordTakesThePlaceTheTimeInItsNameGivesIt) {
    test::temp_dir tmp;
    auto h = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(h->run("p", "store_load", "{}").ok());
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
