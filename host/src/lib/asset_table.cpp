/*
 * Finds a packed file by exact path, unpacks it into a fresh string on each call and pairs it with
 * a content type chosen from its extension.
 */
#include "lib/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace velk {

namespace {

// The count must equal the number of rows: a spare row would have an empty extension, which every
// path that is not empty ends with, and so would hide the fallback type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> k_types{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    for (const auto& [ext, type] : k_types) {
        // Case matters, and a path that is nothing but an extension, such as ".js", gets the
        // fallback.
        if (path.size() > ext.size() && path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

std::optional<asset> asset_table::find(std::string_view path) const {
    if (path == "/") path = "/index.html";
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const packed_asset& e) { return path == e.path; });
    if (it == m_entries.end()) return std::nullopt;

    std::string plain(it->plain_size, '\0');
    // Goes in as the room available and comes back as the bytes written.
    std::size_t out_size = plain.size();
    const auto status = BrotliDecoderDecompress(
        it->size, it->data, &out_size, reinterpret_cast<std::uint8_t*>(plain.data()));
    // An empty file packs to a stream that decodes to nothing; anything else must match exactly.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->plain_size) return std::nullopt;
    return asset{std::move(plain), content_type_for(it->path)};
}

}  // namespace velk
