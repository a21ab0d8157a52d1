// A sale stored as what it is: the record at the front of the sales and the stock it takes
// lowered in the product's stored text, in one transaction, once per sale id; and the ids a page
// announced, so a sale whose answer was lost can be asked after.
#include "lib/sale_stock.hpp"
#include "lib/sha256.hpp"
#include "lib/store_photos.hpp"
#include "lib/utf8_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <utility>

namespace velk {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Turns a line written as JSON into the form sell_from takes. A member that is not there becomes
// nullopt, while one that is there with null stays a JSON null; the two must not be merged,
// because an absent colour is not the same as a stored one. The quantity has no such fallback:
// at() throws when qty is missing, so each line in the table needs one.
sale_stock::line line_of(const json& l) {
    const auto m = [&](const char* name) -> sale_stock::member {
        if (!l.contains(name)) return std::nullopt;
        return l.at(name);
    };
    return {m("productId"), m("talla"), m("color"), l.at("qty").get<double>()};
}

// One product record, the lines sold from it and the text it must have afterwards. Texts are
// compared as bytes, so member order, spaces and escapes count.
struct stock_case {
    const char* title;
    const char* record;
    json lines;
    const char* expected;  // the record's text after the sale
};

// Expected texts are what the page's own rule and JSON.stringify make of the same record, except
// where the stored text was not written by JSON.stringify (escapes, spaces): there only the stock's
// value changes.
TEST(SaleStock, LowersEachSoldVariantAsThePageDoesAndRewritesOnlyItsStock) {
    // The stock is read, lowered and held at 0. In the row of odd stocks, selling one from " 0x10
    // " gives 16 - 1 = 15, true counts as 1 and gives 0, [5] reads as 5 and gives 4, and "abc" is
    // no number and ends at 0. In the row of fractions, 0.3 - 0.1 is written 0.19999999999999998,
    // as double arithmetic leaves it.
    const std::vector<stock_case> cases = {
        {"the sold variant loses the units; the rest is untouched",
         R"({"id":1,"name":"A","variants":[{"talla":"S","color":"Rosa","stock":3},{"talla":"M","color":"Rosa","stock":2}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"color", "Rosa"}, {"qty", 1}}}),
         R"({"id":1,"name":"A","variants":[{"talla":"S","color":"Rosa","stock":3},{"talla":"M","color":"Rosa","stock":1}]})"},
        {"never below 0", R"({"id":1,"variants":[{"talla":"M","color":"Rosa","stock":1}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"color", "Rosa"}, {"qty", 3}}}),
         R"({"id":1,"variants":[{"talla":"M","color":"Rosa","stock":0}]})"},
        {"a variant without a stock gets one, last", R"({"id":1,"variants":[{"talla":"M","color":"Rosa"}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"color", "Rosa"}, {"qty", 1}}}),
         R"({"id":1,"variants":[{"talla":"M","color":"Rosa","stock":0}]})"},
        {"a stock that is not a number is read as Number() reads it",
         R"({"id":1,"variants":[{"talla":"M","stock":"5"},{"talla":"L","stock":" 0x10 "},{"talla":"XL","stock":"abc"},{"talla":"S","stock":null},{"talla":"XS","stock":true},{"talla":"XXL","stock":[5]},{"talla":"U","stock":{}}]})",
         [] {
             // Builds seven lines, one for each size in the record, so a single call covers the
             // different kinds of stored stock.
             json l = json::array();
             for (const char* t : {"M", "L", "XL", "S", "XS", "XXL", "U"}) l.push_back({{"productId", 1}, {"talla", t}, {"qty", 1}});
             return l;
         }(),
         R"({"id":1,"variants":[{"talla":"M","stock":4},{"talla":"L","stock":15},{"talla":"XL","stock":0},{"talla":"S","stock":0},{"talla":"XS","stock":0},{"talla":"XXL","stock":4},{"talla":"U","stock":0}]})"},
        {"an absent colour matches only an absent colour", R"({"id":1,"variants":[{"talla":"M","color":"","stock":4},{"talla":"M","stock":4}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}}),
         R"({"id":1,"variants":[{"talla":"M","color":"","stock":4},{"talla":"M","stock":3}]})"},
        {"the first line of a variant counts; 1.0 is the id 1", R"({"id":1,"variants":[{"talla":"M","color":"Negro","stock":4}]})",
         json::array({{{"productId", 1.0}, {"talla", "M"}, {"color", "Negro"}, {"qty", 1}},
                      {{"productId", 1}, {"talla", "M"}, {"color", "Negro"}, {"qty", 3}}}),
         R"({"id":1,"variants":[{"talla":"M","color":"Negro","stock":3}]})"},
        {"the text \"1\" is not the id 1", R"({"id":"1","variants":[{"talla":"M","stock":4}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}}), R"({"id":"1","variants":[{"talla":"M","stock":4}]})"},
        {"fractions as JavaScript writes them", R"({"id":1,"variants":[{"talla":"M","stock":2.5},{"talla":"L","stock":0.3}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}, {{"productId", 1}, {"talla", "L"}, {"qty", 0.1}}}),
         R"({"id":1,"variants":[{"talla":"M","stock":1.5},{"talla":"L","stock":0.19999999999999998}]})"},
        {"variants that are not a list are left alone", R"({"id":1,"variants":{"talla":"M","stock":4}})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}}), R"({"id":1,"variants":{"talla":"M","stock":4}})"},
        {"a variant that is not a record is passed over", R"({"id":1,"variants":[5,{"talla":"M","stock":4}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}}), R"({"id":1,"variants":[5,{"talla":"M","stock":3}]})"},
        {"escaped names, repeated members and spaces: the last stock is the one rewritten",
         "{ \"\\u0069d\" : 7 , \"variants\" : [ { \"talla\" : \"M\" , \"stock\" : 9 , \"stock\" : 2 } ] }",
         json::array({{{"productId", 7}, {"talla", "M"}, {"qty", 1}}}),
         "{ \"\\u0069d\" : 7 , \"variants\" : [ { \"talla\" : \"M\" , \"stock\" : 9 , \"stock\" : 1 } ] }"},
        {"an empty variant that matches gets its stock", R"({"id":1,"variants":[{}]})",
         json::array({{{"productId", 1}, {"qty", 2}}}), R"({"id":1,"variants":[{"stock":0}]})"},
        {"another product's line changes nothing", R"({"id":2,"variants":[{"talla":"M","stock":4}]})",
         json::array({{{"productId", 1}, {"talla", "M"}, {"qty", 1}}}), R"({"id":2,"variants":[{"talla":"M","stock":4}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<sale_stock::line> lines;
        for (const auto& l : c.lines) lines.push_back(line_of(l));
        const auto sold = sale_stock::sell_from(c.record, lines, true);
        // An empty variants list means that nothing matched, and then the record itself is what
        // must equal the expected text; sold.text is read only when some variant was sold. The
        // rows with the id "1", with variants that are not a list and with another product's line
        // take that way.
        EXPECT_EQ(sold.variants.empty() ? std::string(c.record) : sold.text, c.expected);
    }
}

TEST(SaleStock, WritesNumbersAsJsonStringifyDoes) {
    // The cases sit on the borders of JavaScript's notation: 1e20 is written out in full and 1e21
    // gets an exponent, 0.000001 is written out and 1e-7 is not. Negative zero loses its sign,
    // infinity becomes null as it does in JSON, and 0.1 + 0.2 shows that the shortest digits that
    // read back to the same double are used.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0"}, {-0.0, "0"}, {1, "1"}, {2.5, "2.5"}, {-1.5, "-1.5"}, {100, "100"},
        {1e20, "100000000000000000000"}, {1.2345678901234568e20, "123456789012345680000"}, {1e21, "1e+21"},
        {0.000001, "0.000001"}, {1e-7, "1e-7"}, {123e-20, "1.23e-18"}, {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(sale_stock::js_number_text(value), text) << value;
}

TEST(SaleStock, ReadsTextsAsNumberDoes) {
    // Several of these differ from what strtod accepts: "inf" and "-0x10" must give NaN, while
    // "0b101" must give 5. Blank text is 0, not NaN. The literal around the 7 is split in two
    // because a hex escape takes as many hex digits as follow it, and would swallow the 7.
    const std::vector<std::pair<const char*, double>> cases = {
        {"", 0}, {"  ", 0}, {"12", 12}, {" 12 ", 12}, {"\xC2\xA0" "7\xE3\x80\x80", 7}, {"+3.5", 3.5}, {"-.5", -0.5},
        {"5.", 5}, {"1e3", 1000}, {"0x1F", 31}, {"0b101", 5}, {"0o17", 15}, {"Infinity", HUGE_VAL},
        {"-0x10", NAN}, {"1e", NAN}, {"12abc", NAN}, {"inf", NAN}, {"1_000", NAN}, {"0x", NAN},
    };
    for (const auto& [text, value] : cases) {
        // The text is wrapped as a JSON string, so it goes through the rule for strings and is not
        // parsed as JSON.
        const double got = sale_stock::js_number(json(text));
        // NaN is unequal to itself, so those rows need isnan; EXPECT_EQ would fail even on the
        // right answer.
        if (std::isnan(value)) EXPECT_TRUE(std::isnan(got)) << text;
        else EXPECT_EQ(got, value) << text;
    }
}

// The store, as a page reaches it.
class Sales : public ::testing::Test {
protected:
    // Declared before m_host because members are built in this order and the host needs the path.
    // They are destroyed in reverse, so the host is gone before its folder is.
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), "com.example.test");

    // Most expected numbers in the tests below come from this list. Product 1 is at place 0, and
    // its variant 1 (M, Negro) starts at 5, so one sale of two units leaves 3. The blouse carries
    // a photo so that a test can see what a sale does to a record whose photo is stored as a
    // reference.
    static constexpr const char* k_catalogue =
        R"([{"id":1,"name":"Blusa","img":"data:image/jpeg;base64,AAAA","variants":[{"talla":"S","color":"Negro","stock":3},{"talla":"M","color":"Negro","stock":5}]},)"
        R"({"id":2,"name":"Falda","variants":[{"talla":"U","color":"Rojo","stock":1}]}])";

    void SetUp() override {
        // The catalogue goes in first. A failed assertion here ends SetUp, and googletest then
        // skips the body of the test.
        ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_catalogue}}).ok());
        // An older sale with its moment, as the page stores it.
        const ordered rows = {{"op", "rows"}, {"key", "raruzu_ventas"}, {"rows", {R"({"id":100,"ts":100})"}}, {"hints", {100}}};
        ASSERT_TRUE(test::call(*m_host, "store_write", {{"ops", ordered::array({rows})}}).ok());
    }

    // Builds the sale's text from its id alone, so two calls with the same id give the same bytes.
    // The tests of repeated sales depend on that. The id also serves as the moment, ts.
    static std::string sale_text(std::uint64_t id) {
        // The second piece uses the delimiter j because the item's name ends in a parenthesis
        // followed by a quote, which would close a plain raw string early.
        return R"({"id":)" + std::to_string(id) + R"(,"ts":)" + std::to_string(id) +
               R"j(,"items":[{"productId":1,"talla":"M","color":"Negro","name":"Blusa (M · Negro)","qty":2,"price":10,"cost":4}],"total":20})j";
    }
    // The arguments of a sale of two units of M, Negro. The stock to take is sent apart from the
    // sale's text, and "at" gives the places where the page believes the products are; by default
    // the right one, 0.
    static ordered sale_args(std::uint64_t id, json at = json::array({0})) {
        return {{"venta", sale_text(id)},
                {"stock", json::array({{{"productId", 1}, {"talla", "M"}, {"color", "Negro"}, {"qty", 2}}})},
                {"at", at}};
    }
    command_result sell(const ordered& args) { return test::call(*m_host, "sale_record", args); }

    // Maps each stored key to its version. Comparing two of these maps shows whether anything was
    // written in between, whichever key it was.
    std::map<std::string, std::int64_t> versions() {
        std::map<std::string, std::int64_t> out;
        const auto loaded = json::parse(test::call(*m_host, "store_load").text());
        for (const auto& c : loaded["claves"]) out[c["k"].get<std::string>()] = c["v"].get<std::int64_t>();
        return out;
    }
    // Reads a key through the host and parses it, which loses spacing and repeated members. Where
    // the bytes matter, the tests use stored_products().
    json list(const char* key) { return json::parse(test::load_texts(*m_host)[key].get<std::string>()); }
    // Without an id the member is left out of the call, and the answer lists the sales still open.
    // With an id the answer is about that sale, even when it is settled or was never stored.
    json status(std::optional<std::uint64_t> id = std::nullopt) {
        ordered args = ordered::object();
        if (id) args["id"] = *id;
        const auto r = test::call(*m_host, "sale_status", args);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one. The same holds in stored_products().
        EXPECT_TRUE(r.ok()) << r.text();
        return json::parse(r.text())["ventas"];
    }
    // The catalogue's rows as stored, byte for byte.
    std::vector<std::string> stored_products() {
        // The rows are read past the host, over a second connection to its file, so the host is
        // drained before that connection is opened.
        m_host->drain();
        sqlite3* db = nullptr;
        const auto file = m_tmp.path() / "com.example.test" / "velk.sqlite";
        // SQLite takes the file's name as UTF-8 on every platform, hence the conversion of the
        // path.
        EXPECT_EQ(sqlite3_open(path_to_utf8(file).value().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // Ordering by pos makes an index in the returned vector the product's place in the
        // catalogue, the same number the answers give as "at".
        sqlite3_prepare_v2(db, "SELECT text FROM records WHERE key = 'raruzu_productos' ORDER BY pos", -1, &st, nullptr);
        // The pointer SQLite returns for a column lasts only until the next step, so the text is
        // copied into the vector straight away.
        std::vector<std::string> out;
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // The statement goes before the connection: sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // Changes the database behind the host's back, to set up a failure or an older layout. A
    // failed open leaves this function only and not the test that called it.
    void run_sql(const char* sql) {
        sqlite3* db = nullptr;
        const auto file = m_tmp.path() / "com.example.test" / "velk.sqlite";
        ASSERT_EQ(sqlite3_open(path_to_utf8(file).value().c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // SQLite allocates the error text, so SQLite has to free it; when there was no error the
        // pointer is null and the call does nothing.
        sqlite3_free(err);
        sqlite3_close(db);
    }
};

TEST_F(Sales, ASaleGoesToTheFrontAndLowersOnlyTheStockOfWhatItSold) {
    // Taken before the sale, because the answer's versions must be both the ones a fresh load
    // reports and higher than these.
    const auto before = versions();
    const auto r = sell(sale_args(200));
    ASSERT_TRUE(r.ok()) << r.text();
    const auto answer = json::parse(r.text());
    const auto after = versions();
    EXPECT_EQ(answer["nueva"], true);
    EXPECT_EQ(answer["v"]["raruzu_ventas"], after.at("raruzu_ventas"));
    EXPECT_EQ(answer["v"]["raruzu_productos"], after.at("raruzu_productos"));
    EXPECT_GT(after.at("raruzu_ventas"), before.at("raruzu_ventas"));
    EXPECT_GT(after.at("raruzu_productos"), before.at("raruzu_productos"));
    // Product at place 0, variant 1, and the stock left after the sale: 5 - 2 = 3. The answer
    // gives the new stock and not the units taken, so a page can set it without doing the sum.
    EXPECT_EQ(answer["stock"], json::parse(R"([{"at":0,"variante":1,"stock":3}])"));

    // The new sale comes before the one SetUp stored, and its text holds the same values that were
    // sent.
    EXPECT_EQ(list("raruzu_ventas"), json::parse("[" + sale_text(200) + R"(,{"id":100,"ts":100}])"));
    const auto products = stored_products();
    ASSERT_EQ(products.size(), 2u);
    // The stored record carries its photo's reference (the photo is kept apart), untouched by the sale.
    EXPECT_EQ(products[0], R"({"id":1,"name":"Blusa","img":")" + photo_ref(sha256_hex("data:image/jpeg;base64,AAAA")) +
                               R"(","variants":[{"talla":"S","color":"Negro","stock":3},{"talla":"M","color":"Negro","stock":3}]})");
    // The product that was not sold keeps its exact text.
    EXPECT_EQ(products[1], R"({"id":2,"name":"Falda","variants":[{"talla":"U","color":"Rojo","stock":1}]})");
    // The moment of the sale goes with it: the next start's first load holds it.
    const auto recent = json::parse(test::call(*m_host, "store_load", {{"parciales", {{"raruzu_ventas", 150}}}}).text());
    // Asks for the sales from moment 150 on. The two stored ones are at 100 and 200, so one of
    // them is returned in "f".
    for (const auto& c : recent["claves"]) {
        if (c["k"] != "raruzu_ventas") continue;
        EXPECT_EQ(c["f"].size(), 1u);
        EXPECT_EQ(c["r"], 1);
    }
}

TEST_F(Sales, TheSameSaleSentAgainIsStoredOnceAndTakesItsStockOnce) {
    ASSERT_TRUE(sell(sale_args(200)).ok());
    // The state after the first sending; both repeats must leave it as it is.
    const auto stored = versions();
    for (int again = 0; again < 2; ++again) {
        const auto r = sell(sale_args(200));
        ASSERT_TRUE(r.ok()) << r.text();
        const auto answer = json::parse(r.text());
        // The repeat succeeds and is told apart only by this flag, so a page that retries needs no
        // handling of errors.
        EXPECT_EQ(answer["nueva"], false);
        // What the store holds now, for a page that never saw the first answer.
        EXPECT_EQ(answer["stock"], json::parse(R"([{"at":0,"variante":1,"stock":3}])"));
        EXPECT_EQ(answer["v"]["raruzu_ventas"], stored.at("raruzu_ventas"));
    }
    // Equal versions for all keys show that the repeats wrote nothing, not even the same values
    // again.
    EXPECT_EQ(versions(), stored);
    EXPECT_EQ(list("raruzu_ventas").size(), 2u);
    // One sale was taken from 5. A repeat that sold again would leave 1, and two would reach 0.
    EXPECT_EQ(list("raruzu_productos")[0]["variants"][1]["stock"], 3);
}

TEST_F(Sales, AnotherSaleUnderAStoredSalesIdIsAConflictNeverStoredAsTheFirst) {
    ASSERT_TRUE(sell(sale_args(200)).ok());
    const auto stored = versions();
    // Two sales rung in the same millisecond: the second one differs (here in its total).
    auto other = sale_args(200);
    auto text = sale_text(200);
    // The 10 is the length of the fragment replaced, "total":20 with its quotes. The id and the
    // stock lines stay the same, so the sale's text is all that tells the two sales apart.
    text.replace(text.find(R"("total":20)"), 10, R"("total":35)");
    other["venta"] = text;
    const auto r = sell(other);
    ASSERT_FALSE(r.ok());
    // A conflict is a different kind from the refusal given to malformed input, so the caller can
    // tell a taken id from a bad sale. The message must name the id.
    EXPECT_EQ(r.what(), command_result::kind::conflict) << r.text();
    EXPECT_NE(r.text().find("200"), std::string::npos) << r.text();
    // Nothing of it was stored, nor its stock taken; the first sale sent again is still known.
    EXPECT_EQ(versions(), stored);
    EXPECT_EQ(list("raruzu_ventas").size(), 2u);
    // Still the stock left by the first sale, 5 - 2 = 3.
    EXPECT_EQ(list("raruzu_productos")[0]["variants"][1]["stock"], 3);
    const auto again = sell(sale_args(200));
    ASSERT_TRUE(again.ok()) << again.text();
    EXPECT_EQ(json::parse(again.text())["nueva"], false);
}

TEST_F(Sales, ProductsAreFoundWhereverTheyAreAndAMissingOneTakesNothing) {
    // The page's places are a hint: a wrong one, or none, still finds the product by its id.
    ASSERT_TRUE(sell(sale_args(201, json::array({1}))).ok());
    // The first sale pointed at place 1, where the skirt is, and this one gives no place. Both
    // must reach product 1: 5 - 2 - 2 = 1.
    ASSERT_TRUE(sell(sale_args(202, json::array())).ok());
    EXPECT_EQ(list("raruzu_productos")[0]["variants"][1]["stock"], 1);

    auto gone = sale_args(203);
    // No product has the id 9, yet the place sent is still 0, where the blouse is. The place alone
    // must not be enough to take stock from it.
    gone["stock"][0]["productId"] = 9;
    const auto before = versions();
    const auto r = sell(gone);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text())["stock"], json::array());
    // The catalogue is not rewritten when no product was found, so its version stays.
    EXPECT_EQ(versions()["raruzu_productos"], before.at("raruzu_productos"));
    // The sale is kept all the same: 100 from SetUp, then 201, 202 and 203.
    EXPECT_EQ(list("raruzu_ventas").size(), 4u);
}

// A catalogue whose ids are of every kind a stored list may hold.
constexpr const char* k_varied_catalogue =
    R"([{"id":1,"name":"Blusa","variants":[{"talla":"S","color":"Negro","stock":3},{"talla":"M","color":"Negro","stock":5}]},)"
    R"({"id":"7","name":"Texto","variants":[{"talla":"U","stock":4}]},)"
    R"({"id":7,"name":"Número","variants":[{"talla":"U","stock":4}]},)"
    R"({"name":"Sin id","variants":[{"talla":"U","stock":2}]},)"
    R"({"id":2.5,"name":"Decimal","variants":[{"talla":"U","stock":6}]},)"
    R"({"id":9,"name":"Repetido","id":3,"variants":[{"talla":"U","stock":5}]},)"
    R"({"id":true,"name":"Verdadero","variants":[{"talla":"U","stock":8}]},)"
    R"({"id":null,"name":"Nulo","variants":[{"talla":"U","stock":1}]}])";

// What is sold from the varied catalogue and the stock the answer must report. Its "at" values are
// places in that catalogue counted from 0, so the text "7" is at 1 and the number 7 at 2.
struct found_case {
    const char* title;
    json lines;
    const char* stock;  // the answer's stock: which product (its index), variant and stock
};

// Builds one line of stock to take. Without a colour the member is left out, which is what matches
// the variants stored without one.
json line(json id, const char* talla, int qty, const char* color = nullptr) {
    json l = {{"talla", talla}, {"qty", qty}};
    // A discarded JSON value stands for "no id at all". Null cannot play that part, because null
    // is itself an id that one of the products has.
    if (!id.is_discarded()) l["productId"] = std::move(id);
    if (color) l["color"] = color;
    return l;
}

TEST_F(Sales, EachProductSoldIsFoundByItsIdAsThePageComparesIds) {
    const json none = json(json::value_t::discarded);
    // Where one sale takes two variants of a product, the answer lists them in the catalogue's
    // order: the lines name M and then S, but variant 0 (S) comes first.
    const std::vector<found_case> cases = {
        {"two products in one sale", json::array({line(1, "S", 1, "Negro"), line(7, "U", 2)}),
         R"([{"at":0,"variante":0,"stock":2},{"at":2,"variante":0,"stock":2}])"},
        {"two variants of one product", json::array({line(1, "M", 2, "Negro"), line(1, "S", 1, "Negro")}),
         R"([{"at":0,"variante":0,"stock":2},{"at":0,"variante":1,"stock":3}])"},
        {"the text \"7\" is not the number 7", json::array({line("7", "U", 1)}), R"([{"at":1,"variante":0,"stock":3}])"},
        {"a fractional id", json::array({line(2.5, "U", 1)}), R"([{"at":4,"variante":0,"stock":5}])"},
        {"a line without an id sells the product without one", json::array({line(none, "U", 1)}),
         R"([{"at":3,"variante":0,"stock":1}])"},
        {"of a repeated id the last one counts", json::array({line(3, "U", 1)}), R"([{"at":5,"variante":0,"stock":4}])"},
        {"the first of a repeated id is no id", json::array({line(9, "U", 1)}), "[]"},
        {"true is not 1", json::array({line(true, "U", 1)}), R"([{"at":6,"variante":0,"stock":7}])"},
        {"null is an id of its own", json::array({line(nullptr, "U", 1)}), R"([{"at":7,"variante":0,"stock":0}])"},
        {"a product the catalogue no longer holds", json::array({line(42, "U", 1), line(1, "S", 1, "Negro")}),
         R"([{"at":0,"variante":0,"stock":2}])"},
        {"a list is nobody's id", json::array({line(json::array({7}), "U", 1)}), "[]"},
    };
    // Raised before each use, so the first sale is 501. A new id is needed for each case because
    // the sale's text differs in nothing else, and a repeated one would be answered as already
    // stored.
    std::uint64_t id = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The catalogue is put back for each case, so the expected stocks count from the same
        // start whatever the cases before it sold.
        ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_varied_catalogue}}).ok());
        const auto before = stored_products();
        ++id;
        // The sale's own items name the blouse in all the cases while the stock lines vary. The
        // stock is taken from these lines and not from the items. The place sent is 0 throughout,
        // wrong for most of the cases.
        const ordered args = {{"venta", sale_text(id)}, {"stock", c.lines}, {"at", json::array({0})}};
        const auto r = sell(args);
        ASSERT_TRUE(r.ok()) << r.text();
        const auto stock = json::parse(c.stock);
        EXPECT_EQ(json::parse(r.text())["stock"], stock);
        // What the answer names is what is stored; every other product is as it was, byte for byte.
        const auto after = stored_products();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Counts the answer's entries for this product. With none, the row must not have
            // changed by a byte; with some, the variants named are compared by value.
            const auto changes = std::count_if(stock.begin(), stock.end(), [&](const json& s) { return s["at"] == i; });
            if (changes == 0) EXPECT_EQ(after[i], before[i]) << i;
            for (const auto& s : stock) {
                // Ties the answer to the disk: the stock it reports has to be the one in the
                // stored row.
                if (s["at"] == i) EXPECT_EQ(json::parse(after[i])["variants"][s["variante"].get<std::size_t>()]["stock"], s["stock"]);
            }
        }
    }
}

TEST_F(Sales, AProductMovedOrRenamedSinceThePageSawItIsStillTheOneSold) {
    // The owner put the blouse last and renamed it; the page still places it first.
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos",
        R"([{"id":2,"name":"Falda","variants":[{"talla":"U","color":"Rojo","stock":1}]},)"
        R"({"id":3,"name":"Gorra","variants":[]},)"
        R"({"id":1,"name":"Blusa de seda","variants":[{"talla":"S","color":"Negro","stock":3},{"talla":"M","color":"Negro","stock":5}]}])"}}).ok());
    // Place 0 now holds the skirt and product 1 is at 2, so the id has to win over the place.
    const auto r = sell(sale_args(200, json::array({0})));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text())["stock"], json::parse(R"([{"at":2,"variante":1,"stock":3}])"));
    const auto products = stored_products();
    // The owner's new name stays, although the sale's item still says "Blusa". The sale changes
    // the stock in the stored record and does not bring back what the page knew of the product.
    EXPECT_EQ(products[2], R"({"id":1,"name":"Blusa de seda","variants":[{"talla":"S","color":"Negro","stock":3},{"talla":"M","color":"Negro","stock":3}]})");
    EXPECT_EQ(products[0], R"({"id":2,"name":"Falda","variants":[{"talla":"U","color":"Rojo","stock":1}]})");
}

TEST_F(Sales, AStoreOfAnEarlierVersionFindsItsProductsByIdToo) {
    // A store written before the catalogue's ids were indexed.
    m_host.reset();
    // The host was closed first, so the index is removed from a store that is not in use by it.
    run_sql("DROP INDEX records_catalogue_id;");
    // Opens the same folder again; this start has to cope with the missing index.
    m_host = test::host_at(m_tmp.path(), "com.example.test");
    const auto r = sell(sale_args(200, json::array()));
    ASSERT_TRUE(r.ok()) << r.text();
    // No place was sent, so the product was found by its id alone.
    EXPECT_EQ(json::parse(r.text())["stock"], json::parse(R"([{"at":0,"variante":1,"stock":3}])"));
    // Its first start gave it the index, which holds every product.
    m_host->drain();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(m_tmp.path() / "com.example.test" / "velk.sqlite").value().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // INDEXED BY makes the query fail to prepare if the index is missing or cannot serve it, so a
    // successful prepare is itself the proof that the index is back. The expression has to fit the
    // one in the index to use it. The CASE keeps json_extract away from text that is not JSON, on
    // which it would raise an error.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM records INDEXED BY records_catalogue_id WHERE key = 'raruzu_productos' "
                                     "AND (CASE WHEN json_valid(text) THEN json_extract(text, '$.id') END) IS NOT NULL",
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Both products have an id, so both are counted.
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(Sales, AFailureHalfWayLeavesNothingOfTheSale) {
    // Versions, sales and the products' bytes are kept, since the failure must leave all three as
    // they were.
    const auto before = versions();
    const auto ventas = list("raruzu_ventas");
    const auto products = stored_products();
    // The sale's row goes in first; then rewriting the product fails.
    run_sql("CREATE TRIGGER falla BEFORE UPDATE OF text ON records WHEN new.key = 'raruzu_productos' "
            "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END;");
    // The trigger aborts the update of the product's text, a step after the sale's row was
    // inserted. That row must be undone along with it.
    const auto r = sell(sale_args(200));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(versions(), before);
    EXPECT_EQ(list("raruzu_ventas"), ventas);
    EXPECT_EQ(stored_products(), products);
    // Not even a trace stays: the sale is neither stored nor open, so sending it again counts as
    // the first time.
    EXPECT_EQ(status(200), json::parse(R"([{"id":200,"guardada":false,"abierta":false,"venta":null}])"));

    // Once it can be done, the same sale goes through, once.
    run_sql("DROP TRIGGER falla;");
    ASSERT_TRUE(sell(sale_args(200)).ok());
    EXPECT_EQ(list("raruzu_ventas").size(), 2u);
    // 5 - 2 = 3: the failed attempt took nothing.
    EXPECT_EQ(list("raruzu_productos")[0]["variants"][1]["stock"], 3);
}

TEST_F(Sales, AnAnnouncedSaleStaysOpenUntilThePageSettlesIt) {
    const auto announce = [&](std::uint64_t id) { return test::call(*m_host, "sale_announce", {{"venta", sale_text(id)}}); };
    const auto settle = [&](std::uint64_t id) { return test::call(*m_host, "sale_settle", {{"id", id}}); };
    // The answer carries the sale's text while the sale is open and null once it is not, so a page
    // can send an open sale again from what the host kept.
    const auto entry = [&](std::uint64_t id, bool stored, bool open) {
        return json{{"id", id}, {"guardada", stored}, {"abierta", open}, {"venta", open ? json::parse(sale_text(id)) : json(nullptr)}};
    };
    ASSERT_TRUE(announce(300).ok());
    ASSERT_TRUE(announce(301).ok());
    // Announcing stores no sale: both are open and neither is stored. They come back in the order
    // they were announced.
    EXPECT_EQ(status(), json::array({entry(300, false, true), entry(301, false, true)}));

    ASSERT_TRUE(sell(sale_args(300)).ok());
    // Storing a sale does not close it. It stays open until the page settles it, which shows that
    // the answer arrived.
    EXPECT_EQ(status(), json::array({entry(300, true, true), entry(301, false, true)}));

    // Settled: the stored one is no longer open but still known; the other is forgotten.
    ASSERT_TRUE(settle(300).ok());
    ASSERT_TRUE(settle(301).ok());
    EXPECT_EQ(status(), json::array());
    EXPECT_EQ(status(300), json::array({entry(300, true, false)}));
    EXPECT_EQ(status(301), json::array({entry(301, false, false)}));
    // Settling does not make the id free again: the same sale sent later is still recognised and
    // not stored twice.
    EXPECT_EQ(json::parse(sell(sale_args(300)).text())["nueva"], false);

    // A sale stored without being announced is open too: its answer may be what gets lost.
    ASSERT_TRUE(sell(sale_args(302)).ok());
    EXPECT_EQ(status(302)[0]["abierta"], true);
}

// Counts the disk waits (xSync) of every file SQLite opens while it is the default.
class counting_vfs {
public:
    // Starts from a copy of the default VFS and replaces just the way files are opened; paths,
    // locks, time and the rest go on as before. Registering it as the default makes it serve the
    // databases opened from now on without naming a VFS, which is how it gets under the host.
    counting_vfs() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.zName = "velk-test-counting";
        // SQLite allocates this many bytes for each file it opens. The room holds this class's
        // small header and, right behind it, the real VFS's own file object.
        m_vfs.szOsFile = static_cast<int>(sizeof(file)) + s_real->szOsFile;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
        s_syncs = 0;
    }
    // Puts the real VFS back as the default. Files opened through this one still use its table, so
    // connections must be closed before it goes.
    ~counting_vfs() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_real, 1);
    }
    counting_vfs(const counting_vfs&) = delete;
    counting_vfs& operator=(const counting_vfs&) = delete;
    // The disk waits since the last call.
    static int take() { return std::exchange(s_syncs, 0); }

private:
    struct file {
        // Must stay the first member: SQLite handles a pointer to this base, and real() casts it
        // back to the whole struct.
        sqlite3_file base;
        // The real file begins just past this struct, in the extra bytes that szOsFile asked for.
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<file*>(f)->real(); }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
        // One table for all files. Each entry hands the call to the real file behind the header,
        // and the one for xSync counts it first. Version 3 tells SQLite that the shared memory
        // calls, which the write-ahead log uses, and the fetch calls are there too.
        static const sqlite3_io_methods methods = {
            3,
            [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
            [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); },
            [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); },
            [](sqlite3_file* f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); },
            [](sqlite3_file* f, int flags) { ++s_syncs; return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); },
            [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); },
            [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); },
            [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            [](sqlite3_file* f, int i, int sz, int ext, void volatile** p) { return real(f)->pMethods->xShmMap(real(f), i, sz, ext, p); },
            [](sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); },
            [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
            [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); },
            [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); },
            [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); },
        };
        // The real VFS opens its file in the inner part and gets itself as the first argument, not
        // this copy.
        sqlite3_file* inner = real(f);
        const int rc = s_real->xOpen(s_real, name, inner, flags, out);
        // SQLite calls xClose only on a file whose methods are set.
        f->pMethods = inner->pMethods ? &methods : nullptr;
        return rc;
    }
    // Static because the entries in the table are plain functions without a pointer to this
    // object. For the same reason just one counting_vfs can be in use at a time.
    static inline sqlite3_vfs* s_real = nullptr;
    static inline int s_syncs = 0;
    sqlite3_vfs m_vfs{};
};

TEST_F(Sales, OnlyTheSaleItselfWaitsForTheDisk) {
    // A store opened while the disk waits are counted.
    m_host.reset();
    // Has to stand between closing the old host and opening the new one: files that were already
    // open would go on using the real VFS and not be counted.
    counting_vfs disk;
    m_host = test::host_at(m_tmp.path(), "com.example.test");
    // Runs one command and returns the disk waits it caused. The count is cleared first, and the
    // host is drained before it is read, so that work done after the answer is counted too.
    const auto waits = [&](const char* command, const ordered& args) {
        counting_vfs::take();
        const auto r = test::call(*m_host, command, args);
        EXPECT_TRUE(r.ok()) << command << ": " << r.text();
        m_host->drain();
        return counting_vfs::take();
    };
    // The store opened and its log begun (the first commit after a checkpoint writes the log's
    // head, which waits once).
    ASSERT_TRUE(sell(sale_args(399)).ok());
    // Announcing and settling survive the program being killed without waiting for the disk; the
    // sale's own commit waits, and it still does after them.
    EXPECT_EQ(waits("sale_announce", {{"venta", sale_text(400)}}), 0);
    // At least one and not exactly one, because how many files SQLite syncs in a commit is its own
    // affair.
    EXPECT_GE(waits("sale_record", sale_args(400)), 1);
    EXPECT_EQ(waits("sale_settle", {{"id", 400}}), 0);
    // A sale right after a settle must wait again; this would fail if the lighter way of writing
    // stayed on for the next command.
    EXPECT_GE(waits("sale_record", sale_args(401)), 1);
    EXPECT_EQ(status(400)[0]["guardada"], true);
    // The host is a member of the fixture and would outlive the local disk, so it is closed here
    // while its VFS still exists.
    m_host.reset();
}

TEST_F(Sales, WhatIsNotASaleIsRefused) {
    // Each row breaks one rule: the sale's text must parse, its id must be a whole number that is
    // not negative, a line must be a record with its units, and a place cannot be negative. The
    // parts that are not under test are valid or empty.
    const std::vector<std::pair<const char*, ordered>> cases = {
        {"a sale that is not JSON", {{"venta", "{\"id\":1"}, {"stock", json::array()}, {"at", json::array()}}},
         {"a sale without a whole id", {{"venta", R"({"id":1.5})"}, {"stock", json::array()}, {"at", json::array()}}},
         {"a sale with a negative id", {{"venta", R"({"id":-1})"}, {"stock", json::array()}, {"at", json::array()}}},
         {"a line without units", {{"venta", R"({"id":1})"}, {"stock", json::array({{{"productId", 1}}})}, {"at", json::array()}}},
         {"a line that is not a record", {{"venta", R"({"id":1})"}, {"stock", json::array({1})}, {"at", json::array()}}},
         {"a place that is not a count", {{"venta", R"({"id":1})"}, {"stock", json::array()}, {"at", json::array({-1})}}},
    };
    const auto before = versions();
    for (const auto& [title, args] : cases) {
        SCOPED_TRACE(title);
        // All of them are refusals, the kind for bad input, and not conflicts.
        EXPECT_EQ(sell(args).what(), command_result::kind::refused);
    }
    // Announcing checks its text as well, so a sale that could not be read back is never kept as
    // open.
    EXPECT_EQ(test::call(*m_host, "sale_announce", {{"venta", "[1,"}}).what(), command_result::kind::refused);
    // None of the refused calls wrote anything to the store.
    EXPECT_EQ(versions(), before);
}

}  // namespace
}  // namespace velk
