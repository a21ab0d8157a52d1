// Serve mode on Windows: a small HTTP/1.1 server over Winsock on 127.0.0.1. One thread owns the
// sockets (keep-alive connections multiplexed with select()); every answer is the app router's,
// and answers that commands give later on their lanes come back to that thread through a
// loopback wake-up socket. This file only reads and writes HTTP.

// select() watches at most FD_SETSIZE sockets, 64 unless it is set before Winsock's header: room for
// every connection the budget lets in, the listener and the wake-up socket.
#define FD_SETSIZE 128

#include "platform/serve_app.hpp"

#include "lib/app_router.hpp"
#include "lib/connection_budget.hpp"
#include "lib/host_commands.hpp"
#include "lib/text_utils.hpp"
#include "lib/utf8_paths.hpp"
#include "lib/win/win_text.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velk {

namespace {

constexpr std::size_t k_max_header_bytes = 64 * 1024;
static_assert(connection_budget::k_all + 2 <= FD_SETSIZE, "select() must watch every connection let in");

std::atomic<bool> g_stop{false};
// Set once the server has stopped and the store's writes have drained.
HANDLE g_finished = nullptr;
// Windows ends the process a few seconds after a console closes or a session ends; the drain
// gets most of that.
constexpr DWORD k_end_wait_ms = 4500;

void stop_and_wait() {
    g_stop = true;
    if (g_finished) WaitForSingleObject(g_finished, k_end_wait_ms);
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_stop = true;  // the main thread drains and returns
        return TRUE;
    }
    // The console closes, or the session ends: the process ends when this returns, so the
    // server stops and the queued writes reach the store first.
    stop_and_wait();
    return TRUE;
}

// A program without a window of its own gets no word of the session's end but through a
// top-level window: an invisible one, on a thread of its own, that stops the server and waits for
// the drain before Windows may end the process.
LRESULT CALLBACK session_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_QUERYENDSESSION) {
        ShutdownBlockReasonCreate(hwnd, L"VELK está guardando las últimas ventas…");
        return TRUE;
    }
    if (msg == WM_ENDSESSION) {
        if (wparam) stop_and_wait();
        ShutdownBlockReasonDestroy(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

class session_watch {
public:
    session_watch() {
        m_thread = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &session_window_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VELK-sesion";
            RegisterClassW(&wc);
            const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"VELK", WS_POPUP, 0, 0, 0, 0, nullptr,
                                              nullptr, wc.hInstance, nullptr);
            m_thread_id = GetCurrentThreadId();
            m_ready.set_value();
            if (!hwnd) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            DestroyWindow(hwnd);
        });
        m_ready.get_future().wait();
    }
    ~session_watch() {
        PostThreadMessageW(m_thread_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    session_watch(const session_watch&) = delete;
    session_watch& operator=(const session_watch&) = delete;

private:
    std::thread m_thread;
    std::promise<void> m_ready;
    DWORD m_thread_id = 0;
};

std::string winsock_error(int code) { return os_error_text({code, std::system_category()}); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The request line and headers; false when they are not HTTP/1.x.
bool parse_head(std::string_view head, http_request& out, std::string& version) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    version = line.substr(sp2 + 1);
    if (!version.starts_with("HTTP/1.") || target.empty() || target.front() != '/') return false;
    out.method = line.substr(0, sp1);
    const auto q = target.find('?');
    out.path = target.substr(0, q);
    if (q != std::string_view::npos) out.query = target.substr(q + 1);
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        if (field.empty()) continue;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        out.add_header(field.substr(0, colon), trim(field.substr(colon + 1)));
    }
    return true;
}


struct connection {
    std::uint64_t id;
    SOCKET socket;
    std::string buffer;
    bool waiting = false;  // a request is with the router: nothing more is read meanwhile
    bool head = false;
    bool keep_alive = true;
    // The head in the buffer has been let through by the router; its body is this long.
    bool head_checked = false;
    std::size_t body_length = 0;
    // Bytes arrived while waiting for the answer: the connection is not watched again until then.
    bool peeked = false;
    // A head of it showed this run's session: the browser's, not a stranger's.
    bool proven = false;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    // What to tell the router if the browser drops the request before its answer.
    app_router::gone_fn gone;
};

struct finished {
    std::uint64_t id;
    http_response response;
};

class winsock_server {
public:
    explicit winsock_server(std::uint16_t port) : m_port(port) {}
    winsock_server(const winsock_server&) = delete;
    winsock_server& operator=(const winsock_server&) = delete;
    ~winsock_server() {
        for (auto& c : m_connections) closesocket(c.socket);
        for (const SOCKET s : {m_listener, m_wake_in, m_wake_out}) {
            if (s != INVALID_SOCKET) closesocket(s);
        }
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
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);

        // The wake-up pair: a datagram to m_wake_in ends the wait in select().
        m_wake_in = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        m_wake_out = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in wake{};
        wake.sin_family = AF_INET;
        wake.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int wake_size = sizeof wake;
        if (m_wake_in == INVALID_SOCKET || m_wake_out == INVALID_SOCKET ||
            bind(m_wake_in, reinterpret_cast<sockaddr*>(&wake), sizeof wake) == SOCKET_ERROR ||
            getsockname(m_wake_in, reinterpret_cast<sockaddr*>(&wake), &wake_size) == SOCKET_ERROR ||
            connect(m_wake_out, reinterpret_cast<sockaddr*>(&wake), sizeof wake) == SOCKET_ERROR) {
            return winsock_error(WSAGetLastError());
        }
        return std::nullopt;
    }

    std::uint16_t port() const { return m_port; }

    void run(app_router& router) {
        while (!g_stop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listener, &readable);
            FD_SET(m_wake_in, &readable);
            for (const auto& c : m_connections) {
                if (!c.waiting || !c.peeked) FD_SET(c.socket, &readable);
            }
            timeval wait{0, 250 * 1000};  // wakes to notice a stop request
            const int n = select(0, &readable, nullptr, nullptr, &wait);
            if (n == SOCKET_ERROR) break;
            if (FD_ISSET(m_wake_in, &readable)) {
                char drain[64];
                recv(m_wake_in, drain, sizeof drain, 0);
            }
            send_finished(router);
            close_stalled();
            if (n == 0) continue;
            if (FD_ISSET(m_listener, &readable)) {
                const SOCKET s = accept(m_listener, nullptr, nullptr);
                if (s != INVALID_SOCKET) admit(s);
            }
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                bool keep = true;
                if (FD_ISSET(it->socket, &readable)) keep = it->waiting ? still_there(*it) : read_request(*it, router);
                if (!keep) {
                    closesocket(it->socket);
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

private:
    // A newcomer comes in within the budget: the oldest stranger makes room for it, or, with no
    // stranger that may go, it is closed at once. Each is known by the id it gets here.
    void admit(SOCKET s) {
        std::vector<connection_budget::open_connection> open;
        open.reserve(m_connections.size());
        for (const auto& c : m_connections) {
            u_long unread = 0;
            if (!c.proven && !c.waiting) ioctlsocket(c.socket, FIONREAD, &unread);
            open.push_back({c.proven, c.waiting, unread > 0});
        }
        const auto admission = connection_budget::admit_newcomer(open);
        if (!admission.admit) {
            closesocket(s);
            return;
        }
        // Each small answer leaves at once, never held for the browser's delayed acknowledgement.
        const BOOL no_delay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
        if (admission.close_first) {
            const auto it = m_connections.begin() + static_cast<std::ptrdiff_t>(*admission.close_first);
            closesocket(it->socket);
            m_connections.erase(it);
        }
        m_connections.push_back({++m_last_id, s, {}});
    }

    // Reads what arrived; once a whole request is there, hands it to the router. Answers false
    // when the connection is to be closed.
    bool read_request(connection& c, app_router& router) {
        char chunk[64 * 1024];
        const int got = recv(c.socket, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        c.buffer.append(chunk, static_cast<std::size_t>(got));
        if (c.head_checked) c.since = std::chrono::steady_clock::now();  // the body moves on
        return dispatch(c, router);
    }

    // A connection waiting for its answer that becomes readable: the browser dropped the
    // request (it let go of the page), or sent more, which waits for the answer.
    bool still_there(connection& c) {
        char byte = 0;
        if (recv(c.socket, &byte, 1, MSG_PEEK) > 0) {
            c.peeked = true;
            return true;
        }
        if (auto gone = std::move(c.gone)) gone();
        return false;
    }

    // Closes what has stalled or idled too long.
    void close_stalled() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            const bool stalled = !it->waiting && it->head_checked && now - it->since > connection_budget::k_body_stall;
            const bool idle = !it->waiting && !it->head_checked && now - it->since > connection_budget::head_wait(it->proven);
            if (stalled || idle) {
                closesocket(it->socket);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool dispatch(connection& c, app_router& router) {
        const auto head_end = c.buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            return c.buffer.size() <= k_max_header_bytes || answer_and_close(c, 431);
        }
        http_request request;
        std::string version;
        if (!parse_head(std::string_view(c.buffer).substr(0, head_end), request, version)) return answer_and_close(c, 400);
        if (!c.head_checked) {
            // Nothing of the body is kept before the router has seen the head.
            std::optional<std::size_t> length;
            if (request.header("transfer-encoding").empty()) {
                length = 0;
                for (const char ch : request.header("content-length")) {
                    if (ch < '0' || ch > '9' || *length > k_bulk_body_bytes) return answer_and_close(c, 400);
                    *length = *length * 10 + static_cast<std::size_t>(ch - '0');
                }
            }
            auto checked = router.check_head(request, length);
            if (checked.session) c.proven = true;
            if (checked.refusal) {
                checked.refusal->headers.emplace_back("X-Content-Type-Options", "nosniff");
                return answer_and_close(c, *checked.refusal);
            }
            c.head_checked = true;
            c.body_length = *length;
            c.since = std::chrono::steady_clock::now();
            c.buffer.reserve(head_end + 4 + c.body_length);
        }
        if (c.buffer.size() < head_end + 4 + c.body_length) return true;  // the body is still arriving

        // The body is taken out of the buffer without a copy; what follows it stays.
        std::string rest = c.buffer.substr(head_end + 4 + c.body_length);
        c.buffer.resize(head_end + 4 + c.body_length);
        c.buffer.erase(0, head_end + 4);
        request.body = std::move(c.buffer);
        c.buffer = std::move(rest);
        c.head_checked = false;
        c.head = request.method == "HEAD";
        c.keep_alive = version == "HTTP/1.1" && lower(request.header("connection")) != "close";
        c.waiting = true;
        c.peeked = false;
        c.gone = router.handle(std::move(request), [this, id = c.id](http_response response) {
            {
                std::lock_guard lock(m_mutex);
                m_finished.push_back({id, std::move(response)});
            }
            send(m_wake_out, "w", 1, 0);
        });
        return true;
    }

    // Writes the answers the router gave since the last turn, on the connections they belong to.
    void send_finished(app_router& router) {
        std::deque<finished> done;
        {
            std::lock_guard lock(m_mutex);
            done.swap(m_finished);
        }
        for (auto& f : done) {
            const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                         [&](const connection& c) { return c.id == f.id; });
            if (it == m_connections.end()) continue;  // the browser went away meanwhile
            f.response.take_file_body();
            it->gone = nullptr;
            bool keep = send_response(it->socket, f.response, !it->head, it->keep_alive) && it->keep_alive;
            if (keep) {
                it->waiting = false;
                it->since = std::chrono::steady_clock::now();
                // A request that arrived whole behind this one is taken at once.
                if (it->buffer.find("\r\n\r\n") != std::string::npos) keep = dispatch(*it, router);
            }
            if (!keep) {
                closesocket(it->socket);
                m_connections.erase(it);
            }
        }
    }

    bool answer_and_close(connection& c, int status) {
        http_response r;
        r.status = status;
        r.content_type = "text/plain; charset=utf-8";
        r.body = std::string(reason_phrase(status));
        add_common_headers(r);
        return answer_and_close(c, r);
    }
    bool answer_and_close(connection& c, const http_response& r) {
        send_response(c.socket, r, true, false);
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

    static bool send_response(SOCKET s, const http_response& response, bool with_body, bool keep_alive) {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
        if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        return send_all(s, head) && (!with_body || send_all(s, response.body));
    }

    std::uint16_t m_port;
    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_wake_in = INVALID_SOCKET;
    SOCKET m_wake_out = INVALID_SOCKET;
    std::uint64_t m_last_id = 0;
    std::vector<connection> m_connections;
    std::mutex m_mutex;
    std::deque<finished> m_finished;
};

}  // namespace

std::optional<std::string> run_serve_mode(const serve_options& options, const data_layout& layout, instance_lock& lock) {
    winsock_server server(options.port);
    if (auto err = server.listen()) return err;
    g_stop = false;
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::optional<std::string> failure;
    {
        host_commands commands(layout, {.window = false, .brief_here = true});
        auto router = app_router::make(commands, document_assets(), {.serve = true});
        if (!router) return std::string("no se pudo generar el secreto de sesion");
        router->set_port(server.port());
        // A later start is told this program serves, with a one-time address of its own.
        lock.listen([r = &*router](std::string_view) { return serving_reply(r->fresh_entry_address()); });

        session_watch session;
        SetConsoleCtrlHandler(&on_console_event, TRUE);
        std::printf("%s\n", router->entry_address().c_str());
        std::fflush(stdout);
        if (options.open_in_browser) {
            AllowSetForegroundWindow(ASFW_ANY);
            ShellExecuteW(nullptr, L"open", win::widen(router->entry_address()).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        }
        server.run(*router);
        lock.listen(nullptr);
        // Writes already queued still reach the store before the process ends.
        commands.drain();
    }
    SetEvent(g_finished);
    return failure;
}

}  // namespace velk
