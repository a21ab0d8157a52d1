#include "lib/store_sales.hpp"

#include "lib/json_text.hpp"
#include "lib/sha256.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_records.hpp"
#include "lib/store_schema.hpp"
#include "lib/store_writes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace velk {

namespace {

using json = nlohmann::json;
using sale_stock::member;

// Absent and null stay apart: a missing field gives an empty member, a null one gives a member
// holding JSON null. The parentheses in the conversion matter, as braces would wrap the value in
// an array of one.
template <typename Json>
member member_of(const Json& record, const char* name) {
    const auto it = record.find(name);
    if (it == record.end()) return std::nullopt;
    return json(*it);
}

// A product record of the catalogue, with its index in the list.
struct product_row {
    // Names the row to update once the new text is known.
    std::int64_t rowid = 0;
    // Counts from 0 in list order and goes back to the page as "at".
    std::uint64_t index = 0;
    std::string text;
};

// The products the sale names: every product of the catalogue whose id a line names, as the page
// finds them. Each is looked up by its id; only when a line names no product found so (it names
// none by an id that can be looked up, or a product the catalogue no longer holds) is the whole
// catalogue read instead, so that nothing SQLite reads otherwise than the page can leave a product
// out.
outcome<std::vector<product_row>> products_sold(store_connection& c, const sale_order& sale) {
    std::vector<product_row> rows;
    std::vector<bool> covered(sale.lines.size(), false);
    // Whether the record's id is one a line names; those lines are then covered.
    const auto sold = [&](std::string_view text) {
        const member id = sale_stock::record_member(text, "id");
        bool any = false;
        for (std::size_t i = 0; i < sale.lines.size(); ++i) {
            if (sale_stock::same(sale.lines[i].product_id, id)) covered[i] = any = true;
        }
        return any;
    };
    std::set<std::int64_t> taken;
    bool by_id = true;
    for (std::size_t i = 0; i < sale.lines.size() && by_id; ++i) {
        const auto& id = sale.lines[i].product_id;
        // A list or an object is never any product's id, as the page compares them.
        if (id && id->is_structured()) covered[i] = true;
        if (covered[i]) continue;
        if (!id) {
            by_id = false;
            break;
        }
        const auto found = catalogue_records_with_id(c, *id);
        if (!found) return found.failure();
        if (!*found) {
            by_id = false;
            break;
        }
        for (auto& r : **found) {
            if (!sold(r.text) || !taken.insert(r.rowid).second) continue;
            const auto index = index_of_position(c, k_products_key, r.pos);
            if (!index) return index.failure();
            rows.push_back({r.rowid, *index, std::move(r.text)});
        }
    }
    if (by_id && std::all_of(covered.begin(), covered.end(), [](bool b) { return b; })) {
        std::sort(rows.begin(), rows.end(), [](const product_row& a, const product_row& b) { return a.index < b.index; });
        return rows;
    }

    rows.clear();
    std::uint64_t index = 0;
    const std::string key(k_products_key);
    auto scanned = c.each_row("SELECT rowid, text FROM records WHERE key = ?1 ORDER BY pos", key, [&](sqlite3_stmt* st) {
        const auto text = column_text(st, 1);
        if (sold(text)) rows.push_back({sqlite3_column_int64(st, 0), index, std::string(text)});
        ++index;
        return outcome<>{};
    });
    if (!scanned) return scanned.failure();
    return rows;
}

// The current version of a key (0 when absent).
outcome<std::int64_t> version_of(store_connection& c, std::string_view key) {
    const auto s = state_of(c, key);
    if (!s) return s.failure();
    return s->version;
}

// Runs a statement whose one parameter ?1 is a sale's id.
outcome<> run_for_sale(store_connection& c, const char* sql, std::uint64_t id) {
    sqlite3_stmt* st = c.prepare(sql);
    if (!st) return c.error();
    statement_use use(st);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(id));
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    return {};
}

// What only tells how a sale is going (announced, settled) is committed without waiting for the
// disk: it survives the program being killed all the same, and the next commit that waits for
// the disk (the sale's own) makes everything before it in the log durable too. Only a power cut
// before that could lose it, and then the sale itself was not stored either.
class without_disk_wait {
public:
    // SQLite refuses to change this setting inside a transaction, so the object must be made
    // before one begins and outlive it. In `settle_sale` it is declared ahead of the transaction
    // and is therefore destroyed after it.
    explicit without_disk_wait(store_connection& c) : m_c(c) { m_c.exec("PRAGMA synchronous=NORMAL"); }
    ~without_disk_wait() { m_c.exec("PRAGMA synchronous=FULL"); }
    without_disk_wait(const without_disk_wait&) = delete;
    without_disk_wait& operator=(const without_disk_wait&) = delete;

private:
    store_connection& m_c;
};

}  // namespace

std::variant<sale_order, std::string> read_sale_order(std::string_view text, const nlohmann::ordered_json& lines,
                                                      const nlohmann::ordered_json& places) {
    sale_order out;
    out.text = text;
    if (!json_text::is_valid(text)) return "la venta no es JSON valido";
    const member id = sale_stock::record_member(text, "id");
    if (!id || !is_count(*id)) return "la venta no tiene un \"id\" entero";
    out.id = id->get<std::uint64_t>();
    if (const member ts = sale_stock::record_member(text, "ts"); ts && ts->is_number()) {
        const double t = ts->get<double>();
        if (std::isfinite(t)) out.moment = t;
    }
    for (const auto& l : lines) {
        if (!l.is_object()) return "una linea de stock no es un registro";
        const auto qty = l.find("qty");
        if (qty == l.end() || !qty->is_number() || !std::isfinite(qty->get<double>())) {
            return "una linea de stock no tiene \"qty\" numerico";
        }
        out.lines.push_back({member_of(l, "productId"), member_of(l, "talla"), member_of(l, "color"), qty->get<double>()});
    }
    for (const auto& p : places) {
        if (!is_count(p)) return "\"at\" no es una lista de posiciones";
    }
    return out;
}

outcome<std::string> record_sale(store_connection& c, const sale_order& sale) {
    if (auto r = open_store(c, store_access::write); !r) return r.failure();
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    // Whatever goes wrong below rolls the whole sale back; the counts cached in it go with it.
    struct forget_counts {
        store_connection& c;
        bool keep = false;
        ~forget_counts() {
            if (!keep) c.record_counts().clear();
        }
    } counts{c};

    const auto digest = sha256_hex(sale.text);
    bool stored_before = false;
    {
        sqlite3_stmt* seen = c.prepare("SELECT stored, digest FROM sales_sent WHERE id = ?1");
        if (!seen) return c.error();
        statement_use use(seen);
        sqlite3_bind_int64(seen, 1, static_cast<sqlite3_int64>(sale.id));
        const int rc = sqlite3_step(seen);
        if (rc == SQLITE_ROW) {
            stored_before = sqlite3_column_int(seen, 0) != 0;
            // The same id on another sale is never "already stored": that sale would be paid and
            // never kept, its stock never lowered.
            if (stored_before && sqlite3_column_type(seen, 1) == SQLITE_TEXT && column_text(seen, 1) != digest) {
                return version_conflict("otra venta con el numero " + std::to_string(sale.id) + " ya esta guardada");
            }
        } else if (rc != SQLITE_DONE) {
            return c.error();
        }
    }

    key_versions versions;
    if (!stored_before) {
        const auto sales = state_of(c, k_sales_key);
        if (!sales) return sales.failure();
        if (sales->exists && !sales->list) return refusal(not_a_list(k_sales_key));
        std::uint64_t count = 0;
        if (sales->exists) {
            const auto n = count_records(c, k_sales_key);
            if (!n) return n.failure();
            count = *n;
        }
        if (auto r = place_records(c, k_sales_key, 0, count, {sale.text}, {sale.moment}); !r) return r.failure();
        if (auto r = touch_key(c, k_sales_key, true, versions); !r) return r.failure();
    }

    json stock = json::array();
    const auto catalogue = state_of(c, k_products_key);
    if (!catalogue) return catalogue.failure();
    if (catalogue->list && !sale.lines.empty()) {
        const auto products = products_sold(c, sale);
        if (!products) return products.failure();
        sqlite3_stmt* up = c.prepare("UPDATE records SET text = ?2 WHERE rowid = ?1");
        if (!up) return c.error();
        bool changed = false;
        for (const auto& p : *products) {
            const auto sold = sale_stock::sell_from(p.text, sale.lines, !stored_before);
            for (const auto& v : sold.variants) {
                if (!stored_before) stock.push_back({{"at", p.index}, {"variante", v.variant}, {"stock", v.after}});
                else if (v.before) stock.push_back({{"at", p.index}, {"variante", v.variant}, {"stock", *v.before}});
            }
            if (stored_before || sold.variants.empty()) continue;
            statement_use use(up);
            sqlite3_bind_int64(up, 1, p.rowid);
            bind_text(up, 2, sold.text);
            if (sqlite3_step(up) != SQLITE_DONE) return c.error();
            changed = true;
        }
        if (changed) {
            if (auto r = touch_key(c, k_products_key, true, versions); !r) return r.failure();
        }
    }

    if (!stored_before) {
        // Open until the page says it knows the sale is stored: its answer may yet be lost.
        sqlite3_stmt* st = c.prepare("INSERT INTO sales_sent (id, stored, open, digest) VALUES (?1, 1, 1, ?2) "
                                     "ON CONFLICT(id) DO UPDATE SET stored = 1, digest = excluded.digest");
        if (!st) return c.error();
        statement_use use(st);
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(sale.id));
        bind_text(st, 2, digest);
        if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    }
    json v = json::object();
    for (const auto key : {k_sales_key, k_products_key}) {
        const auto it = versions.find(std::string(key));
        if (it != versions.end()) {
            v[std::string(key)] = it->second;
            continue;
        }
        const auto ver = version_of(c, key);
        if (!ver) return ver.failure();
        v[std::string(key)] = *ver;
    }
    // A sale stored before changes nothing: its transaction is rolled back as it is.
    if (!stored_before && !tx.commit()) return c.error();
    counts.keep = true;
    return json{{"nueva", !stored_before}, {"v", v}, {"stock", stock}}.dump();
}

outcome<> announce_sale(store_connection& c, std::uint64_t id, std::string_view text) {
    // `sales_status` later pastes this text into its answer as it is, so invalid JSON let in here
    // would break that whole answer.
    if (!json_text::is_valid(text)) return refusal("la venta no es JSON valido");
    if (auto r = open_store(c, store_access::write); !r) return r;
    without_disk_wait relaxed(c);
    // Announcing again reopens the row and replaces its text but leaves `stored` alone, so a sale
    // already stored is still recognised as such. As a single statement it needs no explicit
    // transaction.
    sqlite3_stmt* st = c.prepare("INSERT INTO sales_sent (id, open, text) VALUES (?1, 1, ?2) "
                                 "ON CONFLICT(id) DO UPDATE SET open = 1, text = excluded.text");
    if (!st) return c.error();
    statement_use use(st);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(id));
    bind_text(st, 2, text);
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    return {};
}

outcome<> settle_sale(store_connection& c, std::uint64_t id) {
    if (auto r = open_store(c, store_access::write); !r) return r;
    without_disk_wait relaxed(c);
    transaction tx(c.handle(), "BEGIN IMMEDIATE");
    if (!tx.open()) return c.error();
    // A sale never stored is forgotten; a stored one keeps its id, so it is never stored twice.
    if (auto r = run_for_sale(c, "DELETE FROM sales_sent WHERE id = ?1 AND stored = 0", id); !r) return r;
    // Runs after the delete, so it reaches only a stored sale, whose text is no longer needed.
    // Settling twice, or settling an unknown id, changes nothing.
    if (auto r = run_for_sale(c, "UPDATE sales_sent SET open = 0, text = NULL WHERE id = ?1", id); !r) return r;
    if (!tx.commit()) return c.error();
    return {};
}

// With an id it answers for that sale whether open or not; without one it lists the open sales in
// order of id.
outcome<std::string> sales_status(store_connection& c, std::optional<std::uint64_t> id) {
    if (auto r = open_store(c, store_access::read); !r) return r.failure();
    std::string out = "{\"ventas\":[";
    bool found = false;
    const auto entry = [&](std::uint64_t sale, bool stored, bool open, std::optional<std::string_view> text) {
        if (found) out.push_back(',');
        found = true;
        out += "{\"id\":" + std::to_string(sale) + ",\"guardada\":" + (stored ? "true" : "false") +
               ",\"abierta\":" + (open ? "true" : "false") + ",\"venta\":";
        // The record was checked to be JSON when it was announced.
        out += text ? *text : std::string_view("null");
        out.push_back('}');
    };
    sqlite3_stmt* st = c.prepare(id ? "SELECT id, stored, open, text FROM sales_sent WHERE id = ?1"
                                    : "SELECT id, stored, open, text FROM sales_sent WHERE open = 1 ORDER BY id");
    if (!st) return c.error();
    statement_use use(st);
    if (id) sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(*id));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // The text is NULL once a sale is settled, or when it was stored without being announced;
        // the answer then has "venta":null.
        const bool has_text = sqlite3_column_type(st, 3) == SQLITE_TEXT;
        entry(static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)), sqlite3_column_int(st, 1) != 0,
              sqlite3_column_int(st, 2) != 0, has_text ? std::optional(column_text(st, 3)) : std::nullopt);
    }
    if (rc != SQLITE_DONE) return c.error();
    // An id with no row still gets an entry, so the page can tell that the sale is not stored. For
    // id 7 that is {"id":7,"guardada":false,"abierta":false,"venta":null}.
    if (id && !found) entry(*id, false, false, std::nullopt);
    return out + "]}";
}

}  // namespace velk
