#include "platform/serve_app.hpp"

#include "lib/app_router.hpp"
#include "lib/connection_budget.hpp"
#include "lib/host_commands.hpp"
#include "platform/gtk/main_thread.hpp"

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

namespace {

constexpr gint64 microseconds(std::chrono::milliseconds ms) { return static_cast<gint64>(ms.count()) * 1000; }

// The head of a request, as the router checks it before any of the body is read.
http_request request_head(SoupServerMessage* msg, const char* path) {
    http_request r;
    r.method = soup_server_message_get_method(msg);
    r.path = path ? path : "";
    if (GUri* uri = soup_server_message_get_uri(msg); const char* query = g_uri_get_query(uri)) r.query = query;
    soup_message_headers_foreach(soup_server_message_get_request_headers(msg), [](const char* name, const char* value, gpointer out) {
        static_cast<http_request*>(out)->add_header(name, value);
    }, &r);
    return r;
}

// The length of body the head declares: 0 without one, nothing when it is not known beforehand.
std::optional<std::size_t> declared_length(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    switch (soup_message_headers_get_encoding(headers)) {
        case SOUP_ENCODING_NONE: return 0;
        case SOUP_ENCODING_CONTENT_LENGTH: return static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
        default: return std::nullopt;
    }
}

// The whole answer as bytes, for a connection taken away from libsoup to be refused on.
std::string refusal_bytes(const http_response& r) {
    const auto head = head_of(r);
    return "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n" + head.header_block +
           "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
}

void answer(SoupServerMessage* msg, http_response response) {
    auto* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    if (response.file) {
        // A prepared export: mapped, sent, and removed at once (the mapping keeps it readable).
        GMappedFile* mapped = g_mapped_file_new(response.file->c_str(), FALSE, nullptr);
        std::error_code ec;
        std::filesystem::remove(*response.file, ec);
        soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
        if (mapped) {
            GBytes* bytes = g_mapped_file_get_bytes(mapped);
            soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
            g_bytes_unref(bytes);
            g_mapped_file_unref(mapped);
        }
        return;
    }
    if (!response.content_type.empty()) soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
    GBytes* bytes = bytes_taking(std::move(response.body));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

// What is kept with a message between its head and its answer: its body, gathered once as it
// arrives (libsoup keeps none of it), and what to call if the browser drops it unanswered.
struct message_state {
    std::string body;
    app_router::gone_fn gone;
};
constexpr const char* k_state_key = "velk-estado";

message_state& state_of(SoupServerMessage* msg) {
    auto* s = static_cast<message_state*>(g_object_get_data(G_OBJECT(msg), k_state_key));
    if (!s) {
        s = new message_state;
        g_object_set_data_full(G_OBJECT(msg), k_state_key, s, [](gpointer p) { delete static_cast<message_state*>(p); });
    }
    return *s;
}

// One accepted connection, as this file watches it.
struct watched {
    GSocketConnection* connection;  // a reference of our own
    GSocket* socket;
    // The remote address handed to libsoup with it (a reference of our own): every message of the
    // connection names that very object, so a message is matched to its connection by identity.
    // Never by the address's value: another program can connect from another loopback address
    // with the same port, and must never be answered on the browser's connection.
    GSocketAddress* remote;
    // Waiting for a request's head (libsoup starts the next request as soon as it answers one),
    // reading its body, or waiting for the router's answer.
    enum class stage { head, body, answering } at = stage::head;
    gint64 since = g_get_monotonic_time();
    SoupServerMessage* answering = nullptr;  // the message waiting for its answer (a reference)
    // A head of it showed this run's session: the browser's, not a stranger's.
    bool proven = false;
};

class serve_app {
public:
    serve_app(const serve_options& options, host_commands& commands, app_router& router)
        : m_commands(commands), m_router(router), m_port(options.port), m_open_in_browser(options.open_in_browser) {}
    serve_app(const serve_app&) = delete;
    serve_app& operator=(const serve_app&) = delete;

    ~serve_app() {
        if (m_sweep) g_source_remove(m_sweep);
        if (m_service) {
            g_socket_service_stop(m_service);
            g_socket_listener_close(G_SOCKET_LISTENER(m_service));
            g_object_unref(m_service);
        }
        for (auto& w : m_watched) forget(w);
        if (m_server) {
            soup_server_disconnect(m_server);
            g_object_unref(m_server);
        }
        if (m_loop) g_main_loop_unref(m_loop);
    }

    std::optional<std::string> run(instance_lock& lock) {
        m_server = soup_server_new("server-header", "", nullptr);
        soup_server_add_early_handler(m_server, nullptr, &serve_app::on_head, this, nullptr);
        soup_server_add_handler(m_server, nullptr, &serve_app::on_request, this, nullptr);
        g_signal_connect(m_server, "request-started", G_CALLBACK(&serve_app::on_started), this);
        g_signal_connect(m_server, "request-read", G_CALLBACK(&serve_app::on_read), this);
        g_signal_connect(m_server, "request-finished", G_CALLBACK(&serve_app::on_finished), this);
        g_signal_connect(m_server, "request-aborted", G_CALLBACK(&serve_app::on_finished), this);
        if (auto err = listen()) return err;
        if (auto err = keep_connections_open()) return err;
        m_router.set_port(m_port);
        // A later start is told this program serves, with a one-time address of its own.
        lock.listen([this](std::string_view) { return serving_reply(m_router.fresh_entry_address()); });

        m_loop = g_main_loop_new(nullptr, FALSE);
        m_sweep = g_timeout_add(500, &serve_app::on_sweep, this);
        const guint sigint = g_unix_signal_add(SIGINT, &serve_app::on_stop_signal, m_loop);
        const guint sigterm = g_unix_signal_add(SIGTERM, &serve_app::on_stop_signal, m_loop);
        std::printf("%s\n", m_router.entry_address().c_str());
        std::fflush(stdout);
        if (m_open_in_browser) g_app_info_launch_default_for_uri(m_router.entry_address().c_str(), nullptr, nullptr);
        g_main_loop_run(m_loop);
        g_source_remove(sigint);
        g_source_remove(sigterm);
        // Writes already queued still reach the store before the process ends.
        m_commands.drain();
        return std::nullopt;
    }

private:
    // Connections are accepted here, not by libsoup, so that their number is bounded and a
    // stalled or idle one can be closed.
    std::optional<std::string> listen() {
        m_service = g_socket_service_new();
        // A burst of connections waits in the system's queue until it is accepted (and the surplus
        // closed): with the default queue of ten the rest would hang half-open, never told.
        g_socket_listener_set_backlog(G_SOCKET_LISTENER(m_service), 512);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* wanted = g_inet_socket_address_new(loopback, m_port);
        g_object_unref(loopback);
        GSocketAddress* effective = nullptr;
        GError* error = nullptr;
        const gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), wanted, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
        g_object_unref(wanted);
        if (!ok) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
        m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        g_signal_connect(m_service, "incoming", G_CALLBACK(&serve_app::on_incoming), this);
        g_socket_service_start(m_service);
        return std::nullopt;
    }

    // libsoup keeps a connection open for the browser's next request only while it has a listener
    // of its own; connections are accepted above, so it is given one that nothing can reach: a
    // local socket whose name is removed as soon as it listens. Without it every request would
    // cost a new connection, and closed ones would count against the limit until the next sweep.
    std::optional<std::string> keep_connections_open() {
        GError* error = nullptr;
        gchar* dir = g_dir_make_tmp("velk-XXXXXX", &error);
        GSocket* socket = dir ? g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error) : nullptr;
        bool ok = socket != nullptr;
        if (ok) {
            gchar* path = g_build_filename(dir, "s", nullptr);
            GSocketAddress* address = g_unix_socket_address_new(path);
            ok = g_socket_bind(socket, address, FALSE, &error) && g_socket_listen(socket, &error);
            g_object_unref(address);
            g_unlink(path);
            g_free(path);
        }
        if (dir) {
            g_rmdir(dir);
            g_free(dir);
        }
        ok = ok && soup_server_listen_socket(m_server, socket, static_cast<SoupServerListenOptions>(0), &error);
        if (socket) g_object_unref(socket);
        if (ok) return std::nullopt;
        std::string text = error ? error->message : "no se pudo preparar el servidor";
        if (error) g_error_free(error);
        return text;
    }

    // Forgets the connections that libsoup or the browser has closed.
    void forget_closed() {
        std::erase_if(m_watched, [](watched& w) {
            if (!g_io_stream_is_closed(G_IO_STREAM(w.connection)) && !g_socket_is_closed(w.socket)) return false;
            forget(w);
            return true;
        });
    }

    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
        auto& app = *static_cast<serve_app*>(self);
        // Only connections still open count against the budget.
        app.forget_closed();
        std::vector<connection_budget::open_connection> open;
        open.reserve(app.m_watched.size());
        for (const auto& w : app.m_watched) {
            const bool answering = w.at == watched::stage::answering;
            open.push_back({w.proven, answering, !w.proven && !answering && g_socket_get_available_bytes(w.socket) > 0});
        }
        const auto admission = connection_budget::admit_newcomer(open);
        if (!admission.admit) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return TRUE;
        }
        if (admission.close_first) app.drop(app.m_watched.begin() + static_cast<std::ptrdiff_t>(*admission.close_first));
        // Each small answer leaves at once: libsoup writes an answer's head and body apart, and
        // without this the body waits for the browser's delayed acknowledgement (some 40 ms).
        g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
        GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
        // Watched before libsoup has it: it may read a request that is already there (and call
        // the handlers) before it returns.
        app.m_watched.push_back({G_SOCKET_CONNECTION(g_object_ref(connection)), g_socket_connection_get_socket(connection),
                                 remote ? G_SOCKET_ADDRESS(g_object_ref(remote)) : nullptr});
        if (!remote || !soup_server_accept_iostream(app.m_server, G_IO_STREAM(connection), local, remote, nullptr)) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            const auto it = std::find_if(app.m_watched.begin(), app.m_watched.end(),
                                         [&](const watched& w) { return w.connection == connection; });
            if (it != app.m_watched.end()) {
                forget(*it);
                app.m_watched.erase(it);
            }
        }
        if (local) g_object_unref(local);
        if (remote) g_object_unref(remote);
        return TRUE;
    }

    // Ends a connection at once and stops counting it: libsoup finds it ended and lets go of it.
    void drop(std::vector<watched>::iterator it) {
        g_socket_shutdown(it->socket, TRUE, TRUE, nullptr);
        forget(*it);
        m_watched.erase(it);
    }

    watched* find(SoupServerMessage* msg) {
        GSocketAddress* remote = soup_server_message_get_remote_address(msg);
        if (!remote) return nullptr;
        for (auto& w : m_watched) {
            if (w.remote == remote) return &w;
        }
        return nullptr;
    }

    static void forget(watched& w) {
        if (w.answering) g_object_unref(w.answering);
        if (w.remote) g_object_unref(w.remote);
        g_object_unref(w.connection);
    }

    void mark(SoupServerMessage* msg, watched::stage stage) {
        if (watched* w = find(msg)) {
            w->at = stage;
            w->since = g_get_monotonic_time();
            if (w->answering) g_object_unref(w->answering);
            w->answering = stage == watched::stage::answering ? SOUP_SERVER_MESSAGE(g_object_ref(msg)) : nullptr;
        }
    }

    static void on_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
        static_cast<serve_app*>(self)->mark(msg, watched::stage::head);
    }
    static void on_read(SoupServer*, SoupServerMessage* msg, gpointer self) {
        static_cast<serve_app*>(self)->mark(msg, watched::stage::answering);
    }
    static void on_finished(SoupServer*, SoupServerMessage* msg, gpointer self) {
        static_cast<serve_app*>(self)->mark(msg, watched::stage::head);
    }

    // Each part of a body that arrives is kept once, and counts as the request moving on.
    static void on_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer self) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        state_of(msg).body.append(data, size);
        if (watched* w = static_cast<serve_app*>(self)->find(msg)) w->since = g_get_monotonic_time();
    }

    // The head is in, the body not yet read: the router says whether any of it will be.
    static void on_head(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        auto& app = *static_cast<serve_app*>(self);
        auto checked = app.m_router.check_head(request_head(msg, path), declared_length(msg));
        if (checked.session) {
            if (watched* w = app.find(msg)) w->proven = true;
        }
        if (checked.refusal) {
            checked.refusal->headers.emplace_back("X-Content-Type-Options", "nosniff");
            app.refuse(msg, *checked.refusal);
            return;
        }
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        soup_message_body_set_accumulate(body, FALSE);
        if (const auto length = declared_length(msg); length && *length > 0) {
            state_of(msg).body.reserve(*length);
            g_signal_connect(msg, "got-chunk", G_CALLBACK(&serve_app::on_chunk), self);
            app.mark(msg, watched::stage::body);
        }
    }

    // Answers on a connection taken away from libsoup, so nothing more of the request is read,
    // and closes it.
    void refuse(SoupServerMessage* msg, const http_response& response) {
        watched* w = find(msg);
        GIOStream* stolen = soup_server_message_steal_connection(msg);  // `msg` may be gone after this
        if (w) {
            const auto bytes = refusal_bytes(response);
            // A few hundred bytes: the socket's buffer takes them without waiting.
            g_socket_send(w->socket, bytes.data(), bytes.size(), nullptr, nullptr);
            g_socket_shutdown(w->socket, FALSE, TRUE, nullptr);
            g_io_stream_close(G_IO_STREAM(w->connection), nullptr, nullptr);
        }
        if (stolen) {
            g_io_stream_close(stolen, nullptr, nullptr);
            g_object_unref(stolen);
        }
    }

    static gboolean on_stop_signal(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
    }

    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        auto& app = *static_cast<serve_app*>(self);
        auto request = request_head(msg, path);
        request.body = std::move(state_of(msg).body);
        // Held until answered: commands answer later, from their lane.
        g_object_ref(msg);
        soup_server_message_pause(msg);
        auto gone = app.m_router.handle(std::move(request), [msg](http_response response) {
            on_main_thread([msg, response = std::move(response)]() mutable {
                // Answered: the browser dropping it from now on says nothing about the page.
                state_of(msg).gone = nullptr;
                answer(msg, std::move(response));
                soup_server_message_unpause(msg);
                g_object_unref(msg);
            });
        });
        // The answer is always queued on this loop, so it cannot have come already.
        state_of(msg).gone = std::move(gone);
    }

    // Twice a second: closes what has stalled or idled too long and forgets what libsoup has
    // closed; a connection whose request waits for its answer is watched for the browser
    // dropping it (a page it let go of).
    static gboolean on_sweep(gpointer self) {
        auto& app = *static_cast<serve_app*>(self);
        const gint64 now = g_get_monotonic_time();
        app.forget_closed();
        for (auto& w : app.m_watched) {
            // Bytes not yet taken by libsoup are a request on its way, not an idle connection.
            const bool waiting_bytes = g_socket_condition_check(w.socket, G_IO_IN) & G_IO_IN;
            const bool stalled = w.at == watched::stage::body && now - w.since > microseconds(connection_budget::k_body_stall);
            const bool idle = w.at == watched::stage::head && now - w.since > microseconds(connection_budget::head_wait(w.proven)) &&
                              !waiting_bytes;
            if (stalled || idle) {
                // libsoup finds the connection ended and lets go of it.
                g_socket_shutdown(w.socket, TRUE, TRUE, nullptr);
            } else if (w.at == watched::stage::answering && w.answering && dropped(w.socket)) {
                auto& state = state_of(w.answering);
                if (auto gone = std::move(state.gone)) gone();
                state.gone = nullptr;
                g_socket_shutdown(w.socket, TRUE, TRUE, nullptr);
            }
        }
        return G_SOURCE_CONTINUE;
    }

    // The browser closed a connection on which it sends nothing while it waits for an answer.
    static bool dropped(GSocket* socket) {
        const GIOCondition c = g_socket_condition_check(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        if (c & (G_IO_HUP | G_IO_ERR)) return true;
        if (!(c & G_IO_IN)) return false;
        char byte = 0;
        GInputVector v{&byte, 1};
        gint flags = G_SOCKET_MSG_PEEK;
        const gssize n = g_socket_receive_message(socket, nullptr, &v, 1, nullptr, nullptr, &flags, nullptr, nullptr);
        return n == 0;
    }

    host_commands& m_commands;
    app_router& m_router;
    std::uint16_t m_port;
    bool m_open_in_browser;
    SoupServer* m_server = nullptr;
    GSocketService* m_service = nullptr;
    std::vector<watched> m_watched;
    guint m_sweep = 0;
    GMainLoop* m_loop = nullptr;
};

}  // namespace

std::optional<std::string> run_serve_mode(const serve_options& options, const data_layout& layout, instance_lock& lock) {
    host_commands commands(layout, {.window = false, .brief_here = true});
    auto router = app_router::make(commands, document_assets(), {.serve = true});
    if (!router) return std::string("no se pudo generar el secreto de sesion");
    serve_app app(options, commands, *router);
    return app.run(lock);
}

}  // namespace velk
