// The WebView2 window's half of the bridge, run in Node with a stand-in for window.chrome.webview
// (the window itself cannot run here): calls go out as "<id>:<call>", answers made by
// command_reply_json come back to the right promise, errors reject with the command's text, and
// pages of any other origin get no bridge.
#include "lib/bridge_script.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace velk {
namespace {

using json = nlohmann::json;

constexpr const char* k_origin = "https://velk.invalid";

// Runs the bridge in a page of `page_origin` whose chrome.webview answers the n-th message with
// replies[n], out of order (the second answer first), and prints what each call settled to.
json run_in_node(const std::string& page_origin, const std::vector<std::string>& replies) {
    test::temp_dir tmp;
    const auto script = tmp.path() / "bridge.js";
    test::write_file(script, R"JS(
const listeners = [];
const sent = [];
const replies = )JS" + json(replies).dump() + R"JS(;
globalThis.window = {
  location: { origin: )JS" + json(page_origin).dump() + R"JS( },
  chrome: { webview: {
    addEventListener: (type, fn) => { if (type === 'message') listeners.push(fn); },
    postMessage: (text) => { sent.push(text); },
  } },
};
)JS" + webview2_bridge_script(k_origin) + R"JS(
(async () => {
  if (!window.velkHost) { console.log(JSON.stringify({ bridge: false })); return; }
  const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e.message }));
  const a = settle(window.velkHost.invoke('store_set', { key: 'raruzu_bcv', value: '36.5' }));
  const b = settle(window.velkHost.invoke('backup_read', { name: '..' }));
  const deliver = (data) => listeners.forEach((fn) => fn({ data }));
  await new Promise((r) => setTimeout(r, 0));  // the calls are posted once the page's task ends
  deliver('no es JSON');
  deliver(JSON.stringify({ id: 99, ok: true, result: 'ajeno' }));
  deliver(replies[1]);
  deliver(replies[0]);
  console.log(JSON.stringify({ bridge: true, sent, a: await a, b: await b }));
})();
)JS");
    const std::string command = "node " + script.string() + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    const auto parsed = json::parse(out, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << "node printed: " << out;
    return parsed.is_discarded() ? json{{"bridge", false}} : parsed;
}

TEST(WebView2Bridge, CallsAreNumberedAndEachAnswerSettlesItsOwnCall) {
    const auto ran = run_in_node(k_origin, {command_reply_json(command_result::success("null"), 1),
                                            command_reply_json(command_result::failure("nombre de copia invalido"), 2)});
    ASSERT_TRUE(ran["bridge"].get<bool>());
    const auto& sent = ran["sent"];
    ASSERT_EQ(sent.size(), 2u);
    const std::string first_text = sent[0].get<std::string>();
    const auto first = split_numbered_call(first_text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 1u);
    EXPECT_EQ(json::parse(first->second),
              (json{{"command", "store_set"}, {"args", {{"key", "raruzu_bcv"}, {"value", "36.5"}}}}));
    EXPECT_EQ(split_numbered_call(sent[1].get<std::string>())->first, 2u);
    EXPECT_EQ(ran["a"], (json{{"value", nullptr}}));
    EXPECT_EQ(ran["b"], (json{{"error", "nombre de copia invalido"}}));
}

TEST(WebView2Bridge, APageOfAnotherOriginGetsNoBridge) {
    EXPECT_FALSE(run_in_node("https://velk.invalid.example.com", {})["bridge"].get<bool>());
    EXPECT_FALSE(run_in_node("https://evil.example", {})["bridge"].get<bool>());
}

TEST(WebView2Bridge, NumberedCallsAreSplitOnlyWhenTheyStartWithAnId) {
    EXPECT_EQ(split_numbered_call("12:{\"command\":\"x\"}"), (std::pair<std::uint64_t, std::string_view>{12, "{\"command\":\"x\"}"}));
    for (const auto* bad : {"", ":{}", "{}", "a:{}", "-1:{}", "1 :{}", "12345678901234567:{}"}) {
        EXPECT_FALSE(split_numbered_call(bad)) << bad;
    }
}

TEST(CommandReply, ResultsAreSplicedAndErrorsEscaped) {
    EXPECT_EQ(command_reply_json(command_result::success("{\"a\":[1,2]}")), R"({"ok":true,"result":{"a":[1,2]}})");
    EXPECT_EQ(command_reply_json(command_result::failure("dijo \"no\"\n"), 7), R"({"id":7,"ok":false,"error":"dijo \"no\"\n"})");
    // An error text that is not UTF-8 (a system message in another code page) still makes valid JSON.
    EXPECT_NO_THROW(json::parse(command_reply_json(command_result::failure("caf\xe9"))));
}

}  // namespace
}  // namespace velk
