// The page-side half of the command bridge: the script that defines window.velkHost before the
// document runs. Each host passes its own transport; the promise contract stays the same.
#pragma once

#include <string>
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

}  // namespace velk
