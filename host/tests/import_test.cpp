/*
 * Checks the way a store's export or automatic copy comes back in, from the text up to the HTTP
 * request that carries it. The ImportReader tests call read_import alone, which gives either a
 * prepared import or a refusal saying what was wrong. The Imports tests run the same reading as a
 * host command: import_check answers with an id, and import_apply writes what that id names or
 * import_drop lets it go. Nothing reaches the store until the apply, so the tests load the store
 * between steps to see what has changed. The last tests cover compressed input that expands too
 * far and the header that separates arguments from file bytes.
 */
#include "lib/app_router.hpp"
#include "lib/bridge_script.hpp"
#include "lib/brotli_stream.hpp"
#include "lib/import_reader.hpp"
#include "lib/sha256.hpp"
#include "lib/store_photos.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
// Doubles as the folder name: the host for a temporary folder keeps this program's data under it,
// which is why the tests look for the copies in <tmp>/com.example.test/copias.
constexpr const char* k_app = "com.example.test";

// What a small store's files may hold, declared as the page declares it (with tight bounds, so
// each one is easy to pass).
const json k_rules = json::parse(R"({
  "profundidad": 8, "texto": 20, "claves": 6, "otros": 50, "momento": "ts", "comoTexto": ["raruzu_pin"],
  "formas": {
    "raruzu_productos": {"tipo": "lista", "max": 3, "de": {"tipo": "registro", "campos": {
      "id": {"tipo": "numero"}, "name": {"tipo": "texto", "max": 10},
      "img": {"tipo": "texto", "max": 1000, "opcional": true},
      "variants": {"tipo": "lista", "min": 1, "de": {"tipo": "registro", "campos": {
        "talla": {"tipo": "texto"}, "stock": {"tipo": "numero"}}}}}}},
    "raruzu_ventas": {"tipo": "lista", "max": 5, "de": {"tipo": "registro", "campos": {
      "ts": {"tipo": "numero"}, "total": {"tipo": "numero"}, "pagos": {"tipo": "lista", "nulo": true, "opcional": true}}}},
    "raruzu_perfil": {"tipo": "registro", "campos": {"nombre": {"tipo": "texto", "max": 15}}},
    "raruzu_bcv": {"tipo": "numero"},
    "raruzu_theme": {"tipo": "texto"}
  }
})");

// std::get throws if read_import_rules gives anything but rules, so a mistake in k_rules shows up
// as an exception in the tests that call this and not as a strange refusal further on.
import_rules rules() { return std::get<import_rules>(read_import_rules(k_rules)); }

// A raw export (or a copy) holding these texts.
std::string raw_file(const json& texts) { return json{{"app", "VELK Raruzu"}, {"fecha", "2025-03-05T09:07:31.000Z"}, {"data", texts}}.dump(2); }
// A record export whose "data" is this JSON text, laid out as given.
std::string records_file(const std::string& data) {
    // The text is spliced in without being parsed, so a caller can pass JSON that is cut short or
    // oddly spaced and have it reach the reader just so. A json object built here could hold
    // neither.
    return R"({"app": "velk-tienda", "v": 1, "fecha": "2025-03-05T09:07:31.000Z", "data": )" + data + "}";
}

// Meets the shape declared for raruzu_productos. Placed first in a list, it makes the bad record
// come at index 1 or later, which shows that the reported index is really counted and not always
// 0.
const std::string k_product = R"({"id":1,"name":"Blusa","variants":[{"talla":"M","stock":2}]})";

// One file and the refusal it must give. The expected value is an ordered_json, whose objects are
// equal only when their members come in the same order, so "motivo", "clave", "registro", "campo"
// and "max" must be listed here in the order to_json writes them.
struct refusal_case {
    const char* title;
    import_format format;
    std::string file;
    json expected;  // the refusal as the page reads it
};

// Records are counted from 0, and "campo" is a path inside the record, such as variants[0].stock.
// A value that is wrong as a whole gives "danada" with its key, a wrong record gives "registro",
// and a text over its limit gives "largo" with that limit.
TEST(ImportReader, AFileThatCannotBeTakenIsRefusedWholeNamingTheFirstBadRecord) {
    using F = import_format;
    // Each emoji is one code point but two UTF-16 units. Against the limit of 20, a count by code
    // points would see 11 and let the text through; only the count of 22 refuses it.
    const std::string emoji11 = "😀😀😀😀😀😀😀😀😀😀😀";  // 22 UTF-16 units, as the page counts
    // Some cases hold two faults to fix which one is told. "Blusa larga" has 11 characters against
    // a limit of 10 and an empty variants list after it: the name is named. Six sales against a
    // limit of 5 give "demasiados" with n 6, although the sixth also has a bad total. Ids 1 and
    // 1.0 count as the same id, so the third product, record 2, is the repeated one.
    const std::vector<refusal_case> cases = {
        {"bytes that are not UTF-8", F::raw, "{\"data\":{\"raruzu_x\":\"Fran\xF1" "ela\"}}", {{"motivo", "utf8"}}},
        {"not JSON", F::raw, "{\"data\":", {{"motivo", "formato"}}},
        {"no data", F::raw, R"({"app":"VELK Raruzu"})", {{"motivo", "formato"}}},
        {"data as a list", F::raw, R"({"data":[]})", {{"motivo", "formato"}}},
        {"a member that is not a text", F::raw, R"({"data":{"raruzu_ventas":[]}})", {{"motivo", "formato"}}},
        {"a record export given to the raw import", F::raw, records_file(R"({"raruzu_bcv": 36.5})"), {{"motivo", "formato"}}},
        {"sales that are not JSON", F::raw, raw_file({{"raruzu_ventas", "[{\"ts\":1"}}), {{"motivo", "danada"}, {"clave", "raruzu_ventas"}}},
        {"sales that are not a list", F::raw, raw_file({{"raruzu_ventas", "5"}}), {{"motivo", "danada"}, {"clave", "raruzu_ventas"}}},
        {"sales nested too deep", F::raw, raw_file({{"raruzu_ventas", "[[[[[[[[[[]]]]]]]]]]"}}),
         {{"motivo", "danada"}, {"clave", "raruzu_ventas"}}},
        {"a half character escaped", F::raw, raw_file({{"raruzu_theme", R"("\ud800")"}}), {{"motivo", "danada"}, {"clave", "raruzu_theme"}}},
        {"a sale that is a number", F::raw, raw_file({{"raruzu_ventas", "[{\"ts\":1,\"total\":1},5]"}}),
         {{"motivo", "registro"}, {"clave", "raruzu_ventas"}, {"registro", 1}}},
        {"a product without variants", F::raw, raw_file({{"raruzu_productos", R"([{"id":1,"name":"Blusa"}])"}}),
         {{"motivo", "registro"}, {"clave", "raruzu_productos"}, {"registro", 0}, {"campo", "variants"}}},
        {"a product with no variant", F::raw, raw_file({{"raruzu_productos", R"([{"id":1,"name":"B","variants":[]}])"}}),
         {{"motivo", "registro"}, {"clave", "raruzu_productos"}, {"registro", 0}, {"campo", "variants"}}},
        {"a stock that is a text", F::raw,
         raw_file({{"raruzu_productos", "[" + k_product + R"(,{"id":2,"name":"B","variants":[{"talla":"S","stock":"abc"}]}])"}}),
         {{"motivo", "registro"}, {"clave", "raruzu_productos"}, {"registro", 1}, {"campo", "variants[0].stock"}}},
        {"a total beyond any number", F::raw, raw_file({{"raruzu_ventas", R"([{"ts":1,"total":1e999}])"}}),
         {{"motivo", "registro"}, {"clave", "raruzu_ventas"}, {"registro", 0}, {"campo", "total"}}},
        {"a product name too long", F::raw, raw_file({{"raruzu_productos", R"([{"id":1,"name":"Blusa larga","variants":[]}])"}}),
         {{"motivo", "largo"}, {"clave", "raruzu_productos"}, {"registro", 0}, {"campo", "name"}, {"max", 10}}},
        {"a long text in a field nobody declared, counted as the page counts", F::raw,
         raw_file({{"raruzu_ventas", R"([{"ts":1,"total":1,"nota":")" + emoji11 + R"("}])"}}),
         {{"motivo", "largo"}, {"clave", "raruzu_ventas"}, {"registro", 0}, {"campo", "nota"}, {"max", 20}}},
        {"a profile name too long", F::raw, raw_file({{"raruzu_perfil", R"({"nombre":"Tienda de la esquina"})"}}),
         {{"motivo", "largo"}, {"clave", "raruzu_perfil"}, {"campo", "nombre"}, {"max", 15}}},
        {"a rate that is a text", F::raw, raw_file({{"raruzu_bcv", R"("36,5")"}}), {{"motivo", "danada"}, {"clave", "raruzu_bcv"}}},
        {"more sales than a store can hold", F::raw,
         raw_file({{"raruzu_ventas", R"([{"ts":1,"total":1},{"ts":1,"total":1},{"ts":1,"total":1},{"ts":1,"total":1},)"
                                     R"({"ts":1,"total":1},{"ts":1,"total":"no se revisa"}])"}}),
         {{"motivo", "demasiados"}, {"clave", "raruzu_ventas"}, {"n", 6}, {"max", 5}}},
        {"more keys than a store has", F::raw,
         raw_file({{"raruzu_a", "1"}, {"raruzu_b", "1"}, {"raruzu_c", "1"}, {"raruzu_d", "1"}, {"raruzu_e", "1"}, {"raruzu_f", "1"},
                   {"raruzu_g", "1"}}),
         {{"motivo", "claves"}, {"max", 6}}},
        {"a long text under a key nobody declared", F::raw, raw_file({{"raruzu_notas", std::string(51, 'x')}}),
         {{"motivo", "largo"}, {"clave", "raruzu_notas"}, {"max", 50}}},
        {"two products under one id", F::raw,
         raw_file({{"raruzu_productos", "[" + k_product + R"(,{"id":2,"name":"B","variants":[{"talla":"S","stock":1}]},{"id":1.0,"name":"C","variants":[{"talla":"S","stock":1}]}])"}}),
         {{"motivo", "repetido"}, {"clave", "raruzu_productos"}, {"registro", 2}, {"campo", "id"}}},
        {"two sales under one id in a record export", F::records,
         records_file(R"({"raruzu_ventas": [{"id": 7, "ts": 1, "total": 1}, {"id": 7, "ts": 2, "total": 9}]})"),
         {{"motivo", "repetido"}, {"clave", "raruzu_ventas"}, {"registro", 1}, {"campo", "id"}}},
        {"a record export of another program", F::records, R"({"app":"otra","data":{}})", {{"motivo", "formato"}}},
        {"a record export cut short", F::records, records_file(R"({"raruzu_ventas": [{"ts": 1)"), {{"motivo", "formato"}}},
        {"a raw export given to the record import", F::records, raw_file({{"raruzu_productos", "[]"}}), {{"motivo", "formato"}}},
        {"a record export cut short after a bad text", F::records, R"({"app":"velk-tienda","data":{"raruzu_perfil":"xxxx)",
         {{"motivo", "formato"}}},
        {"products nested too deep in a record export", F::records, records_file(R"({"raruzu_productos": [[[[[[[[[[]]]]]]]]]]})"),
         {{"motivo", "danada"}, {"clave", "raruzu_productos"}}},
        {"a profile that is a list", F::records, records_file(R"({"raruzu_perfil": []})"), {{"motivo", "danada"}, {"clave", "raruzu_perfil"}}},
        {"sales as a record", F::records, records_file(R"({"raruzu_ventas": {"0": {"ts": 1}}})"),
         {{"motivo", "danada"}, {"clave", "raruzu_ventas"}}},
        {"a sale with an amount as text", F::records, records_file(R"({"raruzu_ventas": [{"ts": 1, "total": "abc"}]})"),
         {{"motivo", "registro"}, {"clave", "raruzu_ventas"}, {"registro", 0}, {"campo", "total"}}},
        {"payments neither null nor a list", F::records, records_file(R"({"raruzu_ventas": [{"ts": 1, "total": 2, "pagos": 5}]})"),
         {{"motivo", "registro"}, {"clave", "raruzu_ventas"}, {"registro", 0}, {"campo", "pagos"}}},
    };
    const auto r = rules();
    for (const auto& c : cases) {
        // The refusal pointer below points into this variant, so the result has to stay in a named
        // variable for as long as the pointer is used.
        const auto read = read_import(c.file, c.format, r);
        const auto* refusal = std::get_if<import_refusal>(&read);
        // A file that was taken leaves the pointer null and the next line would follow it, hence
        // ASSERT, which ends the test here. A refusal that merely differs uses EXPECT, so the
        // remaining cases still run.
        ASSERT_NE(refusal, nullptr) << c.title;
        EXPECT_EQ(refusal->to_json(), c.expected) << c.title;
    }
}

// The two formats differ in what a key's value is: in the raw form it is a text that itself holds
// JSON, in the records form it is the JSON value. Both end up as the same kind of prepared import,
// with lists split into records and other values kept as one text.
TEST(ImportReader, TheRawFormKeepsEachTextAsItStandsAndTheRecordsFormAsJsonStringifyWouldWriteIt) {
    const auto r = rules();
    // Raw: records are the very slices of the stored text; moments come from "ts".
    // (Written out: a JSON object built here would keep only the first of a repeated member.)
    const auto raw = read_import("\xEF\xBB\xBF" R"({"app": "VELK Raruzu", "fecha": "2025-03-05T09:07:31.000Z", "data": {
  "raruzu_ventas": "[{\"ts\":5,\"total\":1}, {\"total\":2,\"ts\":3e0,\"pagos\":null}]",
  "raruzu_pin": "pbkdf2$sha256$x",
  "raruzu_theme": " \"dark\" ",
  "otra_app": "no es de la tienda",
  "raruzu_theme": "\"light\""
}})",
                                 import_format::raw, r);
    // The message takes the refusal out of the variant, which would throw for a file that was
    // taken. That does no harm because gtest evaluates the streamed part only when the assertion
    // fails.
    ASSERT_TRUE(std::holds_alternative<prepared_import>(raw)) << std::get<import_refusal>(raw).to_json().dump();
    const auto& p = std::get<prepared_import>(raw);
    // Five members stand in "data": otra_app is left out and the two raruzu_theme count once,
    // which leaves three.
    ASSERT_EQ(p.keys.size(), 3u);
    EXPECT_EQ(p.keys[0].key, "raruzu_ventas");
    // The space between the two records belongs to neither. Inside a record nothing is rewritten:
    // 3e0 stays 3e0 and "total" stays ahead of "ts".
    EXPECT_EQ(p.keys[0].records, (std::vector<std::string>{R"({"ts":5,"total":1})", R"({"total":2,"ts":3e0,"pagos":null})"}));
    // One hint for each record, in the same order, taken from the member that the rules name in
    // "momento". It is found wherever it stands in the record, and 3e0 is read as the number 3.
    EXPECT_EQ(p.keys[0].hints, (std::vector<std::optional<double>>{5.0, 3.0}));
    // This text is not JSON. It is accepted because the rules list raruzu_pin under "comoTexto",
    // which takes the text as it is.
    EXPECT_EQ(p.keys[1].text, "pbkdf2$sha256$x");
    // A key named twice takes its last text, in the first one's place.
    EXPECT_EQ(p.keys[2].key, "raruzu_theme");
    EXPECT_EQ(p.keys[2].text, R"("light")");
    EXPECT_EQ(p.date, "2025-03-05T09:07:31.000Z");

    // Records: values without the space between tokens; the PIN as its text, or left out.
    const auto rec = read_import(records_file(R"({
 "raruzu_perfil": { "nombre": "Tienda \"Ñ\"" },
 "raruzu_ventas": [
  { "ts": 7, "total": 1.50, "pagos": [ { "m": "pm" } ] }
 ],
 "raruzu_bcv": 36.5,
 "raruzu_gastos": null,
 "raruzu_otra": { "a": [ 1, true ] },
 "raruzu_pin": "pbkdf2$x"
})"),
                                 import_format::records, r);
    ASSERT_TRUE(std::holds_alternative<prepared_import>(rec)) << std::get<import_refusal>(rec).to_json().dump();
    const auto& q = std::get<prepared_import>(rec);
    // Six members come in and five keys go out: raruzu_gastos is null and is left out, which also
    // shifts raruzu_otra to index 3 and the PIN to index 4.
    ASSERT_EQ(q.keys.size(), 5u);
    EXPECT_EQ(q.keys[0].text, R"({"nombre":"Tienda \"Ñ\""})");
    // Only the space between tokens goes. The number keeps its digits, so 1.50 is not shortened to
    // 1.5.
    EXPECT_EQ(q.keys[1].records, std::vector<std::string>{R"({"ts":7,"total":1.50,"pagos":[{"m":"pm"}]})"});
    EXPECT_EQ(q.keys[1].hints, std::vector<std::optional<double>>{7.0});
    EXPECT_EQ(q.keys[2].text, "36.5");
    EXPECT_EQ(q.keys[3].text, R"({"a":[1,true]})");
    EXPECT_EQ(q.keys[4].text, "pbkdf2$x");
    // A PIN that is a number does not refuse the file, unlike a wrong value under a declared key:
    // the key is dropped and the import is simply empty. The std::get below would throw had it
    // been refused.
    const auto no_pin = read_import(records_file(R"({"raruzu_pin": 1234})"), import_format::records, r);
    EXPECT_TRUE(std::get<prepared_import>(no_pin).keys.empty());
}

TEST(ImportReader, PhotosComeOutOfTheProductRecordsOnceEachAndProgressIsReported) {
    // Short enough to pass the limit of 1000 set for "img", so the text reaches the step that
    // takes photos out of the records.
    const std::string photo = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
    const std::string products = R"([{"id":1,"name":"A","img":")" + photo + R"(","variants":[{"talla":"M","stock":1}]},)"
                                 R"({"id":2,"name":"B","img":")" + photo + R"(","variants":[{"talla":"S","stock":1}]}])";
    std::uint64_t last = 0;
    const auto file = raw_file({{"raruzu_productos", products}});
    // The total must be the size of the whole file in bytes, and the amount done may repeat but
    // not go back.
    const auto read = read_import(file, import_format::raw, rules(), [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_GE(done, last);
        EXPECT_EQ(total, file.size());
        last = done;
    });
    const auto& p = std::get<prepared_import>(read);
    // Both products carry the same photo text, and it is kept once.
    ASSERT_EQ(p.photos.size(), 1u);
    // The reference is made from the hash of the complete data URL, prefix included, not of the
    // decoded image. The record keeps its other bytes and has this reference where the photo text
    // was.
    const auto ref = photo_ref(sha256_hex(photo));
    EXPECT_EQ(p.keys[0].records[0], R"({"id":1,"name":"A","img":")" + ref + R"(","variants":[{"talla":"M","stock":1}]})");
    // The checks inside the callback pass trivially if it is never called; this one fails then.
    EXPECT_GT(last, 0u);
}

// Each test gets a new folder and a new host. The folder is declared first because the host is
// built from its path, and because members are destroyed in reverse order, so the host goes before
// the folder does.
class Imports : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), k_app);
    fs::path copias() const { return m_tmp.path() / k_app / "copias"; }

    // The page sends the file as it is, after the other arguments.
    command_result check(const std::string& format, const std::string& file) {
        // Arguments and file travel as one run of bytes. The size of the arguments is the only
        // mark of where the file begins, so it must be taken from the very string that is sent.
        const auto args = json{{"formato", format}, {"formas", k_rules}}.dump();
        std::promise<command_result> p;
        auto f = p.get_future();
        m_host->submit_with_bytes("prueba", "import_check", args + file, args.size(), "archivo",
                                  [&p](command_result r) { p.set_value(std::move(r)); });
        // Waits for the callback, which holds the promise by reference: returning before it has
        // run would leave it with a promise that no longer exists.
        return f.get();
    }
};

TEST_F(Imports, ACheckedFileIsWrittenOnlyWhenAskedAndAllInOneTransaction) {
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_bcv", "36.5"}, {"raruzu_ventas", R"([{"ts":1,"total":9}])"}}).ok());
    // The theme is good and comes first, but the sale is the number 5 and not a record. The
    // command itself succeeds: a refused file is an answer with "rechazo", while a failed command
    // means the check could not be made.
    const auto refused = check("crudo", raw_file({{"raruzu_theme", R"("dark")"}, {"raruzu_ventas", "[5]"}}));
    ASSERT_TRUE(refused.ok()) << refused.text();
    EXPECT_EQ(json::parse(refused.text())["rechazo"]["motivo"], "registro");

    const auto checked = check("crudo", raw_file({{"raruzu_ventas", R"([{"ts":3,"total":2},{"ts":2,"total":1}])"}, {"raruzu_theme", R"("dark")"}}));
    ASSERT_TRUE(checked.ok()) << checked.text();
    const auto answer = json::parse(checked.text());
    // Two keys, sales and theme. Only the two sales count as records; the theme is a single value
    // and adds none.
    EXPECT_EQ(answer["claves"], 2);
    EXPECT_EQ(answer["registros"], 2);
    EXPECT_EQ(answer["fecha"], "2025-03-05T09:07:31.000Z");
    // Nothing is written by the check itself.
    EXPECT_EQ(test::load_texts(*m_host), json({{"raruzu_bcv", "36.5"}, {"raruzu_ventas", R"([{"ts":1,"total":9}])"}}));
    // An id that names no checked file fails without using up the one that is waiting, as the next
    // line applies it.
    EXPECT_FALSE(test::call(*m_host, "import_apply", {{"id", "otro"}}).ok());
    ASSERT_TRUE(test::call(*m_host, "import_apply", {{"id", answer["id"]}}).ok());
    // Keys are replaced whole and not merged: the old sale with total 9 is gone. A key the file
    // does not name keeps its value, so raruzu_bcv is still 36.5.
    EXPECT_EQ(test::load_texts(*m_host),
              json({{"raruzu_bcv", "36.5"}, {"raruzu_ventas", R"([{"ts":3,"total":2},{"ts":2,"total":1}])"}, {"raruzu_theme", R"("dark")"}}));
    // Written once: the same name cannot write it again.
    EXPECT_FALSE(test::call(*m_host, "import_apply", {{"id", answer["id"]}}).ok());
    // The moments went in with the records: the next start loads only the recent ones.
    const auto front = json::parse(test::call(*m_host, "store_load", {{"parciales", {{"raruzu_ventas", 3}}}}).text());
    // Index 1 is raruzu_ventas, which follows raruzu_bcv in the store. Its records have moments 3
    // and 2, so the bound of 3 in the request divides them one and one.
    EXPECT_EQ(front["claves"][1]["r"], 1);

    // A file the owner decides not to restore is let go.
    const auto again = json::parse(check("crudo", raw_file({{"raruzu_bcv", "1"}})).text());
    ASSERT_TRUE(test::call(*m_host, "import_drop", {{"id", again["id"]}}).ok());
    EXPECT_FALSE(test::call(*m_host, "import_apply", {{"id", again["id"]}}).ok());
    // Neither the check nor the drop has written the 1 that the file held.
    EXPECT_EQ(test::load_texts(*m_host)["raruzu_bcv"], "36.5");
}

TEST_F(Imports, AFileThatWouldPutInAnotherPinSaysSoBeforeItIsWritten) {
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    ASSERT_TRUE(test::call(*m_host, "pin_set", {{"pin", "4826"}}).ok());  // the page has proven it
    // The cases only check their files and never apply them, so the PIN set above stays the same
    // from one case to the next.
    struct pin_case {
        const char* title;
        std::string file;
        bool says;
    };
    const std::vector<pin_case> cases = {
        {"another PIN", raw_file({{"raruzu_pin", "9731"}, {"raruzu_bcv", "1"}}), true},
        {"no PIN at all", raw_file({{"raruzu_bcv", "1"}}), false},
    };
    for (const auto& c : cases) {
        const auto checked = check("crudo", c.file);
        ASSERT_TRUE(checked.ok()) << c.title << ": " << checked.text();
        // The default makes a missing "pin" and a false one count alike; only a true one is a
        // warning.
        EXPECT_EQ(json::parse(checked.text()).value("pin", false), c.says) << c.title;
    }
    // A page that has not proven the PIN brings none in: nothing to say.
    ASSERT_TRUE(test::call(*m_host, "pin_lock").ok());
    // The same PIN that gave a warning above gives none once the page is locked, and the file
    // itself is still accepted.
    const auto locked = check("crudo", raw_file({{"raruzu_pin", "9731"}}));
    ASSERT_TRUE(locked.ok()) << locked.text();
    EXPECT_FALSE(json::parse(locked.text()).value("pin", false));
}

// Goes through three stores, each in its own folder so that nothing left by one can make the next
// look right: one filled from the raw export, one from the record export and one from a compressed
// copy.
TEST_F(Imports, TheStoresOwnExportsAndCopiesReadBackAsTheVeryStoreTheyCameFrom) {
    std::ifstream in(fs::path(VELK_TEST_FIXTURES) / "export_formats.json");
    const auto fixture = json::parse(in);
    // No shapes: the awkward texts of the fixture are all taken as they are.
    const json any_rules = {{"formas", json::object()}, {"texto", 100000}, {"otros", 100000}, {"comoTexto", {"raruzu_pin"}}};
    // Checks and applies in one go. It reaches m_host through the fixture, so after m_host is
    // replaced below it works on the new host. An ASSERT in here ends only this lambda, not the
    // test that called it.
    const auto import = [&](const std::string& format, const std::string& file) {
        const auto args = json{{"formato", format}, {"formas", any_rules}}.dump();
        std::promise<command_result> p;
        auto f = p.get_future();
        m_host->submit_with_bytes("prueba", "import_check", args + file, args.size(), "archivo",
                                  [&p](command_result r) { p.set_value(std::move(r)); });
        const auto r = f.get();
        ASSERT_TRUE(r.ok()) << r.text();
        const auto answer = json::parse(r.text());
        ASSERT_TRUE(answer.contains("id")) << r.text();
        ASSERT_TRUE(test::call(*m_host, "import_apply", {{"id", answer["id"]}}).ok());
    };
    // The fixture lists its texts as pairs of key and text; they become an object here so that
    // they can be looked up by key.
    json stored = json::object();
    for (const auto& pair : fixture["stored"]) {
        if (pair[0] != "raruzu_pin") stored[pair[0].get<std::string>()] = pair[1];
    }
    // The PIN comes in with an import only as a PIN, from a page that proved it: the fixture's
    // awkward stand-in for one stays out, and the export is the fixture's without its line.
    auto without_pin = fixture["raw_export"].get<std::string>();
    // The four spaces are two levels of the export's indent of 2, since the key stands inside
    // "data". A change to that indent must be made here too.
    const auto pin_line = without_pin.find("    \"raruzu_pin\": ");
    ASSERT_NE(pin_line, std::string::npos);
    // Removes from the start of the line through its line break, the + 1. The comma goes with it,
    // so what remains is valid JSON only while another member follows the PIN.
    without_pin.erase(pin_line, without_pin.find('\n', pin_line) + 1 - pin_line);
    // The store's raw export, which carries every stored text as it stands ("1e-7" stays so).
    const auto raw_export = [&]() -> std::string {
        // The indent and the header, date included, are those of the fixture, because the result
        // is compared with it byte by byte.
        const json request = {{"nombre", "r.json"}, {"indent", 2}, {"cabecera", {{"app", "VELK Raruzu"}, {"fecha", fixture["fecha"]}}}};
        const auto r = test::call(*m_host, "export_prepare", request);
        // Returning the error text makes the comparison fail and print the reason.
        if (!r.ok()) return r.text();
        const auto url = json::parse(r.text())["url"].get<std::string>();
        // The last part of the URL is the name under which the prepared download is taken.
        const auto d = m_host->take_download(url.substr(url.rfind('/') + 1));
        return d ? test::read_file(d->file) : std::string();
    };

    // Each time the page has loaded the store first (the page that holds it writes it).
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    import("crudo", fixture["raw_export"].get<std::string>());
    EXPECT_EQ(raw_export(), without_pin);

    test::temp_dir other;
    m_host = test::host_at(other.path(), k_app);
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    import("registros", fixture["records_export"].get<std::string>());
    // The record export leaves out what cannot be read (and the keys it does not carry).
    auto expected = stored;
    // These keys are taken out of what is expected, since the loop below asks the new store for
    // every key that remains.
    for (const char* gone : {"raruzu_cierres", "raruzu_finanzas", "raruzu_extra"}) expected.erase(gone);
    const auto loaded = test::load_texts(*m_host);
    for (const auto& [k, v] : expected.items()) {
        // The same values (the load here writes numbers in its own way).
        const auto value = [](const json& t) { return json::parse(t.get<std::string>(), nullptr, false); };
        // Both texts are parsed before comparing, so two spellings of one number, such as 1.0 and
        // 1, are equal. Parsing without exceptions turns a text that is not JSON into a discarded
        // value instead of ending the test with a throw.
        EXPECT_EQ(value(loaded[k]), value(v)) << k;
    }

    // An automatic copy, compressed as they are written now, restores the same way.
    test::temp_dir third;
    m_host = test::host_at(third.path(), k_app);
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    fs::create_directories(third.path() / k_app / "copias");
    {
        // The inner block matters: the file is flushed and closed at its end, before import_check
        // opens the copy. The stream is declared ahead of the writer, whose callback writes into
        // it.
        std::ofstream out(third.path() / k_app / "copias" / "velk-tienda-1.json.br", std::ios::binary);
        brotli_writer w([&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return std::error_code();
        }, 3);
        w.write(fixture["snapshot"].get<std::string>());
        w.finish();
    }
    // A copy is given by its name in the arguments, and no bytes are sent with the command.
    const auto r = test::call(*m_host, "import_check", {{"formato", "crudo"}, {"formas", any_rules}, {"copia", "velk-tienda-1.json.br"}});
    ASSERT_TRUE(r.ok()) << r.text();
    ASSERT_TRUE(test::call(*m_host, "import_apply", {{"id", json::parse(r.text())["id"]}}).ok());
    EXPECT_EQ(raw_export(), without_pin);
    // A copy that is not there, or not whole, is refused.
    test::write_file(third.path() / k_app / "copias" / "velk-tienda-2.json.br", "no es brotli");
    // A copy that exists but cannot be expanded is a refused file, so the command still answers.
    // The missing copy after it makes the command itself fail.
    EXPECT_EQ(json::parse(test::call(*m_host, "import_check", {{"formato", "crudo"}, {"formas", any_rules}, {"copia", "velk-tienda-2.json.br"}}).text())
                  ["rechazo"]["motivo"],
              "formato");
    EXPECT_FALSE(test::call(*m_host, "import_check", {{"formato", "crudo"}, {"formas", any_rules}, {"copia", "nada.json"}}).ok());
}

TEST(CopyBombs, AStreamThatGrowsFarBeyondAnyCopyIsRefusedAsItGrows) {
    // A copy's text compresses a few times over; a file hundreds of times smaller than its text
    // is no copy.
    EXPECT_EQ(expanded_limit(1024, k_max_import_bytes), std::uint64_t{64} * 1024 * 1024);
    // The limit grows with the compressed size between two bounds. Here 2 MiB times 100 gives 200
    // MiB. For 1024 bytes the same factor would give about 100 KB, so the lower bound of 64 MiB
    // holds instead.
    EXPECT_EQ(expanded_limit(std::uint64_t{2} * 1024 * 1024, k_max_import_bytes), std::uint64_t{200} * 1024 * 1024);
    // A hundred times 20 MiB would be 2000 MiB, so the limit stops at the largest import allowed.
    EXPECT_EQ(expanded_limit(std::uint64_t{20} * 1024 * 1024, k_max_import_bytes), k_max_import_bytes);

    // 80 MB of one byte: a few hundred bytes compressed.
    std::string packed;
    {
        brotli_writer w([&](std::string_view piece) {
            packed.append(piece);
            return std::error_code();
        }, 1);
        const std::string block(1 << 20, ' ');
        // The text is opened and never closed. Were it parsed, it would be refused as "formato",
        // so the "comprimido" expected below shows that its size stopped it first.
        w.write("{\"app\":\"raruzu\",\"ver\":1,\"ts\":1,\"data\":{\"raruzu_x\":\"");
        // 80 blocks of 1 MiB pass the 64 MiB that a file this small is allowed.
        for (int i = 0; i < 80; ++i) w.write(block);
        w.finish();
    }
    ASSERT_LT(packed.size(), 1u << 20);
    // The flag tells a stream that passed its limit from one that is broken, since decompression
    // gives no text in either case.
    bool too_large = false;
    EXPECT_FALSE(brotli_decompress(packed, expanded_limit(packed.size(), k_max_import_bytes), &too_large));
    EXPECT_TRUE(too_large);

    // The same file, picked as a file to restore or found among the copies: refused as too large,
    // never read as text.
    test::temp_dir tmp;
    auto host = test::host_at(tmp.path(), k_app);
    ASSERT_TRUE(test::call(*host, "store_load").ok());
    const json any_rules = json::object();
    // The literal is written twice, once as the start of the body and once to measure it. The two
    // must stay the same, or the file would be taken to begin in the wrong place.
    const auto picked = host->run_with_bytes("prueba", "import_check", R"({"formato":"crudo","formas":{}})" + packed,
                                             std::string_view(R"({"formato":"crudo","formas":{}})").size(), "archivo");
    ASSERT_TRUE(picked.ok()) << picked.text();
    EXPECT_EQ(json::parse(picked.text())["rechazo"]["motivo"], "comprimido") << picked.text();
    fs::create_directories(tmp.path() / k_app / "copias");
    test::write_file(tmp.path() / k_app / "copias" / "velk-tienda-20250301-100000.json.br", packed);
    const auto found = test::call(*host, "import_check", {{"formato", "crudo"}, {"formas", any_rules}, {"copia", "velk-tienda-20250301-100000.json.br"}});
    ASSERT_TRUE(found.ok()) << found.text();
    EXPECT_EQ(json::parse(found.text())["rechazo"]["motivo"], "comprimido");
    const auto read = test::call(*host, "backup_read", {{"name", "velk-tienda-20250301-100000.json.br"}});
    // Reading the copy directly has no "rechazo" to answer with, so here the same limit makes the
    // command fail.
    EXPECT_FALSE(read.ok());
}

TEST_F(Imports, BytesReachOnlyACommandThatDeclaresThemThroughTheBridgesOwnFraming) {
    auto router = app_router::make(*m_host, document_assets(), {.serve = false});
    ASSERT_TRUE(router);
    // The secret the page's bridge would send.
    const auto script = router->page_script();
    // 16 is the length of the text searched for, up to and including its opening quote. If the
    // script's wording changes, both must change here.
    const auto at = script.find("const secret = \"") + 16;
    const auto secret = script.substr(at, script.find('"', at) - at);
    // Builds the request as the page's bridge would and waits for the answer. An empty
    // bytes_header sends no such header at all, which is how a command without a file is called.
    const auto post_with_secret = [&](const std::string& command, const std::string& bytes_header, const std::string& body) {
        http_request r;
        r.method = "POST";
        r.path = std::string(k_invoke_path);
        r.body = body;
        r.add_header(k_secret_header, secret);
        r.add_header(k_command_header, command);
        r.add_header(k_page_header, "prueba");
        if (!bytes_header.empty()) r.add_header(k_bytes_header, bytes_header);
        std::promise<http_response> p;
        auto f = p.get_future();
        router->handle(std::move(r), [&p](http_response a) { p.set_value(std::move(a)); });
        return f.get();
    };
    // Also proves that the secret was read correctly from the script, so the refusals below are
    // due to the bytes and not to the secret.
    ASSERT_EQ(post_with_secret("store_load", "", "{}").status, 200);
    const auto args = json{{"formato", "crudo"}, {"formas", k_rules}}.dump();
    const auto file = raw_file({{"raruzu_bcv", "40"}});
    // The header holds the name of the bytes, a space and the length of the arguments; the rest of
    // the body is the file.
    const auto ok = post_with_secret("import_check", "archivo " + std::to_string(args.size()), args + file);
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(json::parse(ok.body).contains("id")) << ok.body;
    // In order: no length, a length that is not a number, no name, and a length far beyond the
    // body.
    for (const std::string header : {"archivo", "archivo x", " 3", "archivo 99999999999999"}) {
        EXPECT_NE(post_with_secret("import_check", header, args + file).status, 200) << header;
    }
    // Bytes under another name, or to a command that takes none, are refused.
    EXPECT_EQ(post_with_secret("import_check", "otro " + std::to_string(args.size()), args + file).status, 422);
    // The framing is valid here, two bytes of arguments and three of file, so what is refused is
    // the command taking bytes at all.
    EXPECT_EQ(post_with_secret("backup_list", "archivo 2", "{}xyz").status, 422);
    // Without the file, the check names what it lacks.
    EXPECT_EQ(post_with_secret("import_check", "", args).status, 422);
}

}  // namespace
}  // namespace velk
