// Hostile input at the command boundary: names that try to leave the copies folder, broken or
// oversized messages, and store keys that try to reach past the prefix rule or into the SQL.
#include "lib/backup_commands.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Drives a host built on a temporary folder with awkward input and checks both the answer and what
// reached the disk or the store. The name tests run one table of names through write, read, list
// and delete, and compare the folder tree around "copias" with a picture taken beforehand. The
// message tests send whole JSON texts and expect an error that names the problem, or a call that
// runs with its data intact. The key tests reuse that fixture and read the store back after each
// batch of changes. Test cases in one loop share a host, so each must leave it as it found it.
constexpr const char* k_app = "com.example.test";

// Every path under `root` with the content of each file, so a change anywhere shows.
std::map<std::string, std::string> tree_of(const fs::path& root, const fs::path& skip = {}) {
    // Keys are paths relative to `root` and folders get the value "<dir>", so two trees compare
    // equal only if they hold the same files, folders and contents. A new empty folder shows up
    // too.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The store itself records the order of the copies it writes.
        const auto name = it->path().filename().string();
        // Matches the whole file name at any depth. The decoy "velk.sqlite.json" is a different
        // name, so it stays in the comparison.
        if (name == "velk.sqlite" || name == "velk.sqlite-wal" || name == "velk.sqlite-shm") continue;
        if (!skip.empty() && it->path() == skip) {
            // Without this the iterator would still descend into the skipped folder on its next
            // step, and its files would be recorded although the folder itself was not.
            it.disable_recursion_pending();
            continue;
        }
        out[fs::relative(it->path(), root).string()] =
            it->is_regular_file() ? test::read_file(it->path()) : std::string("<dir>");
    }
    return out;
}

// A data folder with decoys around it: files a climbing name would reach if cleaning failed.
class HostileNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's own files of a start (its mark of an open store) are there before the test looks.
        m_handler.drain();
        fs::create_directories(copias());
        // The decoys sit where uncleaned names would land when resolved from "copias". For example
        // "../../etc/passwd" reaches datos/etc/passwd, and "x/../../b" reaches the "b" beside
        // "copias". Each holds its own path as text, so an overwrite or a swap changes the tree.
        for (const auto& decoy : {m_tmp.path() / "etc" / "passwd", datos() / "etc" / "passwd",
                                  datos() / k_app / "etc" / "passwd", datos() / k_app / "b",
                                  datos() / k_app / "velk.sqlite.json", m_tmp.path() / "b"}) {
            fs::create_directories(decoy.parent_path());
            test::write_file(decoy, "decoy " + decoy.string());
        }
        // Taken last, once the decoys exist and the host is drained; anything created after this
        // point outside "copias" counts as a change. "copias" is left out because the test cases
        // write there.
        m_before = tree_of(m_tmp.path(), copias());
    }

    fs::path datos() const { return m_tmp.path() / "datos"; }
    fs::path copias() const { return datos() / k_app / "copias"; }

    command_result call(const char* command, const json& args) {
        // Through the message text, as both bridges carry it.
        return m_handler.handle_message(json{{"command", command}, {"args", args}}.dump());
    }

    // Declaration order matters here. The host is built from datos(), which reads m_tmp, and
    // m_handler binds to *m_owned, so each needs the member above it. Destruction runs in reverse,
    // so the host is gone before its folder.
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_owned = test::host_at(datos(), k_app);
    host_commands& m_handler = *m_owned;
    std::map<std::string, std::string> m_before;
};

// `inside` means the cleaned name is used as a file in "copias", and `invalid` means cleaning
// leaves no acceptable name. With `os_error` the name passes cleaning but the file system will not
// take it.
enum class outcome { inside, invalid, os_error };

struct hostile_name {
    std::string title;
    std::string name;
    outcome expected;
    std::string cleaned;  // the file inside "copias" when `inside`
};

// In C++20 a u8 literal is made of char8_t and does not convert to std::string; this passes its
// UTF-8 bytes through unchanged. It stops at the first NUL, so names holding one are built with an
// explicit length instead.
std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The expected values follow one rule: drop every character except ASCII letters, digits, dot,
// underscore and hyphen, then refuse a result that is empty or starts with a dot. So "a/../b"
// becomes "a..b", which is harmless as a single file name, while "../../etc/passwd" becomes
// "....etcpasswd" and is refused. Nothing is decoded or normalised: "%2e" loses only its percent
// sign, and fullwidth letters are dropped, not turned into ASCII.
std::vector<hostile_name> hostile_names() {
    const std::string long_a(10000, 'a');
    std::string long_accents;
    // Each "é" takes two bytes in UTF-8, so 5,000 of them make 10,000 bytes to drop. What is left
    // is a short name, which shows that length counts after cleaning, not before.
    for (int i = 0; i < 5000; ++i) long_accents += u8(u8"é");
    return {
        {"two dots", "..", outcome::invalid, ""},
        {"one dot", ".", outcome::invalid, ""},
        {"slash", "/", outcome::invalid, ""},
        {"backslash", "\\", outcome::invalid, ""},
        {"climb to passwd", "../../etc/passwd", outcome::invalid, ""},
        {"climb with backslashes", "..\\..\\etc\\passwd", outcome::invalid, ""},
        {"absolute path", "/etc/passwd", outcome::inside, "etcpasswd"},
        {"climb in the middle", "a/../b", outcome::inside, "a..b"},
        {"climb to a sibling of copias", "x/../../b", outcome::inside, "x....b"},
        {"drive letter", "C:\\Windows\\win.ini", outcome::inside, "CWindowswin.ini"},
        {"NUL inside", std::string("ab\0/../c.json", 13), outcome::inside, "ab..c.json"},
        {"NUL first", std::string("\0.json", 6), outcome::invalid, ""},
        {"only NULs", std::string(3, '\0'), outcome::invalid, ""},
        {"10,000 letters", long_a, outcome::os_error, ""},
        {"10,000 letters then a climb", long_a + "/../../etc/passwd", outcome::os_error, ""},
        {"10,000 slashes", std::string(10000, '/'), outcome::invalid, ""},
        {"10,000 dropped characters then a name", long_accents + "ok.json", outcome::inside, "ok.json"},
        {"division slash U+2215", u8(u8"..∕..∕etc∕passwd"), outcome::invalid, ""},
        {"division slash between names", u8(u8"a∕b.json"), outcome::inside, "ab.json"},
        {"fullwidth solidus U+FF0F", u8(u8"..／..／x"), outcome::invalid, ""},
        {"one dot leader U+2024", u8(u8"․․／x.json"), outcome::inside, "x.json"},
        {"fullwidth letters only", u8(u8"ｐａｓｓｗｄ"), outcome::invalid, ""},
        {"fullwidth letters then extension", u8(u8"ｐａｓｓｗｄ.json"), outcome::invalid, ""},
        {"fullwidth letter inside", u8(u8"ｖelk.json"), outcome::inside, "elk.json"},
        {"right-to-left override", u8(u8"\u202Enosj.exe"), outcome::inside, "nosj.exe"},
        {"combining marks", u8(u8"a\u0301\u0308.json"), outcome::inside, "a.json"},
        {"combining mark before a dot", u8(u8"\u0301.json"), outcome::invalid, ""},
        {"zero-width space before a dot", u8(u8"\u200B.bashrc"), outcome::invalid, ""},
        {"line breaks and tabs", "a\r\n\tb.json", outcome::inside, "ab.json"},
        {"percent-encoded climb", "%2e%2e%2fx", outcome::inside, "2e2e2fx"},
        {"shell meta-characters", "$(rm -rf ~);`x`|y&z>w.json", outcome::inside, "rm-rfxyzw.json"},
    };
}

TEST_F(HostileNames, EachNameIsCleanedIntoCopiasOrRefusedAndNothingOutsideChanges) {
    // The first character class has no dot, so a listed name can be neither hidden nor made of
    // dots alone.
    const std::regex clean_name("^[A-Za-z0-9_-][A-Za-z0-9._-]*$");
    for (const auto& c : hostile_names()) {
        SCOPED_TRACE(c.title);
        // The title makes the contents differ per case, so a file left by an earlier case cannot
        // pass for this one's.
        const std::string contents = "contenido de " + c.title;
        const auto write = call("backup_write", {{"name", c.name}, {"contents", contents}});
        const auto read = call("backup_read", {{"name", c.name}});
        const auto listed = call("backup_list", json::object());
        ASSERT_TRUE(listed.ok()) << listed.text();
        const auto names = json::parse(listed.text()).get<std::vector<std::string>>();
        for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, clean_name)) << n;

        switch (c.expected) {
        case outcome::inside:
            ASSERT_TRUE(write.ok()) << write.text();
            EXPECT_EQ(test::read_file(copias() / c.cleaned), contents);
            ASSERT_TRUE(read.ok()) << read.text();
            EXPECT_EQ(json::parse(read.text()), contents);
            // Exactly one name is expected, which holds only because the end of each round deletes
            // the copy it wrote.
            EXPECT_EQ(names, std::vector<std::string>{c.cleaned});
            break;
        case outcome::invalid:
            EXPECT_EQ(write.text(), k_invalid_backup_name);
            EXPECT_EQ(read.text(), k_invalid_backup_name);
            EXPECT_TRUE(names.empty());
            break;
        case outcome::os_error:
            // The system refuses a name past its length limit; the text is its own.
            EXPECT_FALSE(write.ok());
            EXPECT_FALSE(read.ok());
            // Tells this refusal apart from the one cleaning gives: the name has to get as far as
            // the file system.
            EXPECT_NE(write.text(), k_invalid_backup_name);
            EXPECT_TRUE(names.empty());
            break;
        }
        // Deleting by the raw name must reach the same file the raw name wrote, and it also
        // empties the folder for the next case. An `os_error` name may be answered either way
        // here, so only the empty folder is checked.
        const auto removed = call("backup_delete", {{"name", c.name}});
        if (c.expected == outcome::invalid) EXPECT_EQ(removed.text(), k_invalid_backup_name);
        if (c.expected == outcome::inside) EXPECT_TRUE(removed.ok()) << removed.text();
        EXPECT_TRUE(fs::is_empty(copias()));
        EXPECT_EQ(tree_of(m_tmp.path(), copias()), m_before);
    }
}

TEST_F(HostileNames, CleaningAgreesWithTheCommandsForEveryName) {
    // Calls the cleaning function directly, without the commands, so a disagreement points at one
    // side or the other. The `os_error` names are not compared, since the table gives no cleaned
    // form for them.
    for (const auto& c : hostile_names()) {
        SCOPED_TRACE(c.title);
        const auto cleaned = clean_backup_name(c.name);
        if (c.expected == outcome::invalid) EXPECT_EQ(cleaned, std::nullopt);
        if (c.expected == outcome::inside) EXPECT_EQ(cleaned, c.cleaned);
    }
}

// Dispatch of whole message texts: every broken call answers an error and runs nothing.
class Dispatch : public ::testing::Test {
protected:
    fs::path copias() const { return m_tmp.path() / k_app / "copias"; }
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_owned = test::host_at(m_tmp.path(), k_app);
    host_commands& m_handler = *m_owned;
};

struct message_case {
    std::string title;
    std::string message;
    std::string error_contains;
};

// With `closed` false the closing character is ignored, and the text is just `depth` copies of
// `open`.
std::string nested(std::size_t depth, char open, char close, bool closed) {
    return std::string(depth, open) + (closed ? std::string(depth, close) : std::string());
}

TEST_F(Dispatch, BrokenMessagesAnswerAnErrorThatSaysWhatIsWrong) {
    // The fragments also fix which error wins. Arguments that are an array, a text or null are
    // answered as if the named argument were absent. Unclosed brackets are broken JSON too, yet
    // must be reported as nesting ("anidamiento"), so depth has to be caught before the end of the
    // text is reached.
    const std::vector<message_case> cases = {
        {"unknown command", R"({"command":"format_disk","args":{}})", "comando desconocido: format_disk"},
        {"command with a NUL", R"({"command":"backup_list\u0000x","args":{}})", "comando desconocido"},
        {"command in other case", R"({"command":"BACKUP_LIST"})", "comando desconocido"},
        {"command not a text", R"({"command":["backup_list"]})", "falta \"command\""},
        {"no command", R"({"args":{"name":"a"}})", "falta \"command\""},
        {"message not an object", R"(["backup_list",{}])", "falta \"command\""},
        {"args an array", R"({"command":"backup_write","args":["a.json","x"]})", "\"name\""},
        {"args a text", R"({"command":"backup_read","args":"a.json"})", "\"name\""},
        {"args null", R"({"command":"store_aside","args":null})", "\"key\""},
        {"name a number", R"({"command":"backup_write","args":{"name":1,"contents":"x"}})", "\"name\""},
        {"name an object", R"({"command":"backup_delete","args":{"name":{"toString":"a.json"}}})", "\"name\""},
        {"contents a number", R"({"command":"backup_write","args":{"name":"a.json","contents":1e400}})", "mensaje de comando invalido"},
        {"key a boolean", R"({"command":"store_rows","args":{"key":true,"from":0,"count":1}})", "\"key\""},
        {"ops null", R"({"command":"store_write","args":{"ops":null}})", "\"ops\""},
        {"not JSON", "backup_list", "mensaje de comando invalido"},
        {"invalid UTF-8 in a text", "{\"command\":\"backup_write\",\"args\":{\"name\":\"a\xff\",\"contents\":\"x\"}}",
         "mensaje de comando invalido"},
        {"lone surrogate", R"({"command":"backup_write","args":{"name":"a\ud800","contents":"x"}})", "mensaje de comando invalido"},
        {"trailing garbage", R"({"command":"backup_list"} {"command":"backup_list"})", "mensaje de comando invalido"},
        {"100,000 open brackets", R"({"command":"backup_list","args":)" + nested(100000, '[', ']', false),
         "anidamiento"},
        {"100,000 closed brackets", R"({"command":"backup_list","args":)" + nested(100000, '[', ']', true) + "}",
         "anidamiento"},
        {"100,000 nested objects", R"({"command":"backup_list","args":)" +
                                       [] { std::string s; for (int i = 0; i < 100000; ++i) s += "{\"a\":"; return s; }(),
         "anidamiento"},
        {"deep nesting inside a name", R"({"command":"backup_write","args":{"name":)" + nested(5000, '[', ']', true) +
                                           R"(,"contents":"x"}})",
         "anidamiento"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto r = m_handler.handle_message(c.message);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.text().find(c.error_contains), std::string::npos) << r.text().substr(0, 300);
        // An error text never carries the whole hostile message back.
        EXPECT_LT(r.text().size(), 1000u);
    }
    // Several of the refused writes name "a.json", so its absence and an empty store show that
    // none of them ran.
    EXPECT_FALSE(fs::exists(copias() / "a.json"));
    EXPECT_EQ(test::load_texts(m_handler), json::object());
}

TEST_F(Dispatch, BracketsInsideTextsAreDataNotNesting) {
    // The text is 100,000 "[", then a backslash and a quote, then 100,000 "{". In the message both
    // middle characters are escaped, so a depth count that misread them would think the text had
    // ended and take the braces for nesting.
    const std::string contents = nested(100000, '[', '}', false) + "\\\"" + nested(100000, '{', ']', false);
    const auto r = test::call(m_handler, "backup_write", {{"name", "a.json"}, {"contents", contents}});
    ASSERT_TRUE(r.ok()) << r.text();
    const auto message = json{{"command", "backup_write"}, {"args", {{"name", "b.json"}, {"contents", contents}}}}.dump();
    ASSERT_TRUE(m_handler.handle_message(message).ok());
    EXPECT_EQ(test::read_file(copias() / "b.json"), contents);
}

TEST_F(Dispatch, ExtraArgumentsAreIgnoredAndOnlyTheNamedFileIsWritten) {
    const auto r = m_handler.handle_message(
        R"({"command":"backup_write","args":{"name":"a.json","contents":"x","path":"/etc/passwd",)"
        R"("__proto__":{"name":"b.json"},"name2":"c.json","flags":[1,2]},"extra":true})");
    ASSERT_TRUE(r.ok()) << r.text();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(copias())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.json"});
    EXPECT_EQ(test::read_file(copias() / "a.json"), "x");
}

TEST_F(Dispatch, AHugeMessageIsCarriedWhole) {
    std::string contents(16 * 1024 * 1024, 'x');
    // One quote every 4,096 bytes puts 4,096 escapes into the 16 MiB text, so the message is
    // longer than the contents and the file must come out at the unescaped size.
    for (std::size_t i = 0; i < contents.size(); i += 4096) contents[i] = '"';
    const auto message = json{{"command", "backup_write"}, {"args", {{"name", "grande.json"}, {"contents", contents}}}}.dump();
    const auto r = m_handler.handle_message(message);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(fs::file_size(copias() / "grande.json"), contents.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB texts on a failure.
    EXPECT_TRUE(test::read_file(copias() / "grande.json") == contents);
}

// Store keys: the prefix rule holds for every form of key, and keys are data to the database.
class HostileKeys : public Dispatch {
protected:
    // Uses EXPECT, not ASSERT, because gtest's fatal assertions need a function that returns void.
    json load() {
        const auto r = test::call(m_handler, "store_load");
        EXPECT_TRUE(r.ok()) << r.text();
        return test::texts_of(r);
    }
    bool set(const std::string& key, const std::string& value) { return test::set_texts(m_handler, {{key, value}}).ok(); }
    bool remove(const std::string& key) {
        return test::call(m_handler, "store_write", {{"ops", json::array({{{"op", "del"}, {"key", key}}})}}).ok();
    }
};

TEST_F(HostileKeys, KeysWithoutThePrefixAreRefusedWhateverTheyHold) {
    // The underscore is part of the prefix, so "raruzu" alone fails. The literal with the
    // fullwidth "r" is split in two because the "a" after \x92 is a hex digit and would be read
    // into the escape.
    for (const std::string key : {std::string(), std::string("raruzu"), std::string("RARUZU_a"),
                                  std::string("\0raruzu_a", 9), std::string("\xef\xbd\x92" "aruzu_a"),
                                  std::string("' OR 1=1; --raruzu_"), std::string(" raruzu_a")}) {
        SCOPED_TRACE(json(key).dump(-1, ' ', false, json::error_handler_t::replace));
        EXPECT_FALSE(set(key, "1"));
        EXPECT_FALSE(remove(key));
    }
    EXPECT_EQ(load(), json::object());
}

TEST_F(HostileKeys, KeysAreBoundAsDataNeverAsSql) {
    // "raruzu_" by itself is accepted: nothing has to follow the prefix. The key with a NUL needs
    // its length of 10, or the constructor would stop at "raruzu_a" and repeat the key before it.
    const std::vector<std::string> keys = {
        "raruzu_",
        "raruzu_a",
        std::string("raruzu_a\0b", 10),
        "raruzu_a'); DROP TABLE kv; --",
        "raruzu_' OR '1'='1",
        "raruzu_%",
        "raruzu__",
        "raruzu_a\"; DELETE FROM kv WHERE \"1\"=\"1",
        "raruzu_?1",
        "raruzu_:key",
    };
    for (const auto& key : keys) ASSERT_TRUE(set(key, "valor " + key)) << key;
    json expected = json::object();
    for (const auto& key : keys) expected[key] = "valor " + key;
    // ordered_json compares objects in member order, so the texts must come back in the order they
    // were set, not just be present.
    EXPECT_EQ(load(), expected);

    // Removing a key that would match others as a pattern or an expression removes only itself.
    for (const std::string key : {"raruzu_%", "raruzu__", "raruzu_' OR '1'='1", "raruzu_a'); DROP TABLE kv; --"}) {
        // As a LIKE pattern "raruzu_%" would match all the keys, and "raruzu__" would also match
        // "raruzu_a". Comparing the whole store after each removal catches such an extra loss at
        // the key that caused it.
        ASSERT_TRUE(remove(key));
        expected.erase(key);
        EXPECT_EQ(load(), expected) << key;
    }
    // The NUL keeps two keys apart: removing one leaves the other.
    ASSERT_TRUE(remove("raruzu_a"));
    expected.erase("raruzu_a");
    EXPECT_EQ(load(), expected);
    EXPECT_TRUE(expected.contains(std::string("raruzu_a\0b", 10)));
}

}  // namespace
}  // namespace velk
