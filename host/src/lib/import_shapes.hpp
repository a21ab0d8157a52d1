// What an imported file may hold, as the document declares it with each import: for each key the
// shape of its value (a list of records with their fields, a record, a number, a text) with the
// bounds the screens can hold, and the few bounds over the whole file. The host checks every
// record of a file against them before anything is written; it knows no field of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velk {

struct shape {
    enum class kind { any, text, number, boolean, list, record };
    kind k = kind::any;
    bool optional = false;  // as a field of a record: may be absent
    bool nullable = false;  // may be null
    std::uint64_t min = 0;  // a list: fewest items
    std::uint64_t max = 0;  // a text: longest (UTF-16 units, as the page counts); a list: most items; 0: the default
    std::vector<shape> item;  // a list: the shape of each item (one, or none for any)
    std::vector<std::pair<std::string, shape>> fields;  // a record: the fields it declares (others are any)
};

struct import_rules {
    int depth = 32;                      // deepest nesting of any value
    std::uint64_t text_max = 2000;       // longest text where no shape says otherwise
    std::uint64_t keys_max = 1000;       // most keys a file may bring
    std::uint64_t other_max = 100000;    // longest stored text of a key without a shape
    std::string moment;                  // the member of a record whose number is its moment
    std::vector<std::string> as_text;    // record exports: keys kept as their text
    std::map<std::string, shape, std::less<>> keys;

    const shape* shape_of(std::string_view key) const;
    bool kept_as_text(std::string_view key) const;
};

// The declaration as the page sends it (see ui/backup/formas.js), or why it cannot be read.
std::variant<import_rules, std::string> read_import_rules(const nlohmann::ordered_json& declared);

}  // namespace velk
