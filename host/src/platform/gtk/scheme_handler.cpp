/*
 * Turns WebKit's requests for the app's scheme into http_request values, hands them to the
 * app_router and writes its http_response back to WebKit. on_request refuses addresses outside the
 * origin, then calls route directly or, when there is a body, gathers it first and lets
 * on_body_read continue. One reference on the WebKit request, taken in on_request, travels along
 * that path and is dropped once the request is finished. The router may reply later, so route
 * carries the reply to the main thread before finish_scheme_request builds the response.
 */
#include "platform/gtk/scheme_handler.hpp"

#include "lib/app_description.hpp"
#include "platform/gtk/main_thread.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

namespace velk {

namespace {

GInputStream* memory_stream(std::string body, gint64& size) {
    // Measured before the move below, which leaves the string's content unspecified.
    size = static_cast<gint64>(body.size());
    GBytes* bytes = bytes_taking(std::move(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// A prepared export: read from its file, which is removed at once (an open file stays readable
// until closed), so nothing is left behind whatever happens to the download.
GInputStream* file_stream(const std::filesystem::path& path, gint64& size) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInputStream* in = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    std::error_code ec;
    // Measured by path, so it must come before the removal. If it fails, file_size gives the
    // largest unsigned value, which becomes -1 here, WebKit's mark for an unknown length.
    size = static_cast<gint64>(std::filesystem::file_size(path, ec));
    std::filesystem::remove(path, ec);
    if (!in) {
        size = 0;
        return g_memory_input_stream_new();
    }
    return G_INPUT_STREAM(in);
}

http_request to_request(WebKitURISchemeRequest* request) {
    http_request r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    const char* path = webkit_uri_scheme_request_get_path(request);
    r.path = path ? path : "";
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (const auto q = uri.find('?'); q != std::string::npos) r.query = uri.substr(q + 1);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(headers, [](const char* name, const char* value, gpointer out) {
            static_cast<http_request*>(out)->add_header(name, value);
        }, &r);
    }
    return r;
}

// Takes over the caller's reference on the request: the callback drops it after finishing, so
// callers must not release it themselves.
void route(app_router& router, WebKitURISchemeRequest* request, http_request r) {
    router.handle(std::move(r), [request](http_response response) {
        on_main_thread([request, response = std::move(response)]() mutable {
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
        });
    });
}

// A request body is read without blocking the main loop, which may be what still carries it.
struct body_read {
    app_router* router;
    WebKitURISchemeRequest* request;
    http_request parsed;
    GOutputStream* sink;
};

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<body_read*>(data);
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    if (error) {
        g_error_free(error);
        finish_scheme_request(read->request, http_response{400, "text/plain; charset=utf-8", {}, "cuerpo ilegible", {}});
        g_object_unref(read->request);
    } else {
        auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink);
        const auto* bytes = static_cast<const char*>(g_memory_output_stream_get_data(memory));
        // The data size counts the bytes written, not the larger buffer allocated for them. An
        // empty body may leave the pointer null, hence the empty literal with length 0.
        read->parsed.body.assign(bytes ? bytes : "", g_memory_output_stream_get_data_size(memory));
        route(*read->router, read->request, std::move(read->parsed));
    }
    g_object_unref(read->sink);
    delete read;
}

// One request: only paths of the one origin velk://app go to the router.
void on_request(WebKitURISchemeRequest* request, gpointer router) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(app::origin) + "/";
    if (!g_str_has_prefix(uri, prefix.c_str())) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no encontrado: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The answer comes after this handler returns, so the request must be kept alive until then.
    g_object_ref(request);
    auto& r = *static_cast<app_router*>(router);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        route(r, request, to_request(request));
        return;
    }
    auto* read = new body_read{&r, request, to_request(request), g_memory_output_stream_new_resizable()};
    // Closing the memory sink keeps its data, which on_body_read still needs. The running splice
    // holds its own reference on the body, so ours can go right after.
    g_output_stream_splice_async(read->sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, &on_body_read, read);
    g_object_unref(body);
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, http_response response) {
    gint64 size = 0;
    // A file takes precedence over the body. This call also sets the size, so it has to finish
    // before the response is made from it.
    GInputStream* stream = response.file ? file_stream(*response.file, size) : memory_stream(std::move(response.body), size);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty()) webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appended, not replaced, so a header name that occurs twice keeps both values.
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

void register_document_scheme(WebKitWebContext* context, app_router& router) {
    const std::string scheme(app::scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &router, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The page's fetches of its own commands are same-origin; this lets WebKit treat the
    // scheme like http for them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velk
