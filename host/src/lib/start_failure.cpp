/*
 * Turns a failed window start into one text for the dialog and one for the log, built from the
 * stage that failed, the error code and the system's wording. No state is kept between calls.
 */
#include "lib/start_failure.hpp"

#include <cstdio>

namespace velk {

namespace {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what the loader answers when no runtime is installed.
constexpr std::uint32_t k_runtime_not_found = 0x80070002u;

std::string trimmed(std::string_view text) {
    // The final full stop goes too, because the code follows in brackets: "Access denied.\r\n"
    // becomes "Access denied". A text of nothing but these characters comes back empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace

std::string hex_code(std::uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

start_failure describe_start_failure(start_stage stage, std::uint32_t code, std::string_view system_text) {
    start_failure out;
    // File-not-found means a missing runtime only while the environment is being made; the same
    // code from a later stage gets the general message with its cause.
    if (stage == start_stage::runtime || (stage == start_stage::environment && code == k_runtime_not_found)) {
        out.runtime_missing = true;
        out.message = std::string(k_missing_runtime_message);
        out.log_line = "falta Microsoft Edge WebView2 Runtime";
        if (stage != start_stage::runtime) out.log_line += " (" + hex_code(code) + ")";
        return out;
    }
    const char* what = stage == start_stage::environment ? "no se pudo iniciar Microsoft Edge WebView2"
                       : stage == start_stage::controller ? "no se pudo crear la vista de Microsoft Edge WebView2"
                                                          : "no se pudo preparar la página en Microsoft Edge WebView2";
    std::string cause = trimmed(system_text);
    // Tested after trimming, so a system text of only a line break also gets this wording.
    if (cause.empty()) cause = "error desconocido";
    out.message = std::string("VELK no pudo abrir su ventana: ") + what + ".\n\nCausa: " + cause + " (código " +
                  hex_code(code) + ").";
    out.log_line = std::string(what) + ": " + cause + " (" + hex_code(code) + ")";
    return out;
}

}  // namespace velk
