#include "lib/store_contract.hpp"

namespace velk {

bool is_list_key(std::string_view key) {
    for (const auto k : k_list_keys) if (k == key) return true;
    return false;
}

bool withheld_from_cashier(std::string_view key) {
    for (const auto k : k_withheld_keys) if (k == key) return true;
    return false;
}

cashier_change cashier_change_of(std::string_view key) {
    for (const auto& k : k_cashier_keys) if (k.key == key) return k.change;
    return cashier_change::none;
}

std::string_view cashier_change_name(cashier_change change) {
    switch (change) {
        case cashier_change::none: return "none";
        case cashier_change::any: return "any";
        case cashier_change::front: return "front";
        case cashier_change::stock: return "stock";
    }
    return "";
}

bool host_kept_key(std::string_view key) { return key == k_pin_key || key == k_old_pin_attempts_key; }

bool key_allowed(std::string_view key) { return key.starts_with(k_store_key_prefix); }

std::string refused_key(std::string_view key) {
    return "clave no permitida: \"" + std::string(key) + "\" (las claves empiezan por \"" +
           std::string(k_store_key_prefix) + "\")";
}

std::string not_a_list(std::string_view key) {
    std::string why = "\"";
    why += key;
    return why + "\" no es una lista";
}

const std::vector<write_op_spec>& write_op_specs() {
    using A = arg_spec;
    using K = arg_kind;
    // "hints" are the moments the page gives the records (one per record, a number or null), so a
    // start can load the recent ones first.
    static const std::vector<write_op_spec> specs = {
        // A key's whole text; a list key's text is kept as its records.
        {"set", {A{"key", K::text}, A{"text", K::text}, A{"hints", K::list, true}}},
        {"del", {A{"key", K::text}}},
        // A list's records, replacing what it held.
        {"rows", {A{"key", K::text}, A{"rows", K::list}, A{"hints", K::list, true}}},
        // Records replaced in place, at their positions.
        {"put", {A{"key", K::text}, A{"base", K::count}, A{"at", K::list}, A{"rows", K::list}, A{"hints", K::list, true}}},
        // A run of `remove` records from `at` replaced by `rows`.
        {"splice", {A{"key", K::text}, A{"base", K::count}, A{"at", K::count}, A{"remove", K::count}, A{"rows", K::list},
                    A{"hints", K::list, true}}},
        // The moments of the first records of a list stored before records carried them.
        {"hints", {A{"key", K::text}, A{"base", K::count}, A{"hints", K::list}}},
    };
    return specs;
}

const write_op_spec* find_write_op(std::string_view name) {
    for (const auto& s : write_op_specs()) if (s.name == name) return &s;
    return nullptr;
}

}  // namespace velk
