/*
 * Checks how pictures written inside records as data URLs are kept apart from them, under
 * references made from their SHA-256 digests, and how they are put back in exports and copies. The
 * first tests take the helpers alone: digest, base64, the search for a JSON member and the split
 * of one record. The Photos tests then drive a host on a temporary folder through its commands and
 * look at the result from outside, by reading its files or opening its database on a second
 * connection. Much of this rests on k_products, four products of which two share a picture and one
 * has none. The last tests cover when an automatic copy is due and what a compressed one holds.
 */
#include "lib/app_router.hpp"
#include "lib/brotli_stream.hpp"
#include "lib/copy_policy.hpp"
#include "lib/json_text.hpp"
#include "lib/base64.hpp"
#include "lib/sha256.hpp"
#include "lib/store_db.hpp"
#include "lib/store_photos.hpp"
#include "lib/utf8_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <future>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
// Also the name of the folder under the temporary path where store_file() and copias() look for
// the host's files.
constexpr const char* k_app = "com.example.test";

// Small pictures as the editor would make them (the bytes need not be a real JPEG here).
const std::string k_photo_a = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
// A PNG beside the JPEG above, so a served content type shows which picture was found. Both
// strings must stay above k_products, which is built from them: objects at namespace scope are
// initialised in the order they are defined in a file.
const std::string k_photo_b = "data:image/png;base64,iVBORw0KGgo=";

// The digest covers the whole data URL, type and prefix included, not the decoded picture. The
// same image bytes under another type would get another reference.
std::string ref_of(const std::string& data_url) { return photo_ref(sha256_hex(data_url)); }

TEST(Sha256, KnownDigests) {
    // SHA-256 adds one marker byte and an 8-byte length. 55 bytes make 55 + 1 + 8 = 64, exactly
    // one block; 56 make 65 and need a second; 64 fill a block, so the padding has one of its own.
    // The million bytes are 15625 full blocks before the padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 55, 56 and 64 bytes: the padding's one-block and two-block cases.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(sha256_hex(text), digest) << text.size();
}

// Fed in pieces (as HMAC and PBKDF2 feed it), the digest is the one of the whole text, wherever
// the cuts fall against the 64-byte blocks.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    // 7 and 26 have no common factor, so the letters repeat only after 26 places. That does not
    // line up with 64-byte blocks, and a block dropped, repeated or taken out of order changes the
    // text that is hashed.
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i * 7 % 26));
    const auto whole = sha256(text);
    for (const std::size_t first : {0, 1, 55, 63, 64, 65, 127, 200}) {
        // The largest cuts, 200 + 70, stay under the 300 characters, so no substr starts past the
        // end. A 0 feeds an empty piece, which must change nothing. With 63 and 9, the middle
        // piece covers bytes 63 to 71 and crosses the block boundary at 64.
        for (const std::size_t second : {0, 1, 9, 64, 70}) {
            sha256_state s;
            s.update(std::string_view(text).substr(0, first));
            s.update(std::string_view(text).substr(first, second));
            s.update(std::string_view(text).substr(first + second));
            EXPECT_EQ(s.finish(), whole) << first << "+" << second;
        }
    }
}

// RFC 4648's vectors both ways; decoding takes the text with or without its padding, and refuses
// what base64 cannot be. The padded form alone is what a picture's data URL must carry.
TEST(Base64, RfcVectorsBothWaysAndWhatIsNotBase64) {
    // One, two and three bytes over give two, one and no padding signs. The last row has a zero
    // byte and bytes above 127; its explicit length of 3 keeps the string from ending at the zero.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\x80", 3), "AP+A"},
    };
    for (const auto& [plain, b64] : vectors) {
        EXPECT_EQ(base64_encode(plain), b64) << b64;
        EXPECT_EQ(base64_decode(b64), plain) << b64;
        // Cuts the text at its first padding sign. Where there is none, find gives npos and substr
        // keeps the whole text, so "Zm9v" is simply decoded again.
        EXPECT_EQ(base64_decode(std::string_view(b64).substr(0, b64.find('='))), plain) << b64;
    }
    // A sign outside the alphabet, a space and a line break are each refused, not skipped. "Zm9vY"
    // has one character left after a group of four: 6 bits, too few for a byte.
    for (const char* bad : {"Zm9v!", "Zm9vY", "Zm 9v", "Zm9v\n"}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;

    // Stricter than decoding: "Zg" decodes above but is false here for want of its padding, and
    // the empty text, which decodes to nothing, is false too. "Zm-v" uses a sign of the URL
    // variant of base64.
    const std::vector<std::pair<std::string, bool>> padded = {
        {"Zm9v", true}, {"Zg==", true}, {"Zm8=", true}, {"", false}, {"Zg", false}, {"Z===", false}, {"Zg=a", false}, {"Zm-v", false},
    };
    for (const auto& [text, ok] : padded) EXPECT_EQ(is_padded_base64(text), ok) << text;
}

TEST(JsonText, AMembersValueIsFoundAtTheObjectsOwnLevelOnly) {
    struct member_case {
        const char* text;
        const char* value;  // nullptr: not found
    };
    const std::vector<member_case> cases = {
        {R"({"img":"a"})", R"("a")"},
        {R"({ "id" : 1 , "img" : "a" , "x" : [1,{"img":"b"}] })", R"("a")"},
        {R"({"x":{"img":"b"},"y":["img"]})", nullptr},
        {R"({"img":"a","img":"c"})", R"("c")"},  // the last one, as JSON.parse keeps it
        {R"({"im\u0067":"a"})", nullptr},
        {R"({"a":"img","b":1})", nullptr},     // a value is not a name
        {R"({"img":{"a":[1,2]},"b":2})", R"({"a":[1,2]})"},
        {R"({"img":null})", "null"},
        {R"(["img","a"])", nullptr},
        {R"({"t":"}\"","img":"a"})", R"("a")"},
    };
    for (const auto& c : cases) {
        const std::string_view text = c.text;
        const auto at = json_text::member_value(text, "img");
        if (!c.value) {
            EXPECT_FALSE(at.has_value()) << c.text;
        } else {
            ASSERT_TRUE(at.has_value()) << c.text;
            // begin and end are offsets into the text, end being one past the value. A string's
            // quotes belong to the value: for {"img":"a"} the piece is "a" with both quotes, three
            // characters.
            EXPECT_EQ(text.substr(at->begin, at->end - at->begin), c.value) << c.text;
        }
    }
}

TEST(StorePhotos, OnlyAPictureAsTheEditorMakesItIsTakenOutOfItsRecord) {
    struct split_case {
        std::string record;
        bool taken;
    };
    // A record that is not taken keeps its text, so a false here means the picture, link or number
    // stays in the row. The reference case matters for rows saved again: they must not be split a
    // second time.
    const std::vector<split_case> cases = {
        {R"({"id":1,"img":")" + k_photo_a + R"(","cost":2})", true},
        {R"({"id":1,"img":")" + k_photo_b + R"("})", true},
        {R"({"id":1})", false},
        {R"({"id":1,"img":")" + ref_of(k_photo_a) + R"("})", false},     // a reference already
        {R"({"id":1,"img":"data:image/svg+xml;base64,PHN2Zz4="})", false},  // not a kind kept apart
        {R"({"id":1,"img":"data:image/jpeg;base64,ab!c"})", false},         // not base64
        {R"({"id":1,"img":"data:image\/jpeg;base64,/9j/"})", false},        // an escape: kept as written
        {R"({"id":1,"img":"https://example.com/a.jpg"})", false},
        {R"({"id":1,"img":5})", false},
    };
    for (const auto& c : cases) {
        const auto split = split_record_photo(c.record);
        EXPECT_EQ(split.has_value(), c.taken) << c.record;
        // The checks below read the split result, which is empty for the records left alone.
        if (!split) continue;
        // Both halves count: the picture is gone from the record, and the reference in its place
        // is the one made from the hash handed back, so the two can be joined again.
        EXPECT_EQ(split->record.find("data:"), std::string::npos);
        EXPECT_NE(split->record.find(photo_ref(split->hash)), std::string::npos);
    }
}

// The products as the page wrote them before photos were kept apart: two share a picture.
const std::string k_products = R"([{"id":1,"name":"Blusa","img":")" + k_photo_a + R"(","cost":2},)"
                               R"({"id":2,"name":"Falda","img":")" + k_photo_a + R"("},)"
                               R"({"id":3,"name":"Zapato","img":")" + k_photo_b + R"("},{"id":4,"name":"Bolso"}])";

// A store of the earlier version, with the photos inline in its product rows.
void write_second_version(const fs::path& file, const std::string& products, const char* extra_sql = "") {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(file.parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(file).value().c_str(), &raw), SQLITE_OK);
    std::string sql =
        "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value TEXT, list INTEGER NOT NULL DEFAULT 0, ver INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE records (key TEXT NOT NULL, pos INTEGER NOT NULL, hint REAL, text TEXT NOT NULL);"
        "CREATE UNIQUE INDEX records_order ON records(key, pos);"
        "CREATE INDEX records_hint ON records(key, hint);"
        "CREATE TABLE aside (key TEXT NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE copies (name TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL);"
        "CREATE TABLE meta (name TEXT PRIMARY KEY NOT NULL, value INTEGER NOT NULL);"
        "INSERT INTO meta (name, value) VALUES ('generation', 5);"
        "INSERT INTO kv (key, value, list, ver) VALUES ('raruzu_productos', NULL, 1, 3), ('raruzu_bcv', '36.5', 0, 4);";
    // The extra statements run after the tables exist and before the version is stamped, in the
    // same script, so an error in them fails the assertion below.
    sql += extra_sql;
    sql += "PRAGMA user_version = 2;";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Cuts the list into the text of each item without rewriting it, so the rows hold the products
    // byte for byte and an export can be compared with the original string.
    const auto items = json_text::split_list(products);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO records (key, pos, text) VALUES ('raruzu_productos', ?1, ?2)", -1, &st, nullptr);
    for (std::size_t i = 0; i < items->size(); ++i) {
        // Positions are spaced 2^20 apart: the first row gets 1048576, the second 2097152. The
        // unique index on key and pos refuses two rows at one place.
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1) << 20);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the binding does not depend on
        // how long the item's memory lives.
        sqlite3_bind_text(st, 2, (*items)[i].data(), static_cast<int>((*items)[i].size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while one
    // is still open, and the file would stay held when the host opens it.
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

// Each test gets a new folder and a new host on it, so the counts of photo rows start from
// nothing.
class Photos : public ::testing::Test {
protected:
    // Declared before m_host, whose initialiser uses its path. Members are destroyed in reverse
    // order, so the host goes before the folder does.
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), k_app);
    fs::path store_file() const { return m_tmp.path() / k_app / "velk.sqlite"; }
    fs::path copias() const { return m_tmp.path() / k_app / "copias"; }

    // The folder as an earlier version left it, opened by a new host.
    void start_on_second_version(const char* extra_sql = "") {
        // The old host must be gone before its folder is removed and another database is written
        // at the same path; the new one is made only once that file is complete.
        m_host.reset();
        fs::remove_all(m_tmp.path() / k_app);
        write_second_version(store_file(), k_products, extra_sql);
        m_host = test::host_at(m_tmp.path(), k_app);
    }

    // Counts on a connection of its own, so it sees what the host has committed. With no photos
    // table the statement is not prepared, st stays null and the answer is -1, which cannot be
    // taken for an empty table.
    std::int64_t photo_rows() const {
        sqlite3* raw = nullptr;
        sqlite3_open(path_to_utf8(store_file()).value().c_str(), &raw);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "SELECT count(*) FROM photos", -1, &st, nullptr);
        std::int64_t n = -1;
        if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(raw);
        return n;
    }

    // Takes the same way as a download: the command answers with a URL, the part after its last
    // slash is the id, and take_download exchanges that for the file. An id that is not known
    // gives an empty string, which fails the comparisons made with it.
    std::string raw_export() {
        const auto r = test::call(*m_host, "export_prepare",
                                  {{"nombre", "r.json"}, {"indent", 2}, {"cabecera", {{"app", "VELK Raruzu"}}}});
        EXPECT_TRUE(r.ok()) << r.text();
        const auto url = json::parse(r.text())["url"].get<std::string>();
        const auto d = m_host->take_download(url.substr(url.rfind('/') + 1));
        return d ? test::read_file(d->file) : std::string();
    }
};

TEST_F(Photos, ARecordCarriesAReferenceWhileEveryFileThatLeavesCarriesThePhotoAsItWas) {
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_products}, {"raruzu_bcv", "36.5"}}).ok());
    // Each picture is kept once; the page loads references, never the pictures.
    EXPECT_EQ(photo_rows(), 2);
    const auto loaded = test::call(*m_host, "store_load").text();
    EXPECT_EQ(loaded.find("data:image"), std::string::npos);
    EXPECT_NE(loaded.find(ref_of(k_photo_a)), std::string::npos);

    // The raw export and a copy hold exactly the texts the page wrote.
    const json texts = {{"raruzu_productos", k_products}, {"raruzu_bcv", "36.5"}};
    // Each stored text is a JSON string inside the document, not nested JSON, so the comparison
    // covers the page's own spelling of the products as well as their values.
    EXPECT_EQ(raw_export(), json({{"app", "VELK Raruzu"}, {"data", texts}}).dump(2));
    const std::string head = R"({"app":"raruzu","ver":1,"ts":1,"data":{)";
    ASSERT_TRUE(test::call(*m_host, "backup_snapshot", {{"name", "c.json"}, {"head", head}}).ok());
    // The head already ends in "data":{, so substr(1) drops the opening brace of the dumped texts.
    // Their closing brace ends data, and the added one ends the whole document.
    EXPECT_EQ(test::read_file(copias() / "c.json"), head + json(texts).dump().substr(1) + "}");

    // A text the page still holds (a refused write) carries references like the store's: the
    // copy carries the pictures all the same.
    const std::string pending = R"([{"id":9,"img":")" + ref_of(k_photo_b) + R"("}])";
    ASSERT_TRUE(test::call(*m_host, "backup_snapshot",
                           {{"name", "d.json"}, {"head", head}, {"extra", {{"raruzu_productos", pending}}}}).ok());
    // The products are a string within the copy's JSON, so their quotes appear there with a
    // backslash. The search has to be for \"img\":\" and not for the plain form.
    EXPECT_NE(test::read_file(copias() / "d.json").find(R"(\"img\":\")" + k_photo_b), std::string::npos);
}

TEST_F(Photos, APhotoIsSentOnceAndTheRecordsThatReferToItAreSmall) {
    const auto put = test::call(*m_host, "photo_put", {{"foto", k_photo_a}});
    ASSERT_TRUE(put.ok()) << put.text();
    const auto ref = json::parse(put.text())["ref"].get<std::string>();
    EXPECT_EQ(ref, ref_of(k_photo_a));
    // The same picture again is the same reference, kept once.
    EXPECT_EQ(json::parse(test::call(*m_host, "photo_put", {{"foto", k_photo_a}}).text())["ref"], ref);
    EXPECT_EQ(photo_rows(), 1);
    // A picture type that is not kept, a text that is no data URL, and a right prefix with a body
    // that is not base64.
    for (const char* bad : {"data:image/svg+xml;base64,PHN2Zz4=", "hola", "data:image/jpeg;base64,@@@@"}) {
        EXPECT_FALSE(test::call(*m_host, "photo_put", {{"foto", bad}}).ok()) << bad;
    }
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", R"([{"id":1,"img":")" + ref + R"("}])"}}).ok());
    EXPECT_NE(raw_export().find(k_photo_a), std::string::npos);
}

TEST_F(Photos, APictureNoRecordRefersToGoesAtTheNextStart) {
    ASSERT_TRUE(test::call(*m_host, "photo_put", {{"foto", k_photo_b}}).ok());  // chosen, never saved
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_products}}).ok());
    EXPECT_EQ(photo_rows(), 2);  // a, b (b is also in a record)
    // Product 3 gets another picture: b is no longer referred to.
    const auto v = json::parse(test::call(*m_host, "store_load").text())["claves"][0]["v"];
    // Places count from 0, so {2} is the third product, the one with id 3. The base sent is the v
    // that the load just gave for the key. The new row carries a reference only, since picture a
    // is stored already.
    ASSERT_TRUE(test::call(*m_host, "store_write",
                           {{"ops", json::array({{{"op", "put"}, {"key", "raruzu_productos"}, {"base", v}, {"at", {2}},
                                                  {"rows", {R"({"id":3,"img":")" + ref_of(k_photo_a) + R"("})"}}}})}})
                    .ok());
    // The write leaves the unused picture in place; it is the load after it that removes it. A
    // picture sent by photo_put but not yet named by a record therefore outlives other writes in
    // between.
    EXPECT_EQ(photo_rows(), 2);
    ASSERT_TRUE(test::call(*m_host, "store_load").ok());
    EXPECT_EQ(photo_rows(), 1);
}

TEST_F(Photos, AStoreOfTheEarlierVersionHasItsPhotosTakenOutAtItsFirstStartAndExportsTheSame) {
    start_on_second_version();
    // The rows now hold references, yet the export must equal what the page first wrote, down to
    // the last character.
    EXPECT_EQ(raw_export(), json({{"app", "VELK Raruzu"}, {"data", {{"raruzu_productos", k_products}, {"raruzu_bcv", "36.5"}}}}).dump(2));
    EXPECT_EQ(photo_rows(), 2);
    EXPECT_EQ(test::call(*m_host, "store_load").text().find("data:image"), std::string::npos);
}

TEST_F(Photos, AFirstStartThatFailsHalfWayLeavesTheEarlierStoreAsItWas) {
    // A table in the way makes the new shape fail after the photos' table.
    start_on_second_version("CREATE TABLE photos (x);");
    const auto loaded = test::call(*m_host, "store_load");
    ASSERT_TRUE(loaded.ok()) << loaded.text();  // read as it is
    EXPECT_NE(loaded.text().find(k_photo_a), std::string::npos);
    // After the failed change the store can still be read but takes no writes, so the earlier data
    // cannot end up half in one shape and half in the other.
    EXPECT_FALSE(test::set_texts(*m_host, {{"raruzu_bcv", "1"}}).ok());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_to_utf8(store_file()).value().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM records WHERE text LIKE '%data:image%'", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Three rows and not two: inline, products 1 and 2 each carry their own copy of picture a,
    // product 3 carries b, and product 4 has none.
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

// Turns the router's callback into a plain return value, whichever thread it comes on. The
// callback holds the promise by reference, which is sound because get() keeps this function
// waiting until the value is set. It must be called exactly once: a second set_value throws, and
// with none the test hangs.
http_response answer(app_router& router, http_request request) {
    std::promise<http_response> p;
    auto f = p.get_future();
    router.handle(std::move(request), [&p](http_response r) { p.set_value(std::move(r)); });
    return f.get();
}

// Compares names exactly, letter case included, and gives the first match or an empty string.
std::string header_of(const http_response& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) if (n == name) return v;
    return {};
}

TEST_F(Photos, TheWindowServesAStoredPhotoAtItsReferenceForAsLongAsItLikes) {
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_products}}).ok());
    auto router = app_router::make(*m_host, document_assets(), {.serve = false});
    ASSERT_TRUE(router);
    http_request get;
    get.method = "GET";
    get.path = ref_of(k_photo_b);
    const auto r = answer(*router, get);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "image/png");
    EXPECT_EQ(r.body, std::string("\x89PNG\r\n\x1a\n", 8));
    // The long, immutable caching fits because the reference is the digest of the content: another
    // picture has another address, so a cached one does not go stale.
    EXPECT_EQ(header_of(r, "Cache-Control"), "public, max-age=31536000, immutable");
    // A well-formed reference with no picture behind it, a name that is no digest, and the bare
    // prefix all get 404.
    for (const std::string path : {photo_ref(std::string(64, '0')), std::string(k_photo_path) + "nada", std::string(k_photo_path)}) {
        get.path = path;
        EXPECT_EQ(answer(*router, get).status, 404) << path;
    }
}

TEST(CopyPolicy, WhenAnAutomaticCopyIsWritten) {
    const std::int64_t now = 1'000'000'000;
    // The fields are the time of the copy, the store's generation it holds and its size. This one
    // was made a minute ago from generation 7, so a case with generation 7 has nothing new and one
    // with 8 has.
    const last_copy ten_mb{now - 60'000, 7, 10 * 1024 * 1024};
    const auto pause = copy_pause_ms(ten_mb.bytes);
    // 10 × 3600000 / 3 is 12000000 ms, or 3 h 20 min. The "too soon" case has used 60000 of them
    // and must wait another 11940000. A small copy gets the minimum pause instead.
    EXPECT_EQ(pause, 10 * 3600000 / 3);  // 10 MB at 3 MB an hour
    EXPECT_EQ(copy_pause_ms(1000), k_copy_pause_min_ms);
    struct policy_case {
        const char* title;
        copy_when when;
        std::optional<last_copy> last;
        std::int64_t generation;
        bool pending;
        copy_decision expected;
    };
    // A copy exactly one pause old is already due. One dated a day ahead is written at once, since
    // waiting for the clock to pass it would hold copies back for more than a day. Changes still
    // in the page count at close even when the generation is the same.
    const std::vector<policy_case> cases = {
        {"asked for: always", copy_when::always, ten_mb, 7, false, {true, 0}},
        {"no copy yet", copy_when::due, std::nullopt, 7, false, {true, 0}},
        {"nothing changed", copy_when::due, ten_mb, 7, false, {false, 0}},
        {"nothing changed, at close", copy_when::changed, ten_mb, 7, false, {false, 0}},
        {"changed, at close", copy_when::changed, ten_mb, 8, false, {true, 0}},
        {"changes only in the page, at close", copy_when::changed, ten_mb, 7, true, {true, 0}},
        {"changed, too soon", copy_when::due, ten_mb, 8, false, {false, pause - 60'000}},
        {"changed, its pause over", copy_when::due, last_copy{now - pause, 7, ten_mb.bytes}, 8, false, {true, 0}},
        {"a copy from the future (the clock was put back)", copy_when::due, last_copy{now + 86'400'000, 7, ten_mb.bytes}, 8,
         false, {true, 0}},
    };
    for (const auto& c : cases) {
        const auto d = decide_copy(c.when, c.last, c.generation, c.pending, now);
        EXPECT_EQ(d.write, c.expected.write) << c.title;
        EXPECT_EQ(d.wait_ms, c.expected.wait_ms) << c.title;
    }
}

TEST_F(Photos, ACompressedCopyReadsBackAsExactlyTheDocumentAndAnUnchangedStoreIsNotCopiedAgain) {
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_productos", k_products}, {"raruzu_bcv", "36.5"}}).ok());
    // The time in the head is fixed, so two copies of the same store are equal byte for byte.
    const std::string head = R"({"app":"raruzu","ver":1,"ts":1,"data":{)";
    ASSERT_TRUE(test::call(*m_host, "backup_snapshot", {{"name", "plano.json"}, {"head", head}}).ok());
    // The name plays no part in the decision: this call writes nothing, and the same name is used
    // again below once the rate has changed.
    const auto r = test::call(*m_host, "backup_snapshot", {{"name", "velk-tienda-1.json.br"}, {"head", head}, {"cuando", "cambios"}});
    ASSERT_TRUE(r.ok()) << r.text();
    // Nothing changed since the plain copy: no second one.
    EXPECT_EQ(json::parse(r.text())["escrita"], false);
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_bcv", "40"}}).ok());
    const auto w = test::call(*m_host, "backup_snapshot", {{"name", "velk-tienda-1.json.br"}, {"head", head}, {"cuando", "cambios"}});
    ASSERT_EQ(json::parse(w.text())["escrita"], true);
    const auto packed = test::read_file(copias() / "velk-tienda-1.json.br");
    EXPECT_EQ(json::parse(w.text())["bytes"], packed.size());
    // A plain copy of the same state, asked for without "cuando" and so written whatever the last
    // copy was. It is the text the unpacked one must equal.
    ASSERT_TRUE(test::call(*m_host, "backup_snapshot", {{"name", "plano2.json"}, {"head", head}}).ok());
    // The second argument limits the unpacked size, here to 1 MiB, far above what these few
    // products need.
    const auto plain = brotli_decompress(packed, 1 << 20);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, test::read_file(copias() / "plano2.json"));
    EXPECT_EQ(json::parse(test::call(*m_host, "backup_read", {{"name", "velk-tienda-1.json.br"}}).text()), *plain);
    // Right after it, an automatic copy waits its turn, and says how long.
    ASSERT_TRUE(test::set_texts(*m_host, {{"raruzu_bcv", "41"}}).ok());
    const auto soon = json::parse(
        test::call(*m_host, "backup_snapshot", {{"name", "velk-tienda-2.json.br"}, {"head", head}, {"cuando", "auto"}}).text());
    EXPECT_EQ(soon["escrita"], false);
    EXPECT_GT(soon["esperaMs"].get<std::int64_t>(), 0);
    EXPECT_FALSE(fs::exists(copias() / "velk-tienda-2.json.br"));
    // One byte short, the stream has no proper end. The answer must be nothing at all, not the
    // part that could be unpacked, or a cut-off copy could pass for a whole one.
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() - 1), 1 << 20).has_value());
}

}  // namespace
}  // namespace velk
