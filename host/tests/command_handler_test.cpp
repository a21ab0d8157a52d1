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
    command_handler m_handler{m_folders, "com.example.test"};
};

struct refusal_case {
    const char* command;
    json args;
    const char* argument;  // the argument the error text must name
};

TEST_F(CommandHandler, AMissingOrNonTextArgumentIsRefusedBeforeTheCommandRuns) {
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
        EXPECT_NE(r.text().find(std::string("\"") + c.argument + "\""), std::string::npos) << r.text();
    }
    // Nothing ran: no copy and no store file exist.
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "com.example.test" / "copias" / "a.json"));
    EXPECT_FALSE(std::filesystem::exists(m_tmp.path() / "com.example.test" / "velk.sqlite"));
}

TEST_F(CommandHandler, MessagesCarryTheCallAndAnswerJsonText) {
    auto r = m_handler.handle_message(R"({"command":"backup_write","args":{"name":"a b.json","contents":"hola 👋"}})");
    ASSERT_TRUE(r.ok()) << r.text();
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
    for (const char* message : {"", "{", "[]", R"({"args":{}})", R"({"command":7})"}) {
        EXPECT_FALSE(m_handler.handle_message(message).ok()) << message;
    }
    const auto r = m_handler.dispatch("format_disk", json::object());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("format_disk"), std::string::npos);
}

}  // namespace
}  // namespace velk
