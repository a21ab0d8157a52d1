/*
 * Sorts addresses by comparing their text, without parsing them as URLs. decide_navigation and
 * document_asset_path both rest on is_document_uri, so an address has an asset path exactly when
 * it is allowed to load.
 */
#include "lib/navigation_rules.hpp"

#include <algorithm>
#include <cctype>

namespace velk {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // The length test comes first because std::equal reads prefix.size() characters of `text`.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

bool is_document_uri(std::string_view uri, std::string_view origin) {
    // The slash matters: "https://velk.invalid.example.com/" is not the document's origin.
    return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

bool is_web_link(std::string_view uri) {
    return starts_with_ignoring_case(uri, "http://") || starts_with_ignoring_case(uri, "https://");
}

navigation_decision decide_navigation(std::string_view uri, std::string_view origin) {
    // Tested before is_web_link: with an http(s) origin, the document's own pages would otherwise
    // go to the browser.
    if (is_document_uri(uri, origin)) return navigation_decision::allow;
    if (is_web_link(uri)) return navigation_decision::open_in_browser;
    return navigation_decision::refuse;
}

std::optional<std::string> document_asset_path(std::string_view uri, std::string_view origin) {
    if (!is_document_uri(uri, origin)) return std::nullopt;
    std::string_view path = uri.substr(origin.size());
    // Without either mark, find_first_of gives npos and the path stays whole; "/index.html?a#b"
    // becomes "/index.html".
    path = path.substr(0, path.find_first_of("?#"));
    return std::string(path);
}

}  // namespace velk
