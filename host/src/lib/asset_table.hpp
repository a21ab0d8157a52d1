// Read-only table of files compiled into the executable, each stored Brotli-compressed and
// decompressed only when asked for. The table is produced at build time by host/tools/packer.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velk {

struct packed_asset {
    const char* path;            // absolute path inside the table, e.g. "/index.html"
    const unsigned char* data;   // Brotli stream
    std::size_t size;            // bytes of the Brotli stream
    std::size_t plain_size;      // bytes once decompressed
};

struct asset {
    std::string content;
    std::string_view content_type;
};

class asset_table {
public:
    explicit asset_table(std::span<const packed_asset> entries) : m_entries(entries) {}

    // Looks up an exact path ("/" means the entry document). Anything not in the table,
    // including paths with "..", doubled slashes or a query, is not found.
    std::optional<asset> find(std::string_view path) const;

    std::span<const packed_asset> entries() const { return m_entries; }

private:
    std::span<const packed_asset> m_entries;
};

// Content type served for a path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

// The document's files and the application icon, generated at build time.
const asset_table& document_assets();
const asset_table& icon_assets();

}  // namespace velk
