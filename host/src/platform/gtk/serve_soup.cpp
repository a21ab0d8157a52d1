#include "platform/serve_app.hpp"

#include "lib/app_router.hpp"
#include "lib/host_commands.hpp"
#include "platform/gtk/main_thread.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <string_view>

namespace velk {

namespace {

http_request to_request(SoupServerMessage* msg, const char* path) {
    http_request r;
    r.method = soup_server_message_get_method(msg);
    r.path = path ? path : "";
    if (GUri* uri = soup_server_message_get_uri(msg); const char* query = g_uri_get_query(uri)) r.query = query;
    soup_message_headers_foreach(soup_server_message_get_request_headers(msg), [](const char* name, const char* value, gpointer out) {
        static_cast<http_request*>(out)->add_header(name, value);
    }, &r);
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    if (data) r.body.assign(data, size);
    g_bytes_unref(body);
    return r;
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

class serve_app {
public:
    serve_app(const serve_options& options, host_commands& commands, app_router& router)
        : m_commands(commands), m_router(router), m_port(options.port), m_open_in_browser(options.open_in_browser) {}
    serve_app(const serve_app&) = delete;
    serve_app& operator=(const serve_app&) = delete;

    ~serve_app() {
        if (m_server) {
            soup_server_disconnect(m_server);
            g_object_unref(m_server);
        }
        if (m_loop) g_main_loop_unref(m_loop);
    }

    std::optional<std::string> run(instance_lock& lock) {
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
        m_router.set_port(m_port);
        // A later start is told this program serves, with a one-time address of its own.
        lock.listen([this](std::string_view) { return serving_reply(m_router.fresh_entry_address()); });

        m_loop = g_main_loop_new(nullptr, FALSE);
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
    static gboolean on_stop_signal(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
    }

    static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        auto& app = *static_cast<serve_app*>(self);
        // Held until answered: commands answer later, from their lane.
        g_object_ref(msg);
        soup_server_message_pause(msg);
        app.m_router.handle(to_request(msg, path), [msg](http_response response) {
            on_main_thread([msg, response = std::move(response)]() mutable {
                answer(msg, std::move(response));
                soup_server_message_unpause(msg);
                g_object_unref(msg);
            });
        });
    }

    host_commands& m_commands;
    app_router& m_router;
    std::uint16_t m_port;
    bool m_open_in_browser;
    SoupServer* m_server = nullptr;
    GMainLoop* m_loop = nullptr;
};

}  // namespace

std::optional<std::string> run_serve_mode(const serve_options& options, const data_layout& layout, instance_lock& lock) {
    host_commands commands(layout, {.window = false});
    auto router = app_router::make(commands, document_assets(), {.serve = true});
    if (!router) return std::string("no se pudo generar el secreto de sesion");
    serve_app app(options, commands, *router);
    return app.run(lock);
}

}  // namespace velk
