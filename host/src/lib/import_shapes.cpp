/*
 * Turns the JSON declaration of an import's rules into an import_rules value that later lookups
 * only read. read_import_rules starts from the struct's defaults, overwrites what the declaration
 * sets, and hands each entry of "formas" to read_shape, which calls itself for list items and
 * record fields. The helpers report a malformed part as nullopt, and one such part refuses the
 * whole declaration with a text.
 */
#include "lib/import_shapes.hpp"

#include <optional>

namespace velk {

namespace {

using ordered = nlohmann::ordered_json;

// Bounds the recursion of read_shape: the outermost shape is depth 0, so depth 16 is still read
// and depth 17 refuses the declaration.
constexpr int k_deepest_declaration = 16;

// Absent gives 0, which callers take as "not set"; -1, 2.5, "3" or null gives nullopt, which
// refuses the declaration.
std::optional<std::uint64_t> count_of(const ordered& v, const char* name) {
    const auto it = v.find(name);
    if (it == v.end()) return std::uint64_t{0};
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) return std::nullopt;
    return it->get<std::uint64_t>();
}

// More lenient than count_of: a member that is not a boolean, such as 1 or "true", reads as false
// and refuses nothing.
bool flag_of(const ordered& v, const char* name) {
    const auto it = v.find(name);
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

std::optional<shape> read_shape(const ordered& v, int depth) {
    if (depth > k_deepest_declaration || !v.is_object()) return std::nullopt;
    const auto kind = v.find("tipo");
    if (kind == v.end() || !kind->is_string()) return std::nullopt;
    static const std::map<std::string, shape::kind, std::less<>> kinds = {
        {"cualquiera", shape::kind::any}, {"texto", shape::kind::text}, {"numero", shape::kind::number},
        {"booleano", shape::kind::boolean}, {"lista", shape::kind::list}, {"registro", shape::kind::record}};
    const auto k = kinds.find(kind->get_ref<const std::string&>());
    if (k == kinds.end()) return std::nullopt;
    shape s;
    s.k = k->second;
    s.optional = flag_of(v, "opcional");
    s.nullable = flag_of(v, "nulo");
    const auto min = count_of(v, "min");
    const auto max = count_of(v, "max");
    if (!min || !max) return std::nullopt;
    s.min = *min;
    s.max = *max;
    if (s.k == shape::kind::list) {
        // Without "de" the item vector stays empty, which means items of any shape.
        if (const auto item = v.find("de"); item != v.end()) {
            auto inner = read_shape(*item, depth + 1);
            if (!inner) return std::nullopt;
            s.item.push_back(std::move(*inner));
        }
    }
    if (s.k == shape::kind::record) {
        if (const auto fields = v.find("campos"); fields != v.end()) {
            if (!fields->is_object()) return std::nullopt;
            for (const auto& [name, field] : fields->items()) {
                auto inner = read_shape(field, depth + 1);
                if (!inner) return std::nullopt;
                s.fields.emplace_back(name, std::move(*inner));
            }
        }
    }
    return s;
}

}  // namespace

const shape* import_rules::shape_of(std::string_view key) const {
    // The result points into `keys`, so it must not be used after these rules are gone; nullptr
    // means no shape was declared for the key.
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
}

bool import_rules::kept_as_text(std::string_view key) const {
    for (const auto& k : as_text) if (k == key) return true;
    return false;
}

std::variant<import_rules, std::string> read_import_rules(const ordered& declared) {
    const std::string bad = "formas invalidas";
    if (!declared.is_object()) return bad;
    import_rules rules;
    const auto set_count = [&](const char* name, std::uint64_t& into) {
        const auto n = count_of(declared, name);
        if (!n) return false;
        // An explicit 0 keeps the default too: {"texto": 0} leaves text_max at 2000.
        if (*n > 0) into = *n;
        return true;
    };
    // set_count writes 64-bit values while rules.depth is an int, so the number is held here and
    // capped before it is narrowed: 5000000000 becomes 64 instead of overflowing.
    std::uint64_t depth = static_cast<std::uint64_t>(rules.depth);
    if (!set_count("profundidad", depth) || !set_count("texto", rules.text_max) || !set_count("claves", rules.keys_max) ||
        !set_count("otros", rules.other_max)) {
        return bad;
    }
    // Nesting beyond what the store itself accepts could never be written.
    rules.depth = static_cast<int>(std::min<std::uint64_t>(depth, 64));
    if (const auto m = declared.find("momento"); m != declared.end()) {
        if (!m->is_string()) return bad;
        rules.moment = m->get<std::string>();
    }
    if (const auto t = declared.find("comoTexto"); t != declared.end()) {
        if (!t->is_array()) return bad;
        for (const auto& k : *t) {
            if (!k.is_string()) return bad;
            rules.as_text.push_back(k.get<std::string>());
        }
    }
    if (const auto f = declared.find("formas"); f != declared.end()) {
        if (!f->is_object()) return bad;
        for (const auto& [key, v] : f->items()) {
            auto s = read_shape(v, 0);
            // Only a bad shape names its key in the refusal, as in "formas invalidas: clientes";
            // the other failures give the bare text.
            if (!s) return bad + ": " + key;
            rules.keys.emplace(key, std::move(*s));
        }
    }
    return rules;
}

}  // namespace velk
