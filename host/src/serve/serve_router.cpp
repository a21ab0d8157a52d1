/*
 * Decides the answer to one parsed request without touching a socket. handle checks Host, then the
 * path and method, and passes command calls to invoke, which checks the secret before the handler
 * sees the body. The page is sent with the bridge script and its secret injected, so a later
 * command can present that secret.
 */
#include "serve/serve_router.hpp"

#include "lib/asset_table.hpp"
#include "lib/bridge_script.hpp"

#include <algorithm>
#include <cctype>

namespace velk {

namespace {

constexpr const char* k_text = "text/plain; charset=utf-8";

serve_response plain(int status, std::string body) { return {status, k_text, {}, std::move(body)}; }

}  // namespace

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Goes through every character even after a mismatch; diff keeps any bit once set.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string inject_into_head(std::string html, const std::string& script) {
    const std::string tag = "<script>" + script + "</script>";
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto head = lower.find("<head"); head != std::string::npos) {
        if (const auto close = lower.find('>', head); close != std::string::npos) return html.insert(close + 1, tag);
    }
    return tag + html;
}

serve_router::serve_router(command_handler& handler, std::string secret, std::uint16_t port)
    : m_handler(handler),
      m_secret(std::move(secret)),
      m_expected_host("127.0.0.1:" + std::to_string(port)),
      m_index_script(serve_bridge_script(k_serve_invoke_path, k_serve_secret_header, m_secret)) {}

serve_response serve_router::handle(const serve_request& request) {
    // A page of another site that rebinds its own name to 127.0.0.1 still sends its own name as
    // Host; only requests addressed to this exact loopback address are served.
    if (request.host != m_expected_host) return plain(403, "host no permitido");
    if (request.path == k_serve_invoke_path) {
        if (request.method != "POST") return plain(405, "metodo no permitido");
        return invoke(request);
    }
    if (request.method != "GET" && request.method != "HEAD") return plain(405, "metodo no permitido");
    auto found = document_assets().find(request.path);
    if (!found) return plain(404, "no encontrado");
    if (request.path == "/" || request.path == "/index.html") {
        // Holds the secret: never kept by any cache.
        return {200, std::string(found->content_type), {{"Cache-Control", "no-store"}},
                inject_into_head(std::move(found->content), m_index_script)};
    }
    // The asset was found as a value of its own, so its content can be moved out.
    return {200, std::string(found->content_type), {}, std::move(found->content)};
}

serve_response serve_router::invoke(const serve_request& request) {
    // An empty secret is refused first, because two empty strings would compare equal.
    if (request.secret.empty() || !equal_constant_time(request.secret, m_secret)) {
        return plain(403, "secreto de sesion invalido");
    }
    const auto result = m_handler.handle_message(request.body);
    // The status is 200 for a failed command too; the outcome travels in the body.
    return {200, "application/json", {{"Cache-Control", "no-store"}}, command_reply_json(result)};
}

}  // namespace velk
