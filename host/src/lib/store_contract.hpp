// What the page may ask of the store, beside the command table: which keys it may write, which of
// them the store keeps as lists of records, and the write operations of store_write with their
// fields. The store checks every operation against these before it touches a row, and the
// declaration of the contract writes them out for the page to be checked against.
#pragma once

#include "lib/json_fields.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

inline constexpr std::string_view k_store_key_prefix = "raruzu_";

// The keys kept as lists of records, one row per record; every other key is one text.
inline constexpr std::array<std::string_view, 6> k_list_keys = {
    "raruzu_productos", "raruzu_ventas", "raruzu_gastos", "raruzu_gastosfijos", "raruzu_devoluciones", "raruzu_cierres"};

// The owner PIN's stored form, and the count of wrong entries an older page kept beside it: the
// host alone reads and writes them. Copies and exports carry the PIN as they always have; the
// page's load never sees either, and no write of the page reaches them.
inline constexpr std::string_view k_pin_key = "raruzu_pin";
inline constexpr std::string_view k_old_pin_attempts_key = "raruzu_pinintentos";
bool host_kept_key(std::string_view key);

// What a page without the owner's session (the cashier's) may do with the store, key by key. It
// never reads the owner's books: the expenses, the fixed costs, the closings and the finance
// settings are withheld from its load. It may store a key the store does not hold yet (the
// defaults a first start stores), but change a key the store holds only as its key allows:
//   any    the theme, set or removed;
//   front  the sales: new records put at the front, nothing replaced or removed (a sale the disk
//          refused, sent again as the lists' change);
//   stock  the catalogue: records replaced by the same records with lower stock (that sale's
//          stock).
// The moments of the records it reads ("hints") change nothing it holds, and it may give them.
inline constexpr std::array<std::string_view, 4> k_withheld_keys = {"raruzu_gastos", "raruzu_gastosfijos", "raruzu_cierres",
                                                                    "raruzu_finanzas"};
bool withheld_from_cashier(std::string_view key);
enum class cashier_change { none, any, front, stock };
struct cashier_key {
    std::string_view key;
    cashier_change change;
};
inline constexpr std::array<cashier_key, 3> k_cashier_keys = {{{"raruzu_theme", cashier_change::any},
                                                              {"raruzu_ventas", cashier_change::front},
                                                              {"raruzu_productos", cashier_change::stock}}};
cashier_change cashier_change_of(std::string_view key);
std::string_view cashier_change_name(cashier_change change);

bool is_list_key(std::string_view key);
// Only the document's own keys are stored.
bool key_allowed(std::string_view key);
// Why a key outside them is refused.
std::string refused_key(std::string_view key);
// Why a change of some records is refused for a key that is not a list.
std::string not_a_list(std::string_view key);

// One write operation: its name (the op's "op") and its fields. Operations that change some
// records of a list carry "base", the version the change was measured against.
struct write_op_spec {
    std::string name;
    std::vector<arg_spec> fields;
};

const std::vector<write_op_spec>& write_op_specs();
const write_op_spec* find_write_op(std::string_view name);

}  // namespace velk
