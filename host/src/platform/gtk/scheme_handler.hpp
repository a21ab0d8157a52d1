// Serves velk://app/: the embedded document and the host's commands, through the platform-free
// router. Requests are answered when the router answers, which for commands is later, from a
// command lane; the answer is carried back to the main thread first.
#pragma once

#include "lib/app_router.hpp"

#include <webkit2/webkit2.h>

namespace velk {

// Registers the scheme on `context` as a secure one, so the page is a secure context.
// `router` must outlive the context.
void register_document_scheme(WebKitWebContext* context, app_router& router);

// Finishes a request with the router's answer; on the main thread.
void finish_scheme_request(WebKitURISchemeRequest* request, http_response response);

}  // namespace velk
