// An imported file read once, as it comes: the raw export (and the automatic copies, which share
// its form: every key's stored text) or the record export (every key's value), checked whole
// against what the document declared (see import_shapes.hpp) before anything is written. The
// answer is either every key's new content, ready to be written in one transaction, or the first
// reason the file cannot be taken, naming the key, the record and the field.
#pragma once

#include "lib/import_shapes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk {

enum class import_format { raw, records };

// The largest file an import reads: far above a small store's years of data.
inline constexpr std::uint64_t k_max_import_bytes = std::uint64_t{300} * 1024 * 1024;

struct import_refusal {
    // "utf8" (not UTF-8), "grande" (too large), "formato" (not a file of this kind), "danada" (a
    // key's value cannot be read or is not of its kind), "registro" (a record or a field is not
    // of its shape), "largo" (a text longer than its bound), "demasiados" (a list with more
    // records than its bound), "claves" (more keys than the bound), "comprimido" (a compressed
    // file that grows far beyond what a copy grows to: `max` is where it was stopped), "repetido"
    // (a product or a sale with the id of one before it: `record` names the second).
    std::string reason;
    std::string key;
    std::optional<std::uint64_t> record;  // from 0
    std::string field;                    // "variants[0].talla"
    std::uint64_t count = 0;
    std::uint64_t max = 0;

    nlohmann::ordered_json to_json() const;
};

struct imported_key {
    std::string key;
    bool list = false;
    std::string text;                       // a key kept as a text
    std::vector<std::string> records;       // a list's records, each one JSON text
    std::vector<std::optional<double>> hints;
};

struct prepared_import {
    std::vector<imported_key> keys;           // in the file's order
    std::map<std::string, std::string> photos;  // photos taken out of the records: name → data URL
    nlohmann::ordered_json date;              // the file's "fecha" (null when absent)
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

// Called now and then with how much of the file has been read.
using import_progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

std::variant<prepared_import, import_refusal> read_import(std::string_view file, import_format format,
                                                         const import_rules& rules, const import_progress& progress = {});

}  // namespace velk
