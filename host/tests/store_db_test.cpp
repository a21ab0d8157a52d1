/*
 * Exercises store_db against a real SQLite file: JSON ops go in through write, and the checks read
 * the JSON answers of load, rows and period. Changes to part of a list carry the version they were
 * measured against, so a test first fetches that version from a load and then builds the op.
 * Several tests check what lasts through a second store_db on the same path, opened once the first
 * is gone, or through a bare sqlite3 connection that reads the tables. Two start from a file in
 * the older one-table shape, to drive a migration that succeeds and one that fails.
 */
#include "lib/store_db.hpp"
#include "lib/utf8_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <csignal>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <optional>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Ops as the page sends them.
json set_op(const std::string& key, const std::string& text) { return {{"op", "set"}, {"key", key}, {"text", text}}; }
// Replaces the whole list, so it carries no base version. Hints, when given, hold one moment per
// row, with null for a record that has none; a null argument leaves the member out altogether.
json rows_op(const std::string& key, std::vector<std::string> rows, json hints = nullptr) {
    json op = {{"op", "rows"}, {"key", key}, {"rows", rows}};
    if (!hints.is_null()) op["hints"] = hints;
    return op;
}
// Takes out `remove` records from index `at` and puts `rows` in their place. On [3,2,1], at 1 with
// remove 1 and no rows leaves [3,1]; at 3 with remove 0 appends.
json splice_op(const std::string& key, std::int64_t base, std::uint64_t at, std::uint64_t remove, std::vector<std::string> rows) {
    return {{"op", "splice"}, {"key", key}, {"base", base}, {"at", at}, {"remove", remove}, {"rows", rows}};
}
// Pairs the two arrays by position: rows[i] replaces the record at index at[i], so the length of
// the list stays the same.
json put_op(const std::string& key, std::int64_t base, std::vector<std::uint64_t> at, std::vector<std::string> rows) {
    return {{"op", "put"}, {"key", key}, {"base", base}, {"at", at}, {"rows", rows}};
}

// googletest builds a new fixture for each test, so no test sees another's file. The table-driven
// tests that reopen their store go further and make a temp_dir per case.
class StoreDb : public ::testing::Test {
protected:
    // A fixture member outlives the body of the test, so the store_db objects local to a test are
    // closed before this goes.
    test::temp_dir m_tmp;
    fs::path file() const { return m_tmp.path() / "app" / "velk.sqlite"; }

    // Every key as its text, lists as "[" + records + "]", exactly as stored.
    static ordered texts(store_db& db) { return test::texts_of(db.load({})); }

    // Asks a fresh load for the key's current version. It has to be called again after a write
    // that changes the key, because the number it gave before is then refused as a base.
    static std::int64_t version(store_db& db, const std::string& key) {
        const auto answer = json::parse(db.load({}).text());
        for (const auto& c : answer["claves"]) {
            if (c["k"] == key) return c["v"].get<std::int64_t>();
        }
        // Reached for a key the load does not list.
        return 0;
    }

    // Hands over the whole array as one request, which is accepted or refused as a unit.
    static command_result write(store_db& db, json ops) { return db.write(ops); }
};

// Batches run in order against one store. `expected` is an ordered object because the place of
// each key is part of what is checked; plain json would sort the keys and hide a wrong order.
struct store_case {
    const char* title;
    std::vector<json> batches;  // each one write; all must be accepted
    ordered expected;
};

// The keys are chosen to catch shortcuts. raruzu_z is written before raruzu_a, so a result sorted
// by name would fail, and one record holds "a,]" inside a string, so cutting the list at bare
// commas or brackets would break it.
TEST_F(StoreDb, TextsAndListsReadBackInTheOrderTheKeysWereFirstWritten) {
    const std::vector<store_case> cases = {
        {"empty store", {}, ordered::object()},
        {"a text", {json::array({set_op("raruzu_bcv", "36.5")})}, {{"raruzu_bcv", "36.5"}}},
        {"a list's text becomes its records",
         {json::array({set_op("raruzu_ventas", R"([{"id":2},{"id":1,"t":"a,]"}])")})},
         {{"raruzu_ventas", R"([{"id":2},{"id":1,"t":"a,]"}])"}}},
        {"a replaced value keeps the key's place",
         {json::array({set_op("raruzu_z", "1"), set_op("raruzu_a", "2")}), json::array({set_op("raruzu_z", "3")})},
         {{"raruzu_z", "3"}, {"raruzu_a", "2"}}},
        {"remove then set puts the key last",
         {json::array({set_op("raruzu_a", "1"), set_op("raruzu_b", "2")}),
          json::array({{{"op", "del"}, {"key", "raruzu_a"}}}), json::array({set_op("raruzu_a", "")})},
         {{"raruzu_b", "2"}, {"raruzu_a", ""}}},
        {"an empty list", {json::array({rows_op("raruzu_gastos", {})})}, {{"raruzu_gastos", "[]"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A store of its own for each case, so keys left by one cannot show up in the next.
        test::temp_dir tmp;
        const auto path = tmp.path() / "app" / "velk.sqlite";
        {
            // The inner block closes this store before the path is opened again below.
            store_db db(path);
            for (const auto& b : c.batches) ASSERT_TRUE(write(db, b).ok()) << b.dump();
            // Comparing dumps makes the order of the keys count as well as their exact texts.
            EXPECT_EQ(texts(db).dump(), c.expected.dump());
        }
        // Same check on a new object, which can know only what reached the file.
        store_db reopened(path);
        EXPECT_EQ(texts(reopened).dump(), c.expected.dump());
    }
}

// The ops come from a function because the version they must name exists only after the case's
// store has had its first write.
struct change_case {
    const char* title;
    std::function<json(std::int64_t base)> ops;
    std::optional<std::string> expected;  // none: refused, and the list is as it was
};

// Each case starts from three records, so the valid indexes are 0 to 2: a splice at 2 removing 2
// would need a fourth record, and a put at 3 has nothing to replace. With two changes in one
// request both name the version from before the request, yet their indexes follow one another:
// after one insertion the list has four records, and index 3 is the old last one.
TEST_F(StoreDb, ChangesOfSomeRecordsApplyToTheVersionTheyWereMeasuredAgainst) {
    const std::string before = R"([{"id":3},{"id":2},{"id":1}])";
    const std::vector<change_case> cases = {
        {"a sale at the front", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 0, {R"({"id":4})"})}); },
         R"([{"id":4},{"id":3},{"id":2},{"id":1}])"},
        {"a record replaced in place", [](auto b) { return json::array({put_op("raruzu_ventas", b, {1}, {R"({"id":2,"devuelta":true})"})}); },
         R"([{"id":3},{"id":2,"devuelta":true},{"id":1}])"},
        {"two records replaced", [](auto b) { return json::array({put_op("raruzu_ventas", b, {0, 2}, {"{}", "[]"})}); },
         R"([{},{"id":2},[]])"},
        {"one removed from the middle", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 1, 1, {})}); },
         R"([{"id":3},{"id":1}])"},
        {"appended at the end", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 3, 0, {"1", "2"})}); },
         R"([{"id":3},{"id":2},{"id":1},1,2])"},
        {"everything replaced", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 3, {"0"})}); }, "[0]"},
        {"measured against an older version", [](auto b) { return json::array({splice_op("raruzu_ventas", b - 1, 0, 0, {"9"})}); },
         std::nullopt},
        {"without a version", [](auto) { return json::array({{{"op", "splice"}, {"key", "raruzu_ventas"}, {"at", 0}, {"remove", 0}, {"rows", {"9"}}}}); },
         std::nullopt},
        {"a range past the end", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 2, 2, {})}); }, std::nullopt},
        {"a position past the end", [](auto b) { return json::array({put_op("raruzu_ventas", b, {3}, {"9"})}); }, std::nullopt},
        {"a record that is not JSON", [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 0, {"{roto"})}); },
         std::nullopt},
        {"a key that is not a list", [](auto b) { return json::array({splice_op("raruzu_bcv", b, 0, 0, {"1"})}); }, std::nullopt},
        // A request's changes of one list are each measured on the list as the ones before left it.
        {"two changes of one list in one request",
         [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 0, {R"({"id":4})"}), put_op("raruzu_ventas", b, {3}, {"9"})}); },
         R"([{"id":4},{"id":3},{"id":2},9])"},
        {"the second of them measured against an older version",
         [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 0, {"4"}), put_op("raruzu_ventas", b - 1, {3}, {"9"})}); },
         std::nullopt},
        {"the second past the end the first left",
         [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 1, {}), put_op("raruzu_ventas", b, {2}, {"9"})}); },
         std::nullopt},
        // One transaction: the stock change lands only with the sale (and not without it).
        {"a good change beside a refused one",
         [](auto b) { return json::array({splice_op("raruzu_ventas", b, 0, 0, {"9"}), set_op("raruzu_bcv", "99"), splice_op("raruzu_ventas", b, 9, 0, {})}); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::temp_dir tmp;
        const auto path = tmp.path() / "app" / "velk.sqlite";
        {
            store_db db(path);
            ASSERT_TRUE(write(db, json::array({set_op("raruzu_ventas", before), set_op("raruzu_bcv", "36.5")})).ok());
            // The version is read after the setup write and before the change, so `b` is current
            // and `b - 1` is stale.
            const auto r = write(db, c.ops(version(db, "raruzu_ventas")));
            EXPECT_EQ(r.ok(), c.expected.has_value()) << r.text();
        }
        store_db reopened(path);
        // A refused request must leave the list as `before`. raruzu_bcv is 36.5 in every case,
        // which shows that the 99 set beside a refused splice was undone with it.
        const ordered expected = {{"raruzu_ventas", c.expected.value_or(before)}, {"raruzu_bcv", "36.5"}};
        EXPECT_EQ(texts(reopened).dump(), expected.dump());
    }
}

// Versions guard against changes measured on a list that has since been replaced, even when the
// new content looks the same.
TEST_F(StoreDb, EveryWriteGivesTheKeyANewVersionAndTheAnswerSaysIt) {
    store_db db(file());
    const auto r = write(db, json::array({rows_op("raruzu_ventas", {"1"}), set_op("raruzu_bcv", "1")}));
    ASSERT_TRUE(r.ok()) << r.text();
    // The answer maps each written key to its new version. Two keys written in one request get
    // different numbers.
    const auto v = json::parse(r.text())["v"];
    EXPECT_EQ(v["raruzu_ventas"], version(db, "raruzu_ventas"));
    EXPECT_NE(v["raruzu_ventas"], v["raruzu_bcv"]);
    // A key removed and written again never takes an old version back.
    const auto old = version(db, "raruzu_ventas");
    ASSERT_TRUE(write(db, json::array({{{"op", "del"}, {"key", "raruzu_ventas"}}})).ok());
    ASSERT_TRUE(write(db, json::array({rows_op("raruzu_ventas", {"1"})})).ok());
    // The list holds the same single record as before the removal, so only a growing version can
    // tell the two apart. Were the numbering to start over for a new key, the stale splice below
    // could be accepted.
    EXPECT_GT(version(db, "raruzu_ventas"), old);
    EXPECT_FALSE(write(db, json::array({splice_op("raruzu_ventas", old, 0, 0, {"2"})})).ok());
}

TEST_F(StoreDb, ManyInsertionsAtOnePlaceKeepTheirOrder) {
    // Halving the room between two records runs out after some twenty insertions: the list is
    // then renumbered, and the order must survive it.
    store_db db(file());
    ASSERT_TRUE(write(db, json::array({rows_op("raruzu_productos", {"\"a\"", "\"z\""})})).ok());
    std::string expected_middle;
    // Every round inserts at index 1, right after "a", so the room on that side keeps shrinking.
    // The version is fetched anew each time because the previous splice changed it.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(write(db, json::array({splice_op("raruzu_productos", version(db, "raruzu_productos"), 1, 0, {std::to_string(i)})})).ok());
        // Newer numbers go in front of older ones: after three rounds the list reads
        // "a",2,1,0,"z".
        expected_middle = "," + std::to_string(i) + expected_middle;
    }
    EXPECT_EQ(texts(db)["raruzu_productos"], "[\"a\"" + expected_middle + ",\"z\"]");
}

// The load takes a cut moment per key. What it sends is an unbroken run from the front up to the
// last record that is recent or has no moment, so the indexes the page holds have no gaps.
TEST_F(StoreDb, TheFirstLoadSendsTheRecentFrontOfAListAndTheRestFollowsInParts) {
    store_db db(file());
    // Newest first; one record without a moment sits among the old ones.
    std::vector<std::string> rows;
    json hints = json::array();
    // Moments fall from 1000 to 100 in steps of 100. Index 6 would have 400 but gets null.
    for (int i = 0; i < 10; ++i) {
        rows.push_back(std::to_string(i));
        hints.push_back(i == 6 ? json(nullptr) : json(1000 - i * 100));
    }
    ASSERT_TRUE(write(db, json::array({rows_op("raruzu_ventas", rows, hints), rows_op("raruzu_gastos", {"1", "2"})})).ok());
    const auto first = json::parse(db.load({{"raruzu_ventas", 750.0}}).text())["claves"];
    // 1000, 900, 800 are recent; the record without a moment (index 6) counts as recent too.
    EXPECT_EQ(first[0]["f"], json::array({0, 1, 2, 3, 4, 5, 6}));
    // Seven of the ten were sent, which leaves three to ask for. Records 3 to 5 (700, 600 and 500)
    // are older than the cut of 750 but went along because index 6 lies behind them.
    EXPECT_EQ(first[0]["r"], 3);
    // One record in the list still lacks a moment.
    EXPECT_EQ(first[0]["h"], 1);
    EXPECT_EQ(first[1]["f"], json::array({1, 2}));  // lists not named come whole
    EXPECT_EQ(first[1]["r"], 0);

    // Arguments are the first index wanted and how many. From 7, two records come back and one
    // (index 9) is left.
    auto part = json::parse(db.rows("raruzu_ventas", 7, 2).text());
    EXPECT_EQ(part["f"], json::array({7, 8}));
    EXPECT_EQ(part["r"], 1);
    // Asking for more than there is gives what remains.
    part = json::parse(db.rows("raruzu_ventas", 9, 5).text());
    EXPECT_EQ(part["f"], json::array({9}));
    EXPECT_EQ(part["r"], 0);
    // A start past the end is an empty answer, not an error, whereas a key that holds a text is
    // refused.
    EXPECT_EQ(json::parse(db.rows("raruzu_ventas", 12, 5).text())["f"], json::array());
    EXPECT_FALSE(db.rows("raruzu_bcv", 0, 5).ok());

    // Moments given later (a list stored before they were kept) make the next first load lean.
    json all = json::array();
    // Index 6 now gets its 400, so nothing holds the front open any more and the cut at 750 falls
    // right after 800.
    for (int i = 0; i < 10; ++i) all.push_back(1000 - i * 100);
    ASSERT_TRUE(write(db, json::array({{{"op", "hints"}, {"key", "raruzu_ventas"}, {"base", version(db, "raruzu_ventas")}, {"hints", all}}})).ok());
    const auto lean = json::parse(db.load({{"raruzu_ventas", 750.0}}).text())["claves"][0];
    EXPECT_EQ(lean["f"], json::array({0, 1, 2}));
    EXPECT_EQ(lean["h"], 0);
    // A cut before every record sends the first alone: the page always knows the newest record.
    EXPECT_EQ(json::parse(db.load({{"raruzu_ventas", 5000.0}}).text())["claves"][0]["f"], json::array({0}));
    // Ten records less the one that is sent.
    EXPECT_EQ(json::parse(db.load({{"raruzu_ventas", 5000.0}}).text())["claves"][0]["r"], 9);
}

TEST_F(StoreDb, MomentsGivenLaterMayCoverTheFirstRecordsAlone) {
    // The page holds the front of a list: it gives the moments of the records it has, and the
    // others keep theirs.
    store_db db(file());
    // The first two records lack a moment; the last two have 200 and 100, which must still be
    // there after the partial update.
    ASSERT_TRUE(write(db, json::array({rows_op("raruzu_ventas", {"0", "1", "2", "3"}, json::array({nullptr, nullptr, 200, 100}))})).ok());
    // Reads the version on each call, so a refusal below cannot come from a stale base.
    const auto hints = [&](json h) {
        return write(db, json::array({{{"op", "hints"}, {"key", "raruzu_ventas"}, {"base", version(db, "raruzu_ventas")}, {"hints", h}}}));
    };
    const auto before = version(db, "raruzu_ventas");
    ASSERT_TRUE(hints(json::array({400, 300})).ok());
    // Giving moments does not change the records, so the version stays, and changes the page has
    // already measured against it still apply.
    EXPECT_EQ(version(db, "raruzu_ventas"), before);
    // The moments are now 400, 300, 200 and 100, so a cut at 250 sends the first two.
    const auto lean = json::parse(db.load({{"raruzu_ventas", 250.0}}).text())["claves"][0];
    EXPECT_EQ(lean["f"], json::array({0, 1}));
    EXPECT_EQ(lean["h"], 0);
    // Finds the last two by the moments they were written with, which shows that the shorter array
    // did not clear them.
    EXPECT_EQ(json::parse(db.period("raruzu_ventas", {100, 250}, 0, 10).text())["f"], json::array({2, 3}));
    EXPECT_FALSE(hints(json::array({1, 2, 3, 4, 5})).ok());  // more moments than records
}

// A period includes its start and leaves out its end: from 200 to 300 finds the record at 200 and
// not the one at 300. Matches come in list order, wherever their moments put them.
TEST_F(StoreDb, APeriodIsReadByTheRecordsMomentsWithTheirIndexesAPartAtATime) {
    store_db db(file());
    // Newest first, as the page keeps its lists; an old record (150) sits among recent ones and
    // one record has no moment.
    const json hints = json::array({1000, 900, 800, 150, 600, 500, nullptr, 300, 200, 100});
    std::vector<std::string> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(std::to_string(i));
    ASSERT_TRUE(write(db, json::array({rows_op("raruzu_ventas", rows, hints), set_op("raruzu_bcv", "36.5")})).ok());
    const auto v = version(db, "raruzu_ventas");
    struct period_case {
        const char* title;
        // The span of moments, start included, end not.
        double from_moment, to_moment;
        // `from` is an index in the list, not a number of matches to skip: from 4, the match at
        // index 3 is passed over. A caller continues from the last index it received plus one, so
        // 7 and 8 are followed by a call from 9.
        std::uint64_t from, count;
        json records;  // also their indexes: record i sits at index i
        // Matches still to come after this part. With a count of 0 it is the total, so a caller
        // can learn the size of a period without reading it.
        std::uint64_t after;
    };
    const std::vector<period_case> cases = {
        {"recent records, in order", 750, 1001, 0, 10, {0, 1, 2}, 0},
        {"old records, wherever they sit", 100, 350, 0, 10, {3, 7, 8, 9}, 0},
        {"past what the page holds", 100, 350, 4, 10, {7, 8, 9}, 0},
        {"a part, and how many follow", 100, 350, 4, 2, {7, 8}, 1},
        {"the next part", 100, 350, 9, 2, {9}, 0},
        {"from its start, before its end", 200, 300, 0, 10, {8}, 0},
        {"a record without a moment is in no period", -1e18, 1e18, 0, 20, {0, 1, 2, 3, 4, 5, 7, 8, 9}, 0},
        {"an empty span", 500, 500, 0, 10, json::array(), 0},
        {"a span the other way round", 900, 100, 0, 10, json::array(), 0},
        {"from past the end", 0, 2000, 10, 10, json::array(), 0},
        {"none asked: how many there are", 100, 350, 0, 0, json::array(), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto r = db.period("raruzu_ventas", {c.from_moment, c.to_moment}, c.from, c.count);
        ASSERT_TRUE(r.ok()) << r.text();
        const auto a = json::parse(r.text());
        // Lets the caller tell which state of the list the indexes belong to.
        EXPECT_EQ(a["v"], v);
        EXPECT_EQ(a["f"], c.records);
        EXPECT_EQ(a["i"], c.records);
        EXPECT_EQ(a["r"], c.after);
    }
    // Indexes follow the list as it is: a record put at the front moves every other one on.
    ASSERT_TRUE(write(db, json::array({splice_op("raruzu_ventas", v, 0, 0, {"\"nueva\""})})).ok());
    // The new front record was given no moment, so the same four records match as before, each one
    // index further on.
    const auto moved = json::parse(db.period("raruzu_ventas", {100, 350}, 0, 10).text());
    EXPECT_EQ(moved["f"], json::array({3, 7, 8, 9}));
    EXPECT_EQ(moved["i"], json::array({4, 8, 9, 10}));
    EXPECT_EQ(moved["v"], version(db, "raruzu_ventas"));

    EXPECT_FALSE(db.period("raruzu_bcv", {0, 1e18}, 0, 10).ok());       // a text is not a list
    EXPECT_FALSE(db.period("raruzu_gastos", {0, 1e18}, 0, 10).ok());    // nor is a key not stored
    EXPECT_FALSE(db.period("otra_ventas", {0, 1e18}, 0, 10).ok());      // nor one of another program
}

// The shape the first version wrote: one table of texts.
void write_first_version(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& rows,
                         const char* extra_sql = nullptr) {
    // SQLite creates the file but not the folder it goes in.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // sqlite3_open expects UTF-8 on every platform, hence the conversion. A failed ASSERT returns
    // from this helper alone; the calling test goes on.
    ASSERT_EQ(sqlite3_open(path_to_utf8(file).value().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& [k, v] : rows) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO kv (key, value) VALUES (?1, ?2)", -1, &st, nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
        sqlite3_bind_text(st, 1, k.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    // Runs last, so a test can leave something in the file that the migration will run into.
    if (extra_sql) ASSERT_EQ(sqlite3_exec(db, extra_sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// One key of each kind the migration must tell apart: a plain text, a list, a list that does not
// parse, a key kept from the page and an empty list. The order matters, since the tests below find
// keys by position and compare the rows in the order they were inserted.
const std::vector<std::pair<std::string, std::string>> k_first_version = {
    {"raruzu_theme", "\"light\""},
    {"raruzu_ventas", "[{\"id\":2,\"n\":\"a, [b]\"}, {\"id\":1}]"},
    {"raruzu_gastos", "[{\"roto\""},  // damaged: stays a text, never lost
    {"raruzu_pin", "pbkdf2$x"},
    {"raruzu_productos", "[]"},
};

TEST_F(StoreDb, AStoreOfTheFirstVersionOpensWithEveryRecordAndKeepsADamagedTextAsItIs) {
    // The file must exist in the old shape before the store opens it, because opening is what
    // converts it.
    write_first_version(file(), k_first_version);
    store_db db(file());
    const auto claves = json::parse(db.load({}).text())["claves"];
    // The PIN is kept, but for the host alone: the page's load leaves it out.
    ASSERT_EQ(claves.size(), 4u);
    // A text comes back under a different member than a list's records, so this also shows which
    // of the two the migration made of each key.
    EXPECT_EQ(claves[0]["t"], "\"light\"");
    EXPECT_EQ(claves[1]["f"], json::parse(R"([{"id":2,"n":"a, [b]"},{"id":1}])"));
    EXPECT_EQ(claves[1]["h"], 2);  // moments unknown until the page gives them
    EXPECT_EQ(claves[2]["t"], "[{\"roto\"");
    EXPECT_EQ(claves[3]["f"], json::array());
    EXPECT_EQ(db.own_text("raruzu_pin")->value_or(""), "pbkdf2$x");
    // The records are the very slices of the old text.
    EXPECT_EQ(texts(db)["raruzu_ventas"], "[{\"id\":2,\"n\":\"a, [b]\"},{\"id\":1}]");
    // And a sale lands as one more record.
    ASSERT_TRUE(write(db, json::array({splice_op("raruzu_ventas", claves[1]["v"], 0, 0, {"{\"id\":3}"})})).ok());
    // The blank between the two old records is gone while the one inside "a, [b]" stays: the
    // separators are written anew, the records are not.
    EXPECT_EQ(texts(db)["raruzu_ventas"], "[{\"id\":3},{\"id\":2,\"n\":\"a, [b]\"},{\"id\":1}]");
}

TEST_F(StoreDb, AMigrationThatFailsHalfWayLeavesTheOldStoreAsItWas) {
    // A table in the way makes the new shape fail after the first steps.
    write_first_version(file(), k_first_version, "CREATE TABLE copies (x);");
    {
        // It still shows what it holds (read as the old shape), and refuses writes.
        store_db db(file());
        // Built from the old texts unchanged, blank between records included, because nothing has
        // been split into records here. The PIN is left out of the load in this state too.
        ordered expected = ordered::object();
        for (const auto& [k, v] : k_first_version) {
            if (k != "raruzu_pin") expected[k] = v;
        }
        EXPECT_EQ(texts(db).dump(), expected.dump());
        EXPECT_EQ(db.own_text("raruzu_pin")->value_or(""), "pbkdf2$x");
        // Refused as a whole rather than written into the old table, which has to stay as it is.
        EXPECT_FALSE(write(db, json::array({set_op("raruzu_bcv", "1")})).ok());
    }
    // Looks at the table itself, past anything store_db might add or hide. The store above is
    // closed by then.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(file()).value().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // rowid order is the order of insertion, so the rows can be compared directly with the list
    // they were written from, PIN included.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT key, value FROM kv ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::pair<std::string, std::string>> left;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // The column pointers hold only until the next step, so both texts are copied into strings
        // here.
        left.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    EXPECT_EQ(left, k_first_version);
}

// Works for a damaged text and for a list alike. A key that is not stored is accepted too and
// leaves no row behind.
TEST_F(StoreDb, ATextSetAsideLeavesTheStoreButIsKept) {
    store_db db(file());
    ASSERT_TRUE(write(db, json::array({set_op("raruzu_gastos", "{roto"), rows_op("raruzu_ventas", {"1", "2"})})).ok());
    ASSERT_TRUE(db.set_aside("raruzu_gastos", 5).ok());
    ASSERT_TRUE(db.set_aside("raruzu_ventas", 6).ok());
    ASSERT_TRUE(db.set_aside("raruzu_nada", 7).ok());
    EXPECT_EQ(texts(db), ordered::object());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(file()).value().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Sorting by ts gives the order of the calls above, which passed 5 and 6.
    sqlite3_prepare_v2(raw, "SELECT key, text FROM aside ORDER BY ts", -1, &st, nullptr);
    std::vector<std::string> kept;
    while (sqlite3_step(st) == SQLITE_ROW) {
        kept.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "=" +
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    // The list is kept as one text again, joined from its records.
    EXPECT_EQ(kept, (std::vector<std::string>{"raruzu_gastos={roto", "raruzu_ventas=[1,2]"}));
}

TEST_F(StoreDb, ImportsReplaceTheirKeysAllOrNothing) {
    store_db db(file());
    ASSERT_TRUE(write(db, json::array({set_op("raruzu_bcv", "1"), rows_op("raruzu_ventas", {"1"})})).ok());
    // Two of the three keys are fine, but "otra" lacks the prefix, so neither of the others may
    // change.
    EXPECT_FALSE(db.import_texts({{"raruzu_bcv", "2"}, {"raruzu_ventas", "[5]"}, {"otra", "x"}}).ok());
    EXPECT_EQ(texts(db).dump(), ordered({{"raruzu_bcv", "1"}, {"raruzu_ventas", "[1]"}}).dump());
    // An import touches only the keys it names: raruzu_bcv stays, raruzu_ventas keeps its place
    // with the blank dropped from its text, and the new key goes last.
    ASSERT_TRUE(db.import_texts({{"raruzu_ventas", "[3, 4]"}, {"raruzu_nueva", "x"}}).ok());
    EXPECT_EQ(texts(db).dump(), ordered({{"raruzu_bcv", "1"}, {"raruzu_ventas", "[3,4]"}, {"raruzu_nueva", "x"}}).dump());
}

TEST_F(StoreDb, AnImportWithTheRecordsMomentsLoadsLeanAtTheNextStart) {
    store_db db(file());
    // Ordered, so that the sales come first in the load below.
    const nlohmann::ordered_json texts_in{{"raruzu_ventas", "[30,20,10]"}, {"raruzu_gastos", "[1,2]"}};
    // Moments for the sales; a list of the wrong length is ignored rather than misplaced.
    ASSERT_TRUE(db.import_texts(texts_in, {{"raruzu_ventas", {3000, 2000, 1000}}, {"raruzu_gastos", {5}}}).ok());
    // With the same cut of 1500 for both, the sales send 3000 and 2000 and hold back 1000. The
    // single moment given for the two expenses was dropped, so both count as unknown and are sent.
    auto claves = json::parse(db.load({{"raruzu_ventas", 1500.0}, {"raruzu_gastos", 1500.0}}).text())["claves"];
    ASSERT_EQ(claves[0]["k"], "raruzu_ventas");
    EXPECT_EQ(claves[0]["f"], json::array({30, 20}));
    EXPECT_EQ(claves[0]["r"], 1);
    EXPECT_EQ(claves[0]["h"], 0);
    EXPECT_EQ(claves[1]["f"], json::array({1, 2}));
    EXPECT_EQ(claves[1]["h"], 2);
    EXPECT_EQ(texts(db).dump(), ordered({{"raruzu_ventas", "[30,20,10]"}, {"raruzu_gastos", "[1,2]"}}).dump());
}

TEST_F(StoreDb, KeysWithoutThePrefixAreRefusedAndNothingIsStored) {
    store_db db(file());
    // The prefix must match exactly and from the first character: capitals or a leading space are
    // enough to be refused.
    for (const char* key : {"otra", "", "RARUZU_x", " raruzu_x"}) {
        const auto r = write(db, json::array({set_op(key, "1")}));
        EXPECT_FALSE(r.ok()) << key;
        // The message names the prefix, so the caller can see what was expected.
        EXPECT_NE(r.text().find("raruzu_"), std::string::npos) << r.text();
    }
    // Ops that are not ops at all.
    for (const json& op : {json(7), json{{"op", "drop"}, {"key", "raruzu_a"}}, json{{"key", "raruzu_a"}}}) {
        // A bare number, an op name the store does not know, and an object with no op at all.
        EXPECT_FALSE(write(db, json::array({op})).ok()) << op.dump();
    }
    EXPECT_EQ(texts(db), ordered::object());
}

TEST_F(StoreDb, AValueOfSeveralMegabytesWithEmojiRoundTripsExactly) {
    std::string value;
    while (value.size() < 6 * 1024 * 1024) value += "Zapato 👠 talla 38 \"\\u0000\xe2\x82\xac\n";
    value += "👨‍👩‍👧 \xef\xbc\x8b";  // a joined emoji sequence and a full-width plus
    {
        store_db db(file());
        ASSERT_TRUE(write(db, json::array({set_op("raruzu_perfil", value)})).ok());
    }
    store_db reopened(file());
    EXPECT_EQ(texts(reopened)["raruzu_perfil"].get<std::string>(), value);
}

#ifndef _WIN32  // fork; on Windows the serve-mode tests under Wine kill the host after a sale
// Shows that a write is in the file by the time it is answered, not only once the store is closed.
// It covers the death of the process, not a loss of power.
TEST_F(StoreDb, AnAnsweredWriteSurvivesTheProcessBeingKilledRightAfter) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened in the child, after the fork, because an SQLite connection must not be carried
        // across one.
        store_db db(file());
        const bool ok = db.write(json::array({rows_op("raruzu_ventas", {"{\"id\":1}"})})).ok() &&
                        db.write(json::array({set_op("raruzu_bcv", "40")})).ok();
        // _exit skips destructors and googletest's own shutdown, which belong to the parent. The
        // code 3 reports a refused write, as an assertion in the child would be recorded only in
        // the child.
        if (!ok) ::_exit(3);
        ::raise(SIGKILL);  // no destructor, no close: only what the answer promised
        ::_exit(4);
    }
    int status = 0;
    // The file is not opened again until the child is gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a child ended by a signal got through both writes; the exit code in the message tells
    // which step stopped it otherwise.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with status " << WEXITSTATUS(status);
    store_db reopened(file());
    EXPECT_EQ(texts(reopened).dump(), R"({"raruzu_ventas":"[{\"id\":1}]","raruzu_bcv":"40"})");
}
#endif

TEST_F(StoreDb, AStoreThatCannotBeOpenedAnswersErrorsInsteadOfFailingSilently) {
    fs::create_directories(file());  // a folder where the file goes
    // Constructing the store does not throw here; the trouble is reported by each call that needs
    // the file.
    store_db db(file());
    EXPECT_FALSE(write(db, json::array({set_op("raruzu_a", "1")})).ok());
    EXPECT_FALSE(db.load({}).ok());
}

TEST_F(StoreDb, TheFileIsPrivateAndInWalMode) {
    store_db db(file());
    ASSERT_TRUE(write(db, json::array({set_op("raruzu_a", "1")})).ok());
    // Must be checked while the store is open, since SQLite normally removes this file when the
    // last connection closes. concat adds the suffix to the name itself, where the / operator
    // would make a child path.
    EXPECT_TRUE(fs::exists(fs::path(file()).concat("-wal")));
#ifndef _WIN32  // Windows keeps the data private by the profile folder's own access list
    // The mask keeps the nine read, write and execute bits and drops the special ones, so the
    // comparisons are exact: 0600 for the file and 0700 for its folder.
    const auto mode = fs::status(file()).permissions() & fs::perms::all;
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace velk
