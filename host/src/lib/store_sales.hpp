// A sale stored as what it is: the sale's record put at the front of the sales and the stock it
// takes lowered in the catalogue's records, in one transaction, once per sale id whatever number
// of times the page sends it. Beside the lists, the store keeps the ids of the sales a page sent:
// whether each is stored, and whether the page has yet to learn how it ended (its answer may have
// been lost with the program), so a page can ask after it, even at the next start.
#pragma once

#include "lib/sale_stock.hpp"
#include "lib/store_records.hpp"
#include "lib/store_sql.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velk {

inline constexpr std::string_view k_sales_key = "raruzu_ventas";
inline constexpr std::string_view k_products_key = k_catalogue_key;

// A sale as the page sends it.
struct sale_order {
    std::string_view text;                // the sale's record, stored exactly as written
    std::uint64_t id = 0;                 // its "id"
    std::optional<double> moment;         // its "ts", the record's moment in the list
    std::vector<sale_stock::line> lines;  // the units it takes from the catalogue
};

// The sale_record arguments read: the sale's text (one JSON record with a whole "id" from 0), the
// lines (records with a numeric "qty" and, where they have them, "productId", "talla" and
// "color") and the places where the page holds the products sold (a list of indexes, checked for
// its shape alone: the products are found by their ids); or why they do not fit.
std::variant<sale_order, std::string> read_sale_order(std::string_view text, const nlohmann::ordered_json& lines,
                                                      const nlohmann::ordered_json& places);

// Stores the sale unless its id is stored already. Answers {"nueva": whether it was stored now,
// "v": the versions of the sales and the catalogue, "stock": [{"at": product index, "variante":
// variant index, "stock": value}]} with the stock of each variant the sale names as the store now
// holds it (a variant without a stock is left out), so the page can hold what the store holds.
outcome<std::string> record_sale(store_connection& c, const sale_order& sale);

// The page is about to send the sale `text` (its id `id`): kept as open until the page settles it.
outcome<> announce_sale(store_connection& c, std::uint64_t id, std::string_view text);
// The page knows how the sale ended: it is no longer open, and forgotten if it was never stored.
outcome<> settle_sale(store_connection& c, std::uint64_t id);
// {"ventas": [{"id", "guardada", "abierta", "venta": the record announced, or null}]}: the sale
// `id` (never heard of: neither stored nor open), or without an id every open sale, oldest first.
outcome<std::string> sales_status(store_connection& c, std::optional<std::uint64_t> id);

}  // namespace velk
