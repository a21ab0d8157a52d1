// The page-side half of the command bridge: the script that defines window.velkHost before the
// document runs. Each host passes its own transport; the promise contract stays the same.
#pragma once

#include "lib/command_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace velk {

// `transport_js` is a JavaScript expression for a function that takes the call as JSON text
// ({"command": ..., "args": ...}) and returns a promise of the decoded result, rejecting with
// the command's error text.
std::string bridge_script(std::string_view transport_js);

// Transport of the application window: a WebKit script message with reply named "velk".
std::string window_bridge_script();

// Transport of serve mode: a POST to `invoke_path` carrying `secret` in the header
// `secret_header`.
std::string serve_bridge_script(std::string_view invoke_path, std::string_view secret_header,
                                std::string_view secret);

// Transport of the WebView2 window: window.chrome.webview messages. A call goes out as
// "<id>:<call JSON>" and its answer comes back as the text of `numbered_reply`. Defined only
// in pages of `origin`.
std::string webview2_bridge_script(std::string_view origin);

// The answer to a call: {"ok":true,"result":<JSON>} or {"ok":false,"error":"text"}, with the
// call's "id" first when it has one.
std::string command_reply_json(const command_result& result, std::optional<std::uint64_t> id = std::nullopt);

// Splits "<id>:<call JSON>" as webview2_bridge_script sends it.
std::optional<std::pair<std::uint64_t, std::string_view>> split_numbered_call(std::string_view message);

}  // namespace velk
