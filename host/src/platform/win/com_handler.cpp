/*
 * Prints a failure as one line on stderr and flushes it; null becomes "?".
 */
#include "platform/win/com_handler.hpp"

#include <cstdio>

namespace velk::win {

void log_handler_failure(const char* what) noexcept {
    std::fprintf(stderr, "VELK: un manejador de WebView2 falló: %s\n", what ? what : "?");
    std::fflush(stderr);
}

}  // namespace velk::win
