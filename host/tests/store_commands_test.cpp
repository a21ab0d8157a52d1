/*
 * Checks the key and value commands of store_commands against real SQLite files in temporary
 * folders. Tests write through one object and, where durability matters, read through a second one
 * opened on the same folder, so the check covers what reached the file and not just what the first
 * object remembers. Table-driven tests give each case a folder of its own and compare dumped JSON,
 * which makes key order part of the result. The remaining tests cover refusals, a killed process,
 * a file that cannot be opened and the WAL file beside the database.
 */
#include "lib/store_commands.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <optional>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// The folders object resolves into m_tmp, so m_tmp has to be declared first. Tests that loop over
// cases make their own pair and use the fixture for load alone.
class StoreCommands : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    test::fixed_folders m_folders{m_tmp.path()};

    // Uses EXPECT because ASSERT needs a function that returns void. Parsing into ordered JSON
    // keeps the keys in the order the store answered them.
    ordered load(store_commands& store) {
        const auto r = store.load();
        EXPECT_TRUE(r.ok()) << r.text();
        return ordered::parse(r.text());
    }
};

// Each case runs a few steps on a fresh store and states what a load then answers.
struct store_case {
    const char* title;
    // The steps run inside a lambda, so an ASSERT that fails there ends the lambda and not the
    // test; the load that follows is still compared.
    std::function<void(store_commands&)> steps;
    ordered expected;
};

TEST_F(StoreCommands, LoadAnswersEveryKeyInTheOrderItWasFirstWritten) {
    const std::vector<store_case> cases = {
        {"empty store", [](store_commands&) {}, ordered::object()},
        {"set then load",
         [](store_commands& s) { ASSERT_TRUE(s.set("raruzu_bcv", "36.5").ok()); },
         {{"raruzu_bcv", "36.5"}}},
        {"a replaced value keeps the key's place",
         [](store_commands& s) {
             // z goes in before a, so an answer sorted by name would fail. Rewriting z must change
             // its value to 3 and leave it in first place.
             ASSERT_TRUE(s.set("raruzu_z", "1").ok());
             ASSERT_TRUE(s.set("raruzu_a", "2").ok());
             ASSERT_TRUE(s.set("raruzu_z", "3").ok());
         },
         {{"raruzu_z", "3"}, {"raruzu_a", "2"}}},
        {"remove of a missing key changes nothing",
         [](store_commands& s) {
             ASSERT_TRUE(s.set("raruzu_a", "1").ok());
             // Removing a key that is not there still counts as success.
             ASSERT_TRUE(s.remove("raruzu_nada").ok());
         },
         {{"raruzu_a", "1"}}},
        {"remove then set puts the key last",
         [](store_commands& s) {
             ASSERT_TRUE(s.set("raruzu_a", "1").ok());
             ASSERT_TRUE(s.set("raruzu_b", "2").ok());
             ASSERT_TRUE(s.remove("raruzu_a").ok());
             // An empty value is a value: the key must come back with empty text, not vanish.
             ASSERT_TRUE(s.set("raruzu_a", "").ok());
         },
         {{"raruzu_b", "2"}, {"raruzu_a", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::temp_dir tmp;
        const test::fixed_folders folders{tmp.path()};
        store_commands store{folders, "com.example.test"};
        c.steps(store);
        EXPECT_EQ(load(store).dump(), c.expected.dump());
        // The same answer after reopening the file.
        store_commands reopened{folders, "com.example.test"};
        // The first store is still open here, so the second one reads beside a live connection.
        EXPECT_EQ(load(reopened).dump(), c.expected.dump());
    }
}

TEST_F(StoreCommands, KeysWithoutThePrefixAreRefusedAndNothingIsStored) {
    store_commands store{m_folders, "com.example.test"};
    for (const char* key : {"otra", "", "RARUZU_x", " raruzu_x"}) {
        const auto set = store.set(key, "1");
        EXPECT_FALSE(set.ok()) << key;
        // The refusal has to name the required prefix, so the caller can tell what was wrong with
        // the key.
        EXPECT_NE(set.text().find("raruzu_"), std::string::npos) << set.text();
        EXPECT_FALSE(store.remove(key).ok()) << key;
    }
    EXPECT_EQ(load(store), ordered::object());
}

TEST_F(StoreCommands, SpliceReplacesAByteRangeOrRefusesAndChangesNothing) {
    // "a€b😀c": € is 3 bytes (1..3), 😀 is 4 bytes (5..8).
    const std::string stored = "a\xe2\x82\xac" "b\xf0\x9f\x98\x80" "c";
    // Positions and lengths are text, which lets the cases pass numbers that are negative, padded,
    // empty or too large for an integer.
    struct splice_case {
        const char* title;
        const char* key;
        const char* at;
        const char* remove;
        const char* insert;
        std::optional<std::string> expected;  // none: refused
    };
    // The sample is 10 bytes long. Position 10 is its end and may be appended to, while 11 is
    // refused. Start 4 with length 1 takes exactly the b; length 2 would end at 6, inside the
    // emoji, and is refused. The literals are split before b and c because a hex escape takes in
    // every hex digit that follows it.
    const std::vector<splice_case> cases = {
        {"prepend", "raruzu_v", "0", "0", "[", "[" + stored},
        {"replace in the middle", "raruzu_v", "4", "1", "BB", "a\xe2\x82\xac" "BB\xf0\x9f\x98\x80" "c"},
        {"delete a multibyte character", "raruzu_v", "5", "4", "", "a\xe2\x82\xac" "bc"},
        {"append", "raruzu_v", "10", "0", "]", stored + "]"},
        {"replace everything", "raruzu_v", "0", "10", "x", "x"},
        {"cut inside the euro sign", "raruzu_v", "2", "0", "x", std::nullopt},
        {"end inside the emoji", "raruzu_v", "4", "2", "", std::nullopt},
        {"start past the end", "raruzu_v", "11", "0", "x", std::nullopt},
        {"range past the end", "raruzu_v", "8", "3", "", std::nullopt},
        {"huge number", "raruzu_v", "99999999999999999999999", "0", "", std::nullopt},
        {"negative", "raruzu_v", "-1", "0", "", std::nullopt},
        {"not plain decimal", "raruzu_v", " 1", "0", "", std::nullopt},
        {"empty number", "raruzu_v", "0", "", "", std::nullopt},
        {"absent key", "raruzu_otra", "0", "0", "x", std::nullopt},
        {"key without the prefix", "otra", "0", "0", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::temp_dir tmp;
        const test::fixed_folders folders{tmp.path()};
        {
            // The inner block closes this store before the file is opened again.
            store_commands store{folders, "com.example.test"};
            ASSERT_TRUE(store.set("raruzu_v", stored).ok());
            const auto r = store.splice(c.key, c.at, c.remove, c.insert);
            EXPECT_EQ(r.ok(), c.expected.has_value()) << r.text();
        }
        // What a reopened store holds: the spliced text, or the untouched one and no new key.
        store_commands reopened{folders, "com.example.test"};
        // A refused splice falls back to the original text. Comparing the whole object also
        // catches a key created by the absent-key or bad-prefix case.
        const ordered expected = {{"raruzu_v", c.expected.value_or(stored)}};
        EXPECT_EQ(load(reopened).dump(), expected.dump());
    }
}

TEST_F(StoreCommands, AValueOfSeveralMegabytesWithEmojiRoundTripsExactly) {
    // The double backslash in the loop below puts the six characters of a JSON escape into the
    // text, not a zero byte. They must come back unchanged and undecoded.
    std::string value;
    while (value.size() < 6 * 1024 * 1024) value += "{\"n\":\"Zapato 👠 talla 38\",\"p\":12.5,\"e\":\"\\u0000\xe2\x82\xac\"}\n";
    value += "👨‍👩‍👧 \xef\xbc\x8b";  // a joined emoji sequence and a full-width plus
    {
        store_commands store{m_folders, "com.example.test"};
        ASSERT_TRUE(store.set("raruzu_productos", value).ok());
    }
    store_commands reopened{m_folders, "com.example.test"};
    EXPECT_EQ(load(reopened)["raruzu_productos"].get<std::string>(), value);
}

#ifndef _WIN32  // fork and signals; Windows kills are covered by the serve-mode tests under Wine
TEST_F(StoreCommands, AnAnsweredWriteSurvivesTheProcessBeingKilledRightAfter) {
    // The fork comes before a store is opened, so no SQLite connection is carried from parent to
    // child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        store_commands store{m_folders, "com.example.test"};
        const bool ok = store.set("raruzu_ventas", "[{\"id\":1}]").ok() && store.set("raruzu_bcv", "40").ok();
        // Leaves through _exit so that the child never runs on into the parent's checks or the
        // test runner. Status 3 means a write was refused, 4 that the kill did not happen.
        if (!ok) ::_exit(3);
        ::raise(SIGKILL);  // no destructor, no close: only what the answer promised
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exited normally had a failed step, and its exit status says which one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with status " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    store_commands reopened{m_folders, "com.example.test"};
    EXPECT_EQ(load(reopened).dump(), R"({"raruzu_ventas":"[{\"id\":1}]","raruzu_bcv":"40"})");
}
#endif

TEST_F(StoreCommands, AStoreThatCannotBeOpenedAnswersErrorsInsteadOfFailingSilently) {
    fs::create_directories(m_tmp.path() / "com.example.test" / "velk.sqlite");  // a folder where the file goes
    // Construction itself reports nothing; the failure shows in the answer of each command.
    store_commands store{m_folders, "com.example.test"};
    EXPECT_FALSE(store.set("raruzu_a", "1").ok());
    EXPECT_FALSE(store.load().ok());
    EXPECT_FALSE(store.remove("raruzu_a").ok());

    // Without a base folder there is no path to open, and the caller gets this exact text.
    const test::fixed_folders none{std::nullopt};
    store_commands homeless{none, "com.example.test"};
    EXPECT_EQ(homeless.set("raruzu_a", "1").text(), "unknown path");
}

TEST_F(StoreCommands, TheFileLivesInTheIdentifierFolderInWalMode) {
    store_commands store{m_folders, "com.example.test"};
    ASSERT_TRUE(store.set("raruzu_a", "1").ok());
    EXPECT_TRUE(fs::exists(m_tmp.path() / "com.example.test" / "velk.sqlite"));
    // Checked while the store is open, because SQLite normally deletes the WAL file when the last
    // connection closes cleanly.
    EXPECT_TRUE(fs::exists(m_tmp.path() / "com.example.test" / "velk.sqlite-wal"));
}

}  // namespace
}  // namespace velk
