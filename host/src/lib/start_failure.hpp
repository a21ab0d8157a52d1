// What the owner reads when the window cannot start, and what the log says. Only a runtime that is
// really missing is called missing: a profile folder that cannot be written, a runtime that
// refuses to start or a view that cannot be made each say their own cause (the system's text for
// the error and its code), so whoever helps the store knows where to look. Either way the shop
// can still sell: the message offers to open VELK in the system's browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

enum class start_stage {
    runtime,      // no runtime answered with a version
    environment,  // the web view's environment could not be made
    controller,   // the environment is up but the view in the window could not be made
    bridge,       // the view is up but the page's way to the host could not be put in place
};

struct start_failure {
    bool runtime_missing = false;
    std::string message;   // Spanish, for the dialog
    std::string log_line;  // for stderr (the fatal line), with the code
};

// `code` is the system's error code (an HRESULT on Windows); `system_text` its text, as the
// system words it (may be empty).
start_failure describe_start_failure(start_stage stage, std::uint32_t code, std::string_view system_text);

// "0x80070005".
std::string hex_code(std::uint32_t code);

inline constexpr std::string_view k_missing_runtime_message =
    "VELK necesita «Microsoft Edge WebView2 Runtime», que no está instalado en este equipo.\n\n"
    "Instálelo gratis desde la página de Microsoft:\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/\n"
    "(«Evergreen Bootstrapper» o «Evergreen Standalone Installer» x64) y vuelva a abrir VELK.";

// The same in one line, for the check of a PC, whose report says it once.
inline constexpr std::string_view k_missing_runtime_line =
    "falta «Microsoft Edge WebView2 Runtime»: instálelo gratis de Microsoft "
    "(https://go.microsoft.com/fwlink/p/?LinkId=2124703, o vuelva a ejecutar el instalador de VELK, que lo "
    "descarga) y repita la comprobación; mientras tanto, abra VELK y elija «Abrir VELK en el navegador»";

// The choice the message offers when the window cannot start.
inline constexpr std::string_view k_open_in_browser = "Abrir VELK en el navegador";
inline constexpr std::string_view k_close_button = "Cerrar";
inline constexpr std::string_view k_open_in_browser_hint =
    "Mientras tanto puede seguir vendiendo: «Abrir VELK en el navegador» abre la tienda en el navegador "
    "de este equipo, con los mismos datos.";

}  // namespace velk
