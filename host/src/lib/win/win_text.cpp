/*
 * Converts between UTF-8 and UTF-16 and words error codes as UTF-8 text. Both converters call
 * Windows twice, first without a buffer to learn the length, then to fill a string of that length.
 * os_error_text sends the system's UTF-16 message through narrow and falls back to the bare
 * number.
 */
#include "lib/win/win_text.hpp"

#include "lib/text_utils.hpp"

#include <windows.h>

#include <system_error>

namespace velk {

namespace win {

std::wstring widen(std::string_view utf8) {
    // Windows treats a zero length as an error, so empty text is answered before the call.
    if (utf8.empty()) return {};
    // With an explicit length the input needs no terminator and the count includes none: "é" is
    // two bytes in, one unit out.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace win

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        wchar_t* buffer = nullptr;
        // The system allocates the message, hence the address of the pointer. Ignoring inserts
        // leaves marks such as %1 as they are, since no arguments are given for them.
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, static_cast<DWORD>(ec.value()), 0,
                                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (n > 0 && buffer) {
            std::wstring_view text(buffer, n);
            while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
                text.remove_suffix(1);
            }
            // narrow copies the text, so the buffer it was viewed in can go right after.
            std::string out = win::narrow(text);
            LocalFree(buffer);
            if (!out.empty()) return out;
        } else if (buffer) {
            LocalFree(buffer);
        }
        return "error del sistema " + std::to_string(ec.value());
    }
    // The C runtime's texts are ASCII in its default locale; anything else is not passed on raw.
    std::string text = ec.message();
    if (!is_valid_utf8(text)) return "error del sistema " + std::to_string(ec.value());
    return text;
}

}  // namespace velk
