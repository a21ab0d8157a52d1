#include "serve/serve_mode.hpp"

#include "lib/app_description.hpp"
#include "lib/asset_table.hpp"
#include "lib/bridge_script.hpp"
#include "lib/command_handler.hpp"
#include "lib/platform_folders.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace velk {

namespace {

// This path and the header name below go into the bridge script and are also what the handlers
// check, so both sides must use these same constants.
constexpr std::string_view k_invoke_path = "/__velk/invoke";
constexpr std::string_view k_secret_header = "X-Velk-Secret";

// 32 random bytes from the kernel, as hex. Made anew at each start and given only to the
// served page, so no other page or process on the machine can call the commands.
std::optional<std::string> make_secret() {
    // Gives 64 hex digits; a byte 0xAF becomes "af".
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what it already has. On a real error errno is left for run_serve_mode to
        // describe.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR and the loop has no early exit: "abcd" against "abxd" sets
    // bits at the third character, and they stay set through the fourth. Only a difference in
    // length returns early, and the length is fixed and no secret.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The entry document with the bridge injected first thing in its head, so it exists before
// any of the document's scripts run.
std::string inject_into_head(std::string html, const std::string& script) {
    const std::string tag = "<script>" + script + "</script>";
    // The search runs on a lowercase copy so that <HEAD> matches too. ASCII lowering keeps the
    // length, so positions hold in the original: in "<HTML><HEAD>" the tag closes at 11 and the
    // script goes in at 12.
    std::string lower = html;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    auto head = lower.find("<head");
    if (head != std::string::npos) {
        const auto close = lower.find('>', head);
        if (close != std::string::npos) return html.insert(close + 1, tag);
    }
    // With no head tag the script goes before the whole document, which still puts it ahead of the
    // other scripts.
    return tag + html;
}

class serve_app {
public:
    serve_app(std::uint16_t port, std::string secret)
        : m_secret(std::move(secret)), m_handler(m_folders, std::string(app::identifier)), m_port(port) {}
    // The server keeps `this` as its callback data, so the object must stay where it is.
    serve_app(const serve_app&) = delete;
    serve_app& operator=(const serve_app&) = delete;

    ~serve_app() {
        // run may have failed before the loop was made, so each pointer is checked on its own.
        if (m_server) {
            soup_server_disconnect(m_server);
            g_object_unref(m_server);
        }
        if (m_loop) g_main_loop_unref(m_loop);
    }

    std::optional<std::string> run() {
        m_server = soup_server_new("server-header", "", nullptr);
        soup_server_add_handler(m_server, nullptr, &serve_app::on_request, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(m_server, m_port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
        GSList* uris = soup_server_get_uris(m_server);
        if (uris) m_port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        m_expected_host = "127.0.0.1:" + std::to_string(m_port);
        m_index_script = serve_bridge_script(k_invoke_path, k_secret_header, m_secret);

        m_loop = g_main_loop_new(nullptr, FALSE);
        // GLib calls the handler from the main loop and not in signal context, which is why it may
        // quit the loop directly.
        const guint sigint = g_unix_signal_add(SIGINT, &serve_app::on_stop_signal, m_loop);
        const guint sigterm = g_unix_signal_add(SIGTERM, &serve_app::on_stop_signal, m_loop);
        std::printf("http://%s/\n", m_expected_host.c_str());
        // Output to a pipe is buffered, so without the flush a program waiting for the address
        // would not see it while the server runs.
        std::fflush(stdout);
        g_main_loop_run(m_loop);
        g_source_remove(sigint);
        g_source_remove(sigterm);
        return std::nullopt;
    }

private:
    static gboolean on_stop_signal(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        // Keeps the source alive, because run removes both sources itself after the loop and the
        // ids must still be valid then.
        return G_SOURCE_CONTINUE;
    }

    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                           gpointer self) {
        static_cast<serve_app*>(self)->handle(msg, path ? path : "");
    }

    static void answer(SoupServerMessage* msg, guint status, std::string_view type, std::string_view body) {
        auto* headers = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        soup_server_message_set_status(msg, status, nullptr);
        // The body is copied because callers pass temporaries and locals, such as the injected
        // page, that are gone once they return.
        soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
    }

    void handle(SoupServerMessage* msg, std::string_view path) {
        auto* request_headers = soup_server_message_get_request_headers(msg);
        // A page of another site that rebinds its own name to 127.0.0.1 still sends its own
        // name as Host; only requests addressed to this exact loopback address are served.
        const char* host = soup_message_headers_get_one(request_headers, "Host");
        // The whole value must match, port included, so "localhost:8765" is refused as well.
        if (!host || m_expected_host != host) {
            answer(msg, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "host no permitido");
            return;
        }
        const std::string_view method = soup_server_message_get_method(msg);
        // Tested before the GET and HEAD rule below, since commands arrive by POST.
        if (path == k_invoke_path) {
            if (method != "POST") {
                answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "metodo no permitido");
                return;
            }
            handle_invoke(msg, request_headers);
            return;
        }
        if (method != "GET" && method != "HEAD") {
            answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "metodo no permitido");
            return;
        }
        auto found = document_assets().find(path);
        if (!found) {
            answer(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "no encontrado");
            return;
        }
        if (path == "/" || path == "/index.html") {
            // Holds the secret: never kept by any cache.
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
            // Only content is moved from; content_type is a separate member and stays usable
            // whatever the order of the arguments.
            answer(msg, SOUP_STATUS_OK, found->content_type, inject_into_head(std::move(found->content), m_index_script));
            return;
        }
        answer(msg, SOUP_STATUS_OK, found->content_type, found->content);
    }

    void handle_invoke(SoupServerMessage* msg, SoupMessageHeaders* request_headers) {
        const char* secret = soup_message_headers_get_one(request_headers, std::string(k_secret_header).c_str());
        if (!secret || !equal_constant_time(secret, m_secret)) {
            answer(msg, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8", "secreto de sesion invalido");
            return;
        }
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        // The view points into the flattened body, so the bytes are released only after the
        // command has been handled. An empty body may give a null pointer, replaced here by an
        // empty string.
        const auto result = m_handler.handle_message(std::string_view(data ? data : "", size));
        g_bytes_unref(body);
        std::string reply;
        if (result.ok()) {
            // The result text is pasted in as it stands, so it must already be JSON: [1,2] gives
            // {"ok":true,"result":[1,2]}. Error text is plain and is escaped by the library below.
            reply = R"({"ok":true,"result":)" + result.text() + "}";
        } else {
            reply = nlohmann::json{{"ok", false}, {"error", result.text()}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
        // A failed command also answers 200; the page tells the two apart by "ok".
        answer(msg, SOUP_STATUS_OK, "application/json", reply);
    }

    // Declared before m_handler, which is constructed from it; members are initialised in this
    // order.
    xdg_folders m_folders;
    std::string m_secret;
    command_handler m_handler;
    // The requested port until run stores the one actually in use.
    std::uint16_t m_port;
    std::string m_expected_host;
    std::string m_index_script;
    SoupServer* m_server = nullptr;
    GMainLoop* m_loop = nullptr;
};

}  // namespace

std::optional<std::string> run_serve_mode(std::uint16_t port) {
    auto secret = make_secret();
    if (!secret) return std::string("no se pudo generar el secreto de sesion: ") + std::strerror(errno);
    serve_app app(port, std::move(*secret));
    return app.run();
}

}  // namespace velk
