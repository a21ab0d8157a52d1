// Serves the embedded document under velk://app/ from memory.
#pragma once

#include <webkit2/webkit2.h>

namespace velk {

// Registers the scheme on `context` as a secure one, so the page is a secure context.
void register_document_scheme(WebKitWebContext* context);

}  // namespace velk
