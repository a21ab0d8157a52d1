// Serve mode's answers, apart from any HTTP library: what a request gets, decided from its
// method, path, Host header, secret header and body. Each system's transport (libsoup, Winsock)
// only parses and writes HTTP around it.
#pragma once

#include "lib/command_handler.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

inline constexpr std::string_view k_serve_invoke_path = "/__velk/invoke";
inline constexpr std::string_view k_serve_secret_header = "X-Velk-Secret";

struct serve_request {
    std::string_view method;
    std::string_view path;    // without the query
    std::string_view host;    // the Host header, empty when absent
    std::string_view secret;  // the secret header, empty when absent
    std::string_view body;
};

struct serve_response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class serve_router {
public:
    // `secret` is made anew at each start; `port` is the one actually listened on.
    serve_router(command_handler& handler, std::string secret, std::uint16_t port);

    serve_response handle(const serve_request& request);

private:
    serve_response invoke(const serve_request& request);

    command_handler& m_handler;
    std::string m_secret;
    std::string m_expected_host;
    std::string m_index_script;
};

// Whether two secrets are equal, in a time that does not tell how much of them matched.
bool equal_constant_time(std::string_view a, std::string_view b);

// The entry document with `script` first thing in its head, so it runs before any other.
std::string inject_into_head(std::string html, const std::string& script);

}  // namespace velk
