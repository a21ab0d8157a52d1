// The application's fixed description. Every value comes from the build settings (CMake), so a
// rebuild with another identifier makes another, independent installation.
#pragma once

#include <string_view>

namespace velk::app {

inline constexpr std::string_view product_name = VELK_PRODUCT_NAME;
inline constexpr std::string_view version = VELK_VERSION;
inline constexpr std::string_view description = VELK_DESCRIPTION;
inline constexpr std::string_view package_name = VELK_PACKAGE_NAME;
inline constexpr std::string_view identifier = VELK_APP_ID;
// The owner PIN in force until the owner makes one.
inline constexpr std::string_view initial_pin = VELK_PIN_INICIAL;
inline constexpr std::string_view window_title = "VELK · Ropa & Calzado";
inline constexpr std::string_view window_label = "main";
inline constexpr int window_width = 1280;
inline constexpr int window_height = 800;
inline constexpr int window_min_width = 900;
inline constexpr int window_min_height = 600;

// The document's origin; the stored data of the web view is tied to it, so it never changes.
inline constexpr std::string_view scheme = "velk";
inline constexpr std::string_view origin = "velk://app";
inline constexpr std::string_view entry_url = "velk://app/index.html";

// WebView2 (Windows) answers its own scheme only through extra COM registration objects; the
// window there serves the document from memory under this https host instead. ".invalid" is
// reserved for names that never resolve, so no request can ever leave the machine for it.
inline constexpr std::string_view webview2_origin = "https://velk.invalid";
inline constexpr std::string_view webview2_entry_url = "https://velk.invalid/index.html";

inline constexpr std::string_view fatal_prefix = "error al ejecutar la aplicación VELK: ";

}  // namespace velk::app
