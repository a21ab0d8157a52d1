// The owner PIN kept by the host: the hash the page and older stores wrote is read and checked
// here, wrong entries are counted here, and no command of the page reads the stored form or
// writes the PIN or its count.
#include "lib/pin_hash.hpp"
#include "lib/sha256.hpp"
#include "lib/store_db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    // An import from a page that has not proven the PIN leaves it as it is; an older page's count
    // never comes in.
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "5555"}, {"raruzu_pinintentos", "{\"fallos\":0}"},
                                                 {"raruzu_bcv", "40"}}}}).ok());
    EXPECT_EQ(stored_pin(), stored);
    EXPECT_FALSE(loads_key("raruzu_pinintentos"));
    EXPECT_TRUE(loads_key("raruzu_bcv"));
    // The page that proved it restores a copy with an older PIN, as it always could; text that is
    // not a PIN is left out.
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}})["ok"], true);
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "basura"}}}}).ok());
    EXPECT_EQ(stored_pin(), stored);
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "3719"}}}}).ok());
    EXPECT_EQ(stored_pin(), "3719");
    // Locked again, it may not.
    run("pin_lock");
    EXPECT_TRUE(raw("store_import", {{"textos", {{"raruzu_pin", "1470"}}}}).ok());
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

TEST_F(OwnerPin, OnlyAPageThatProvedThePinReadsItInACopyOrExportsIt) {
    EXPECT_EQ(run("pin_set", {{"pin", "4826"}})["ok"], true);
    const std::string copy = json{{"app", "raruzu"}, {"ver", 1}, {"ts", 1}, {"data", {{"raruzu_bcv", "36.5"}, {"raruzu_pin", "pbkdf2$x"}}}}.dump();
    EXPECT_TRUE(raw("backup_write", {{"name", "velk-tienda-20250101-000000.json"}, {"contents", copy}}).ok());
    const json export_args = {{"nombre", "a.json"}, {"indent", 0}, {"cabecera", {{"app", "VELK"}}}};
    // A new page (another tab, or the same one reloaded) has proven nothing.
    ASSERT_TRUE(m_host->run("otra", "store_load", "{}").ok());
    const auto read = json::parse(run("backup_read", {{"name", "velk-tienda-20250101-000000.json"}}, "otra").get<std::string>());
    EXPECT_EQ(read["data"], json({{"raruzu_bcv", "36.5"}}));
    EXPECT_FALSE(raw("export_prepare", export_args, "otra").ok());
    EXPECT_EQ(run("pin_check", {{"pin", "4826"}}, "otra")["ok"], true);
    EXPECT_EQ(json::parse(run("backup_read", {{"name", "velk-tienda-20250101-000000.json"}}, "otra").get<std::string>()), json::parse(copy));
    EXPECT_TRUE(raw("export_prepare", export_args, "otra").ok());
}

}  // namespace
}  // namespace velk
