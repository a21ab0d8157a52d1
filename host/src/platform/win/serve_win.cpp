// Serve mode on Windows: a small HTTP/1.1 server over Winsock on 127.0.0.1, one thread, one
// request at a time (as the commands expect), keep-alive connections multiplexed with select().
// Every answer is decided by serve_router; this file only reads and writes HTTP.
#include "serve/serve_mode.hpp"

#include "lib/app_description.hpp"
#include "lib/command_handler.hpp"
#include "lib/platform_folders.hpp"
#include "lib/text_utils.hpp"
#include "platform/win/instance_lock.hpp"
#include "serve/serve_router.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velk {

namespace {

constexpr std::size_t k_max_header_bytes = 64 * 1024;
// A store value may hold inline photos; far beyond any real call, but bounded.
constexpr std::size_t k_max_body_bytes = std::size_t{1} << 30;

std::atomic<bool> g_stop{false};

BOOL WINAPI on_console_event(DWORD) {
    g_stop = true;
    return TRUE;
}

std::string winsock_error(int code) { return os_error_text({code, std::system_category()}); }

// 32 random bytes from the system's generator, as hex.
std::optional<std::string> make_secret() {
    unsigned char bytes[32];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

const char* reason_for(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        default: return "Error";
    }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One request's head, parsed.
struct request_head {
    std::string_view method;
    std::string_view target;
    std::string_view version;
    std::vector<std::pair<std::string_view, std::string_view>> headers;

    std::string_view header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (equal_ignoring_case(n, name)) return v;
        }
        return {};
    }
};

bool parse_head(std::string_view head, request_head& out) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    out.version = line.substr(sp2 + 1);
    if (!out.version.starts_with("HTTP/1.") || out.target.empty() || out.target.front() != '/') return false;
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        if (field.empty()) continue;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        out.headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    return true;
}

struct connection {
    SOCKET socket;
    std::string buffer;
};

class winsock_server {
public:
    winsock_server(std::uint16_t port) : m_port(port) {}
    winsock_server(const winsock_server&) = delete;
    winsock_server& operator=(const winsock_server&) = delete;
    ~winsock_server() {
        for (auto& c : m_connections) closesocket(c.socket);
        if (m_listener != INVALID_SOCKET) closesocket(m_listener);
        if (m_started) WSACleanup();
    }

    std::optional<std::string> listen() {
        WSADATA data;
        if (const int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) return winsock_error(rc);
        m_started = true;
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_listener == INVALID_SOCKET) return winsock_error(WSAGetLastError());
        // No other program may take over the port while it is served.
        BOOL exclusive = TRUE;
        setsockopt(m_listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
            ::listen(m_listener, SOMAXCONN) == SOCKET_ERROR) {
            return winsock_error(WSAGetLastError());
        }
        int size = sizeof address;
        if (getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == SOCKET_ERROR) {
            return winsock_error(WSAGetLastError());
        }
        m_port = ntohs(address.sin_port);
        return std::nullopt;
    }

    std::uint16_t port() const { return m_port; }

    void run(serve_router& router) {
        while (!g_stop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listener, &readable);
            for (const auto& c : m_connections) FD_SET(c.socket, &readable);
            timeval wait{0, 250 * 1000};  // wakes to notice a stop request
            const int n = select(0, &readable, nullptr, nullptr, &wait);
            if (n == SOCKET_ERROR) break;
            if (n == 0) continue;
            if (FD_ISSET(m_listener, &readable) && m_connections.size() < FD_SETSIZE - 1) {
                const SOCKET s = accept(m_listener, nullptr, nullptr);
                if (s != INVALID_SOCKET) m_connections.push_back({s, {}});
            }
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                if (FD_ISSET(it->socket, &readable) && !serve_readable(*it, router)) {
                    closesocket(it->socket);
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

private:
    // Reads what arrived and answers every complete request in the buffer. Answers false when
    // the connection is to be closed.
    bool serve_readable(connection& c, serve_router& router) {
        char chunk[64 * 1024];
        const int got = recv(c.socket, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        c.buffer.append(chunk, static_cast<std::size_t>(got));
        for (;;) {
            const auto head_end = c.buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) {
                if (c.buffer.size() > k_max_header_bytes) return answer_and_close(c, 431);
                return true;
            }
            request_head head;
            if (!parse_head(std::string_view(c.buffer).substr(0, head_end), head)) return answer_and_close(c, 400);
            if (!head.header("Transfer-Encoding").empty()) return answer_and_close(c, 501);
            std::size_t length = 0;
            if (const auto text = head.header("Content-Length"); !text.empty()) {
                for (const char ch : text) {
                    if (ch < '0' || ch > '9' || length > k_max_body_bytes) return answer_and_close(c, 400);
                    length = length * 10 + static_cast<std::size_t>(ch - '0');
                }
                if (length > k_max_body_bytes) return answer_and_close(c, 413);
            }
            const std::size_t total = head_end + 4 + length;
            if (c.buffer.size() < total) return true;  // the body is still arriving

            const std::string_view target = head.target;
            const serve_request request{head.method, target.substr(0, target.find('?')), head.header("Host"),
                                        head.header(k_serve_secret_header),
                                        std::string_view(c.buffer).substr(head_end + 4, length)};
            const bool keep_alive = head.version == "HTTP/1.1" && !equal_ignoring_case(head.header("Connection"), "close");
            const serve_response response = router.handle(request);
            if (!send_response(c.socket, response, head.method != "HEAD", keep_alive) || !keep_alive) return false;
            c.buffer.erase(0, total);
        }
    }

    bool answer_and_close(connection& c, int status) {
        send_response(c.socket, {status, "text/plain; charset=utf-8", {}, reason_for(status)}, true, false);
        return false;
    }

    static bool send_all(SOCKET s, std::string_view data) {
        while (!data.empty()) {
            const int n = send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
            if (n == SOCKET_ERROR) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    static bool send_response(SOCKET s, const serve_response& response, bool with_body, bool keep_alive) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_for(response.status) + "\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += "X-Content-Type-Options: nosniff\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        return send_all(s, head) && (!with_body || send_all(s, response.body));
    }

    std::uint16_t m_port;
    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    std::vector<connection> m_connections;
};

}  // namespace

std::optional<std::string> run_serve_mode(std::uint16_t port) {
    const known_folders folders;
    const auto base = folders.roaming_data_dir();
    if (!base) return std::string("unknown path");
    auto lock = win::instance_lock::acquire(*base / std::string(app::identifier));
    if (auto* err = std::get_if<std::string>(&lock)) return *err;

    auto secret = make_secret();
    if (!secret) return std::string("no se pudo generar el secreto de sesion");
    winsock_server server(port);
    if (auto err = server.listen()) return err;
    command_handler handler(folders, std::string(app::identifier));
    serve_router router(handler, std::move(*secret), server.port());

    SetConsoleCtrlHandler(&on_console_event, TRUE);
    std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run(router);
    return std::nullopt;
}

}  // namespace velk
