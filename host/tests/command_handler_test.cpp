/*
 * Sends commands to the handler by name, either as parsed arguments through dispatch() or as a
 * whole JSON message through handle_message(), and looks at the answer and at the files left on
 * disk. Arguments are checked before a command runs, so a refused call leaves nothing behind. The
 * snapshot tests cover the case where the host itself puts a backup together, from a head sent by
 * the caller, the stored texts and a set of extra ones.
 */
#include "lib/command_handler.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace velk {
namespace {

using json = nlohmann::json;

class CommandHandler : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    test::fixed_folders m_folders{m_tmp.path()};
    // Comes last because it is built from m_folders, which in turn needs the path of m_tmp.
    command_handler m_handler{m_folders, "com.example.test"};
};

struct refusal_case {
    const char* command;
    json args;
    const char* argument;  // the argument the error text must name
};

TEST_F(CommandHandler, AMissingOrNonTextArgumentIsRefusedBeforeTheCommandRuns) {
    // Besides absent arguments the rows cover null, numbers, booleans, arrays, and args that are
    // not an object at all. Positions travel as text: "at" is refused as the number 0 and accepted
    // as "0", after which the missing "insert" is named.
    const std::vector<refusal_case> cases = {
        {"backup_write", {{"contents", "x"}}, "name"},
        {"backup_write", {{"name", "a.json"}}, "contents"},
        {"backup_write", {{"name", "a.json"}, {"contents", 5}}, "contents"},
        {"backup_write", {{"name", nullptr}, {"contents", "x"}}, "name"},
        {"backup_read", json::object(), "name"},
        {"backup_read", {{"name", json::array({"a.json"})}}, "name"},
        {"backup_delete", nullptr, "name"},
        {"backup_delete", "a.json", "name"},
        {"store_set", {{"key", "raruzu_a"}}, "value"},
        {"store_set", {{"key", 1}, {"value", "x"}}, "key"},
        {"store_remove", {{"key", true}}, "key"},
        {"store_splice", {{"key", "raruzu_a"}, {"at", 0}, {"remove", "0"}, {"insert", "x"}}, "at"},
        {"store_splice", {{"key", "raruzu_a"}, {"at", "0"}, {"remove", "0"}}, "insert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const auto r = m_handler.dispatch(c.command, c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.text().find(c.command), std::string::npos) << r.text();
        // The name is searched with its quotes, so the same letters elsewhere in the message do
        // not count.
        EXPECT_NE(r.text().find(std::string("\"") + c.argument + "\""), std::string::npos) << r.text();
    }
    // Nothing ran: no copy and no store file exist.
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "com.example.test" / "copias" / "a.json"));
    // The store file appears only once a store command really runs, so its absence shows that the
    // refusal came first.
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "com.example.test" / "velk.sqlite"));
}

TEST_F(CommandHandler, MessagesCarryTheCallAndAnswerJsonText) {
    auto r = m_handler.handle_message(R"({"command":"backup_write","args":{"name":"a b.json","contents":"hola 👋"}})");
    ASSERT_TRUE(r.ok()) << r.text();
    // A command with nothing to report answers the JSON text null, so the caller can parse every
    // successful answer here alike.
    EXPECT_EQ(r.text(), "null");
    r = m_handler.handle_message(R"({"command":"backup_list","args":{}})");
    EXPECT_EQ(json::parse(r.text()), json::array({"ab.json"}));
    r = m_handler.handle_message(R"({"command":"backup_read","args":{"name":"ab.json"}})");
    EXPECT_EQ(json::parse(r.text()), "hola 👋");
    // Commands without arguments accept the call without an args member.
    r = m_handler.handle_message(R"({"command":"store_load"})");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r.text(), "{}");
}

TEST_F(CommandHandler, BrokenMessagesAndUnknownCommandsAnswerErrors) {
    // In turn: no text, cut-off JSON, an array instead of an object, no command, and a command
    // that is not text.
    for (const char* message : {"", "{", "[]", R"({"args":{}})", R"({"command":7})"}) {
        EXPECT_FALSE(m_handler.handle_message(message).ok()) << message;
    }
    const auto r = m_handler.dispatch("format_disk", json::object());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("format_disk"), std::string::npos);
}

TEST_F(CommandHandler, ASnapshotBuiltByTheHostIsTheDocumentsJsonTextByteForByte) {
    std::string controls;
    // The 32 control characters start with NUL, so a value treated as a C string anywhere on the
    // way would be cut short.
    for (char c = 0; c < 0x20; ++c) controls.push_back(c);
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"raruzu_ventas", "[{\"n\":\"Zapato \\\"rojo\\\" 👠\",\"p\":12.5}]\n" + controls + "\x7f \\ / €\xe2\x80\xa8"},
        {"raruzu_bcv", "36.5"},
        {"raruzu_vacio", ""},
        {"raruzu_cambia", "viejo"},
    };
    for (const auto& [key, value] : stored) {
        ASSERT_TRUE(m_handler.dispatch("store_set", {{"key", key}, {"value", value}}).ok());
    }
    // The head is deliberately unfinished JSON: it stops inside the open "data" object. The host
    // adds the entries and then the two closing braces.
    const std::string head = R"({"app":"raruzu","ver":1,"ts":1733000000000,"data":{)";
    // One key is already stored and one is new. The values are texts, and the tab and quotes in
    // the first have to be escaped again in the snapshot.
    const nlohmann::ordered_json extra = {{"raruzu_cambia", "nuevo\t\"😀\""}, {"raruzu_nueva", "[1]"}};
    const auto r = m_handler.dispatch(
        "backup_snapshot", {{"name", "velk-tienda-1.json"}, {"head", head}, {"extra", extra.dump()}});
    ASSERT_TRUE(r.ok()) << r.text();

    // What the document's JSON.stringify writes: stored keys in their order, extra replacing and
    // then adding. nlohmann escapes exactly as JSON.stringify does for valid UTF-8.
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    for (const auto& [key, value] : stored) data[key] = value;
    data["raruzu_cambia"] = extra["raruzu_cambia"];
    data["raruzu_nueva"] = extra["raruzu_nueva"];
    const nlohmann::ordered_json doc = {{"app", "raruzu"}, {"ver", 1}, {"ts", 1733000000000}, {"data", data}};
    EXPECT_EQ(test::read_file(m_tmp.path() / "com.example.test" / "copias" / "velk-tienda-1.json"), doc.dump());

    // An empty store with nothing extra still gives a whole document.
    test::temp_dir tmp;
    const test::fixed_folders folders{tmp.path()};
    command_handler empty{folders, "com.example.test"};
    ASSERT_TRUE(empty.dispatch("backup_snapshot", {{"name", "c.json"}, {"head", head}, {"extra", "{}"}}).ok());
    // With no entries only the closing braces follow the head, and no stray comma.
    EXPECT_EQ(test::read_file(tmp.path() / "com.example.test" / "copias" / "c.json"), head + "}}");
}

TEST_F(CommandHandler, ASnapshotWithBadExtraTextsOrNameWritesNothing) {
    ASSERT_TRUE(m_handler.dispatch("store_set", {{"key", "raruzu_a"}, {"value", "1"}}).ok());
    // In turn: broken JSON, an array, a value that is not text, a key without the prefix the
    // stored ones have, arrays nested forty deep, and a good extra with a name that cleaning
    // refuses.
    for (const auto& [name, extra] : std::vector<std::pair<std::string, std::string>>{
             {"c.json", "["},
             {"c.json", "[]"},
             {"c.json", R"({"raruzu_a":1})"},
             {"c.json", R"({"otra":"1"})"},
             {"c.json", std::string(40, '[') + std::string(40, ']')},
             {"...", "{}"},
         }) {
        SCOPED_TRACE(extra);
        EXPECT_FALSE(m_handler.dispatch("backup_snapshot", {{"name", name}, {"head", "{"}, {"extra", extra}}).ok());
    }
    // The one store entry would have been enough for a snapshot, so a missing file shows that the
    // extra texts are checked before anything is written under the final name.
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "com.example.test" / "copias" / "c.json"));
}

}  // namespace
}  // namespace velk
