#include "platform/gtk/scheme_handler.hpp"

#include "lib/app_description.hpp"
#include "lib/asset_table.hpp"

#include <gio/gio.h>

#include <string>

namespace velk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no encontrado: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// One request: only paths of the one origin velk://app, and only those in the table.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(app::origin) + "/";
    if (!g_str_has_prefix(uri, prefix.c_str())) {
        finish_not_found(request, uri);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto found = document_assets().find(path ? path : "");
    if (!found) {
        finish_not_found(request, uri);
        return;
    }
    const gsize size = found->content.size();
    auto* owned = new std::string(std::move(found->content));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(found->content_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_document_scheme(WebKitWebContext* context) {
    const std::string scheme(app::scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace velk
