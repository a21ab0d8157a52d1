#include "lib/host_commands.hpp"

#include "lib/app_description.hpp"
#include "lib/atomic_file.hpp"
#include "lib/base64.hpp"
#include "lib/brotli_stream.hpp"
#include "lib/pin_hash.hpp"
#include "lib/secure_random.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_photos.hpp"
#include "lib/test_switches.hpp"
#include "lib/text_utils.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <variant>

namespace velk {

namespace {

using ordered = nlohmann::ordered_json;

// Arguments are objects of texts, lists of texts and small records; nothing a page sends nests
// deeper. Refusing deeper text before parsing keeps a hostile message from having a tree of
// millions of nodes built (and torn down) for it.
constexpr int k_max_nesting = 32;

bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A call's body: its arguments' JSON text and, for a call that sends a file as it is, the name of
// that argument and its bytes after the JSON text.
struct call_body {
    std::string text;
    std::size_t args_size = std::string::npos;  // all of it, for a call without bytes
    std::string bytes_arg;

    std::string_view args_json() const { return std::string_view(text).substr(0, args_size); }
    std::string_view bytes() const {
        return args_size < text.size() ? std::string_view(text).substr(args_size) : std::string_view();
    }
};

// Why the bytes of a call do not fit the command's declared arguments, if they do not.
std::optional<std::string> bytes_misfit(const command_entry& entry, const call_body& body) {
    for (const auto& a : entry.args) {
        if (a.kind != arg_kind::bytes) continue;
        if (body.bytes_arg == a.name || (body.bytes_arg.empty() && a.optional)) return std::nullopt;
        return "argumento invalido en " + entry.name + ": \"" + a.name + "\" falta o no es un archivo";
    }
    if (body.bytes_arg.empty()) return std::nullopt;
    return "argumento invalido en " + entry.name + ": \"" + body.bytes_arg + "\" no es un archivo";
}

// The arguments decoded and checked against the table, or why they do not fit. Throws on
// malformed JSON.
std::variant<ordered, std::string> decode_args(const command_entry& entry, const call_body& body) {
    const auto args_json = body.args_json();
    if (nests_deeper_than(args_json, k_max_nesting)) return "argumentos de " + entry.name + " anidados de mas";
    ordered args = args_json.empty() ? ordered::object() : ordered::parse(args_json);
    // Arguments that are not an object hold none of the named ones: the check names the first.
    if (!args.is_object()) args = ordered::object();
    if (auto err = command_table::check(entry, args)) return *err;
    if (auto err = bytes_misfit(entry, body)) return *err;
    return args;
}

std::string failed_text(const command_entry& entry, const std::exception& e) {
    return std::string("comando ") + entry.name + ": " + e.what();
}

// Decodes and checks the arguments, then runs the handler; never throws.
command_result execute(const command_entry& entry, const call_body& body, std::string_view page) {
    try {
        auto args = decode_args(entry, body);
        if (auto* err = std::get_if<std::string>(&args)) return command_result::failure(*err);
        return entry.run(command_args(std::get<ordered>(args), page, body.bytes_arg, body.bytes()));
    } catch (const std::exception& e) {
        // Malformed JSON, out of memory, a filesystem exception: answered, never thrown into
        // the event loop.
        return command_result::failure(failed_text(entry, e));
    }
}

// The same for a command that answers later: `done` is called exactly once, by the handler or
// with the failure that stopped it.
void start_later(const command_entry& entry, const call_body& body, std::string_view page, host_commands::reply_fn done) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    command_reply reply = [answered, done = std::move(done)](command_result r) {
        if (!answered->exchange(true)) done(std::move(r));
    };
    try {
        auto args = decode_args(entry, body);
        if (auto* err = std::get_if<std::string>(&args)) return reply(command_result::failure(*err));
        entry.later(command_args(std::get<ordered>(args), page, body.bytes_arg, body.bytes()), reply);
    } catch (const std::exception& e) {
        reply(command_result::failure(failed_text(entry, e)));
    }
}

// A list of the system's printers as the page reads it. Printer names come from the system:
// bytes that are not UTF-8 are replaced rather than failing the whole answer.
std::string printers_json(bool direct, const std::vector<printer_entry>& found) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : found) list.push_back({{"nombre", p.name}, {"predeterminada", p.is_default}});
    return nlohmann::json{{"directa", direct}, {"impresoras", list}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
}

// Why a write of the page to a key the host keeps is refused.
std::string host_kept_text(std::string_view key) {
    std::string why = "\"";
    why += key;
    why += "\" la guarda el programa: la pagina no la escribe";
    return why;
}

// The time a copy's name carries ("velk-tienda-20250305-090731.json" → "20250305-090731"), which
// sorts as the time does; empty for a name without one.
std::string copy_time(std::string_view name) {
    constexpr std::string_view prefix = "velk-tienda-";
    if (!name.starts_with(prefix)) return {};
    return std::string(name.substr(prefix.size(), 15));
}

// What every command of a damaged store answers: what is wrong with its file.
command_result damaged_answer(const store_health& h) {
    return command_result::store_damaged((h.missing ? "Los datos de VELK no están o no son de VELK: "
                                                    : "Los datos de VELK están dañados: ") + h.why);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Copies are compressed at a fast setting: a slower one saves little on this data (the photos,
// most of a copy, hardly compress) and would keep a core busy for seconds beside the cashier.
constexpr int k_copy_quality = 3;

bool is_compressed_name(std::string_view name) { return name.ends_with(k_compressed_suffix); }

}  // namespace

host_commands::host_commands(std::optional<data_layout> layout, options opts)
    : m_layout(std::move(layout)),
      m_options(opts),
      m_pages(opts.window, opts.lease, opts.beat_every),
      m_backups(m_layout ? std::optional(m_layout->copies()) : std::nullopt) {
    // Tests of a program that dies between storing and answering name the command it dies after
    // (only the test build can be told one).
    m_stop_after = test_switches::stop_after();
    m_started_ms = now_ms();
    if (m_layout) {
        m_store = std::make_unique<store_db>(m_layout->store_file());
        m_files_db = std::make_unique<store_db>(m_layout->store_file());
        m_photos_db = std::make_unique<store_db>(m_layout->store_file());
        m_pin = std::make_unique<owner_pin>(*m_files_db, std::string(app::initial_pin), opts.clock);
        // The store's file is looked at before anything opens it: first on its lane. What it is
        // (its header, whose it is, whether it holds anything) costs the same whatever the
        // history; the check of every page, which reads the whole file, comes before only after
        // a run that did not close (it may have torn the file), and otherwise once the first
        // screen has its data (check_pages_later).
        std::error_code ec;
        const bool unclean = std::filesystem::exists(m_layout->open_mark(), ec);
        m_pages_checked = unclean;
        m_pages_done = unclean;
        m_store_lane.post([this, unclean] {
            const auto h = m_store->health(shop_before(), unclean);
            if (h.holds_data) mark_shop();
            if (h.what != store_health::state::damaged) {
                data_layout::make_private_folder(m_layout->root());
                if (!write_file_atomically(m_layout->open_mark(), "")) make_private_file(m_layout->open_mark());
            }
            set_health(h);
        });
        // Exports not downloaded in an earlier run are of no use any more.
        std::filesystem::remove_all(m_layout->outbox(), ec);
    } else {
        set_health({});
    }
    bind_all();
    m_ticker = std::thread([this] {
        std::unique_lock lock(m_ticker_mutex);
        while (!m_ticker_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_ticker_stop; })) {
            lock.unlock();
            m_pages.tick();
            lock.lock();
        }
    });
}

host_commands::~host_commands() {
    if (m_ticker.joinable()) {
        {
            std::lock_guard lock(m_ticker_mutex);
            m_ticker_stop = true;
        }
        m_ticker_wake.notify_all();
        m_ticker.join();
    }
    drain();
    if (m_page_check.joinable()) m_page_check.join();
    // Closed cleanly: the next start need not read the whole file before the first screen. A
    // store found damaged keeps the mark, so it is checked whole again.
    if (m_layout && m_health && m_health->what != store_health::state::damaged) {
        std::error_code ec;
        std::filesystem::remove(m_layout->open_mark(), ec);
    }
}

void host_commands::check_pages_later() {
    if (!m_store || m_pages_checked.exchange(true)) return;
    m_page_check = std::thread([this] {
        const auto h = check_store_pages(m_layout->store_file());
        // From now on nothing is written into a file found damaged, and every command says so.
        if (h.what == store_health::state::damaged) set_health(h);
        {
            std::lock_guard lock(m_health_mutex);
            m_pages_done = true;
        }
        m_health_known.notify_all();
    });
}

void host_commands::wait_for_page_check() {
    if (!m_pages_checked) return;
    std::unique_lock lock(m_health_mutex);
    m_health_known.wait(lock, [this] { return m_pages_done; });
}

void host_commands::drain() {
    m_store_lane.drain();
    m_files_lane.drain();
    m_photos_lane.drain();
}

void host_commands::bind_all() {
    // Commands that read or write the store: never on a damaged file.
    const auto need_store = [this](auto&& fn) {
        return [this, fn](const command_args& a) {
            if (!m_store) return command_result::failure(std::string(k_unknown_path));
            if (const auto h = health(); h.what == store_health::state::damaged) return damaged_answer(h);
            return fn(a);
        };
    };
    const auto need_files = [this](auto&& fn) {
        return [this, fn](const command_args& a) {
            if (!m_files_db) return command_result::failure(std::string(k_unknown_path));
            if (const auto h = health(); h.what == store_health::state::damaged) return damaged_answer(h);
            return fn(a);
        };
    };
    using A = arg_spec;
    using K = arg_kind;

    // Whether the page that sent `a` holds the owner's session, which it is now using.
    const auto owner_in = [this](const command_args& a) { return m_pin && m_pin->renew(a.page()); };

    // The store: texts by key, lists by record, all writes in one ordered lane. A page without
    // the owner's session gets what the cashier's screens need, the owner's books only by their
    // versions; `claves` names the keys to load (those withheld, once the owner's session opens).
    m_table.bind("store_load", lane_id::store, {A{"parciales", K::object, true}, A{"claves", K::list, true}},
                 need_store([this, owner_in](const command_args& a) {
        std::map<std::string, double> partial;
        if (a.has("parciales")) {
            for (const auto& [key, since] : a.value("parciales").items()) {
                if (since.is_number()) partial.emplace(key, since.get<double>());
            }
        }
        load_scope scope;
        scope.withhold_owners = !owner_in(a);
        if (a.has("claves")) {
            scope.only.emplace();
            for (const auto& k : a.value("claves")) if (k.is_string()) scope.only->push_back(k.get<std::string>());
        }
        auto loaded = m_store->load(partial, scope);
        // A load that fails may have met a torn page before the check of the whole file did: it
        // is checked at once, and a damaged file is named as such.
        if (!loaded.ok()) {
            if (auto h = check_store_pages(m_layout->store_file()); h.what == store_health::state::damaged) {
                set_health(h);
                return damaged_answer(h);
            }
        }
        // The first screen has its data: the whole file is checked now, beside it.
        check_pages_later();
        return loaded;
    }));
    m_table.bind("store_rows", lane_id::store, {A{"key", K::text}, A{"from", K::count}, A{"count", K::count}},
                 need_store([this, owner_in](const command_args& a) {
        if (withheld_from_cashier(a.text("key")) && !owner_in(a)) return command_result::needs_owner(std::string(k_owner_needed));
        return m_store->rows(a.text("key"), a.count("from"), a.count("count"));
    }));
    // The records of a span of moments ("desde" on, before "hasta") a screen over older records
    // reads when it opens: from index "from" on (past what the page holds), a part at a time.
    m_table.bind("store_period", lane_id::store,
                 {A{"key", K::text}, A{"desde", K::number}, A{"hasta", K::number}, A{"from", K::count}, A{"count", K::count}},
                 need_store([this, owner_in](const command_args& a) {
        if (withheld_from_cashier(a.text("key")) && !owner_in(a)) return command_result::needs_owner(std::string(k_owner_needed));
        return m_store->period(a.text("key"), period_bounds{a.number("desde"), a.number("hasta")}, a.count("from"),
                               a.count("count"));
    }));
    // A list is sent whole after a conflict: as much as an import. Without the owner's session a
    // page writes only what the cashier's table allows, judged op by op inside the transaction.
    m_table.bind("store_write", lane_id::store, {A{"ops", K::list}}, need_store([this, owner_in](const command_args& a) {
        for (const auto& op : a.value("ops")) {
            if (op.is_object() && op.contains("key") && op["key"].is_string() && host_kept_key(op["key"].get_ref<const std::string&>())) {
                return command_result::failure(host_kept_text(op["key"].get<std::string>()));
            }
        }
        return m_store->write(nlohmann::json(a.value("ops")), owner_in(a) ? writer::owner : writer::cashier);
    }), access::holder, body_size::bulk);
    m_table.bind("store_import", lane_id::store, {A{"textos", K::object}, A{"pistas", K::object, true}},
                 need_store([this](const command_args& a) { return import_texts(a); }), access::owner, body_size::bulk);
    m_table.bind("store_aside", lane_id::store, {A{"key", K::text}}, need_store([this](const command_args& a) {
        if (host_kept_key(a.text("key"))) return command_result::failure(host_kept_text(a.text("key")));
        return m_store->set_aside(a.text("key"), now_ms());
    }), access::owner);

    // A product photo kept apart, once; the record then carries the answer's reference. Photos
    // are chosen in the product editor, the owner's.
    m_table.bind("photo_put", lane_id::store, {A{"foto", K::text}},
                 need_store([this](const command_args& a) { return m_store->put_photo(a.text("foto")); }), access::owner,
                 body_size::bulk);
    // Imports: the file checked whole (nothing written), then written in one transaction once the
    // owner agreed. The store's lane keeps them in order with the page's writes.
    m_table.bind("import_check", lane_id::store,
                 {A{"formato", K::text}, A{"formas", K::object}, A{"archivo", K::bytes, true}, A{"copia", K::text, true}},
                 need_store([this](const command_args& a) { return with_pin_notice(import_check(a), a.page()); }),
                 access::owner, body_size::bulk);
    m_table.bind("import_apply", lane_id::store, {A{"id", K::text}},
                 need_store([this](const command_args& a) {
                     return m_imports.apply(a.text("id"), *m_store, [&](const imported_key& k) { return pin_may_come_in(a.page(), k); });
                 }), access::owner);
    m_table.bind("import_drop", lane_id::store, {A{"id", K::text}},
                 need_store([this](const command_args& a) { return m_imports.drop(a.text("id")); }), access::owner);
    m_table.bind("import_progress", lane_id::immediate, {},
                 [this](const command_args&) { return m_imports.progress(); });

    // The owner PIN: checked, counted and changed by the host alone.
    m_table.bind("pin_state", lane_id::files, {}, need_files([this](const command_args& a) {
        return m_pin->state(a.page(), now_ms());
    }));
    m_table.bind("pin_check", lane_id::files, {A{"pin", K::text}}, need_files([this](const command_args& a) {
        return m_pin->check(a.page(), a.text("pin"), now_ms());
    }));
    m_table.bind("pin_set", lane_id::files, {A{"pin", K::text}, A{"actual", K::text, true}},
                 need_files([this](const command_args& a) {
        const auto current = a.has("actual") ? std::optional<std::string>(a.text("actual")) : std::nullopt;
        return m_pin->change(a.page(), a.text("pin"), current, now_ms());
    }));
    m_table.bind("pin_lock", lane_id::files, {}, need_files([this](const command_args& a) {
        m_pin->lock(a.page());
        return command_result::success("null");
    }));

    // A sale as what it is: its record and the stock it takes, stored together once per sale id.
    // The page announces each sale before sending it and settles it once it knows how it ended,
    // so a sale whose answer was lost (the program killed) can be asked after, even at the next start.
    m_table.bind("sale_record", lane_id::store, {A{"venta", K::text}, A{"stock", K::list}, A{"at", K::list}},
                 need_store([this](const command_args& a) {
                     auto sale = read_sale_order(a.text("venta"), a.value("stock"), a.value("at"));
                     if (auto* err = std::get_if<std::string>(&sale)) return command_result::failure(*err);
                     return m_store->record_sale(std::get<sale_order>(sale));
                 }));
    m_table.bind("sale_announce", lane_id::store, {A{"venta", K::text}}, need_store([this](const command_args& a) {
        static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
        auto sale = read_sale_order(a.text("venta"), none, none);
        if (auto* err = std::get_if<std::string>(&sale)) return command_result::failure(*err);
        return m_store->announce_sale(std::get<sale_order>(sale).id, a.text("venta"));
    }));
    m_table.bind("sale_settle", lane_id::store, {A{"id", K::count}},
                 need_store([this](const command_args& a) { return m_store->settle_sale(a.count("id")); }));
    // A sale and what goes with it touch a few rows, whatever the history.
    for (const auto* name : {"sale_record", "sale_announce", "sale_settle"}) m_table.mark_brief(name);
    m_table.bind("sale_status", lane_id::store, {A{"id", K::count, true}}, need_store([this](const command_args& a) {
        return m_store->sales_status(a.has("id") ? std::optional(a.count("id")) : std::nullopt);
    }));

    // Files in the copies folder.
    m_table.bind("backup_write", lane_id::files, {A{"name", K::text}, A{"contents", K::text}}, [this](const command_args& a) {
        // While the store is damaged, or not there, no copy is written beside the shop's own.
        if (const auto h = health(); h.what == store_health::state::damaged) return damaged_answer(h);
        auto r = m_backups.write(a.text("name"), a.text("contents"));
        // The page wrote it from its own texts: how far the store had changed is not known.
        if (r.ok() && m_files_db) m_files_db->note_copy(*clean_backup_name(a.text("name")), {now_ms(), -1, a.text("contents").size()});
        return r;
    }, access::owner, body_size::bulk);
    // A copy holds the owner's books, and the PIN's stored form.
    m_table.bind("backup_read", lane_id::files, {A{"name", K::text}}, [this](const command_args& a) { return m_backups.read(a.text("name")); },
                 access::owner);
    m_table.bind("backup_list", lane_id::files, {}, [this](const command_args&) { return m_backups.list(); });
    m_table.bind("backup_delete", lane_id::files, {A{"name", K::text}}, [this](const command_args& a) {
        // While the store is damaged the copies are all there is: none is pruned.
        if (const auto h = health(); h.what == store_health::state::damaged) return damaged_answer(h);
        if (last_copy_with_sales(a.text("name"))) {
            return command_result::failure("la copia " + std::string(a.text("name")) +
                                           " es la última que guarda ventas de la tienda: no se borra");
        }
        auto r = m_backups.remove(a.text("name"));
        if (r.ok() && m_files_db) m_files_db->forget_copy(*clean_backup_name(a.text("name")));
        return r;
    }, access::owner);
    // `extra` holds the texts the host does not have yet: whole lists, at worst. Any page that
    // holds the store keeps its copies going, the cashier's too; the host prunes them.
    m_table.bind("backup_snapshot", lane_id::files,
                 {A{"name", K::text}, A{"head", K::text}, A{"extra", K::object, true}, A{"cuando", K::text, true}},
                 need_files([this, owner_in](const command_args& a) {
                     if (!owner_in(a)) {
                         if (auto why = cashier_copy_misfit(a)) return command_result::needs_owner(std::move(*why));
                     }
                     return snapshot(a);
                 }),
                 access::holder, body_size::bulk);
    m_table.bind("backup_copies", lane_id::files, {}, [this](const command_args&) {
        if (!m_files_db) return command_result::failure(std::string(k_unknown_path));
        return copies_in_order();
    });
    // A damaged store replaced by a copy (`name`), or by an empty one; the damaged file is kept.
    m_table.bind("store_recover", lane_id::store, {A{"name", K::text, true}}, [this](const command_args& a) {
        if (!m_store) return command_result::failure(std::string(k_unknown_path));
        return recover(a);
    });
    m_table.bind("export_prepare", lane_id::files,
                 {A{"nombre", K::text}, A{"indent", K::count}, A{"cabecera", K::object}, A{"claves", K::list, true},
                  A{"comoTexto", K::list, true}},
                 need_files([this](const command_args& a) { return export_prepare(a); }), access::owner);

    // Receipts straight to the printer the owner chose, without a dialog. Only a window prints
    // this way: elsewhere both commands answer "directa": false and the page uses the dialog.
    m_table.bind_later("printer_list", {}, [this](const command_args&, command_reply done) {
        silent_printer* printer = m_printer;
        if (!printer) return done(command_result::success(printers_json(false, {})));
        printer->list_printers([done](std::vector<printer_entry> found) {
            done(command_result::success(printers_json(true, found)));
        });
    }, access::any);
    m_table.bind_later("print_page", {A{"printer", K::text}, A{"width_mm", K::number}, A{"height_mm", K::number}},
                       [this](const command_args& a, command_reply done) {
        const page_print job{std::string(a.text("printer")), a.number("width_mm"), a.number("height_mm")};
        if (auto err = check_page_print(job)) return done(command_result::failure(*err));
        silent_printer* printer = m_printer;
        if (!printer) return done(command_result::success(R"({"directa":false})"));
        printer->print_page(job, [done](std::string error) {
            done(error.empty() ? command_result::success(R"({"directa":true})") : command_result::failure(std::move(error)));
        });
    }, access::any);

    // About the page and the program.
    m_table.bind("page_release", lane_id::immediate, {}, [](const command_args&) { return command_result::success("null"); },
                 access::any);
    // The heartbeat of the page that holds the store (see submit): answered now and then, and
    // sent again by the page at once, so a page that lives never loses the store to another.
    m_table.bind_later("page_hold", {}, [](const command_args&, command_reply done) {
        done(command_result::success(R"({"relevo":null})"));
    });
    m_table.bind("host_info", lane_id::immediate, {}, [this](const command_args&) {
        return command_result::success(
            nlohmann::json{{"ventana", m_options.window}, {"reinicios", m_restarts.load()}, {"inicio", m_started_ms}}.dump());
    }, access::any);
}

void host_commands::submit(std::string page, std::string command, std::string args_json, reply_fn done) {
    submit_with_bytes(std::move(page), std::move(command), std::move(args_json), std::string::npos, {}, std::move(done));
}

void host_commands::submit_with_bytes(std::string page, std::string command, std::string body_text, std::size_t args_size,
                                      std::string bytes_arg, reply_fn done) {
    if (args_size != std::string::npos && args_size > body_text.size()) {
        done(command_result::failure("cuerpo de " + command + " mas corto que sus argumentos"));
        return;
    }
    call_body body{std::move(body_text), args_size, std::move(bytes_arg)};
    const command_entry* entry = m_table.find(command);
    if (!entry) {
        done(command_result::failure("comando desconocido: " + command));
        return;
    }
    if (command == "page_release") {
        m_pages.release(page);
        if (m_pin) m_pin->lock(page);
        if (m_release_listener) m_release_listener();
    }
    if (entry->who != access::any) {
        const bool holds = command == "store_load" ? m_pages.claim(page) : m_pages.check(page);
        if (!holds) {
            done(command_result::not_owner(std::string(k_other_page)));
            return;
        }
        // The owner's session is this page's alone: a page that takes the store over (a reload,
        // another tab) starts without it.
        if (command == "store_load" && m_pin) m_pin->lock_all_but(page);
    }
    if (command == "page_hold") {
        m_pages.heartbeat(page, [done = std::move(done)](page_guard::beat b) {
            if (b == page_guard::beat::lost) return done(command_result::not_owner(std::string(k_other_page)));
            const char* how = b == page_guard::beat::after_close     ? R"({"relevo":"cerrada"})"
                              : b == page_guard::beat::after_silence ? R"({"relevo":"sin_respuesta"})"
                                                                     : R"({"relevo":null})";
            done(command_result::success(how));
        });
        return;
    }
    if (entry->lane == lane_id::immediate) {
        // Nothing here waits for the store's first look: an owner's command on this thread only
        // asks for the session.
        if (entry->who == access::owner && !(m_pin && m_pin->renew(page))) {
            return done(command_result::needs_owner(std::string(k_owner_needed)));
        }
        if (entry->later) start_later(*entry, body, page, std::move(done));
        else done(execute(*entry, body, page));
        return;
    }
    auto& lane = entry->lane == lane_id::store ? m_store_lane : m_files_lane;
    std::function<void()> job = [this, entry, page = std::move(page), body = std::move(body), done = std::move(done)] {
        auto refused = entry->who == access::owner ? owner_refusal(page) : std::nullopt;
        auto result = refused ? std::move(*refused) : execute(*entry, body, page);
        if (result.ok() && entry->name == m_stop_after) std::_Exit(k_stopped_status);
        done(std::move(result));
    };
    if (m_options.brief_here && entry->brief && lane.run_here_if_idle(job)) return;
    lane.post(std::move(job));
}

void host_commands::find_photo(std::string hash, std::function<void(std::optional<picture>)> done) {
    if (!m_photos_db) return done(std::nullopt);
    m_photos_lane.post([this, hash = std::move(hash), done = std::move(done)] {
        // A file that is damaged, or not VELK's, is never opened to look for a photo.
        if (health().what == store_health::state::damaged) return done(std::nullopt);
        const auto url = m_photos_db->photo(hash);
        const auto type = url ? photo_media_type(*url) : std::nullopt;
        if (!type) return done(std::nullopt);
        const auto comma = url->find(',');
        done(picture{std::string(*type), base64_decode(std::string_view(*url).substr(comma + 1)).value_or(std::string())});
    });
}

command_result host_commands::run(std::string_view page, std::string_view command, std::string_view args_json) {
    std::promise<command_result> answer;
    auto future = answer.get_future();
    submit(std::string(page), std::string(command), std::string(args_json),
           [&answer](command_result r) { answer.set_value(std::move(r)); });
    return future.get();
}

command_result host_commands::run_with_bytes(std::string_view page, std::string_view command, std::string body,
                                             std::size_t args_size, std::string_view bytes_arg) {
    std::promise<command_result> answer;
    auto future = answer.get_future();
    submit_with_bytes(std::string(page), std::string(command), std::move(body), args_size, std::string(bytes_arg),
                      [&answer](command_result r) { answer.set_value(std::move(r)); });
    return future.get();
}

command_result host_commands::handle_message(std::string_view message_json) {
    if (nests_deeper_than(message_json, k_max_nesting)) {
        return command_result::failure("mensaje de comando invalido: anidamiento de mas de " +
                                       std::to_string(k_max_nesting) + " niveles");
    }
    ordered message;
    try {
        message = ordered::parse(message_json);
    } catch (const std::exception& e) {
        return command_result::failure(std::string("mensaje de comando invalido: ") + e.what());
    }
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        return command_result::failure("mensaje de comando invalido: falta \"command\"");
    }
    const auto args = message.contains("args") ? message["args"].dump() : std::string("{}");
    const std::string page = "prueba";
    const auto& command = message["command"].get_ref<const std::string&>();
    // Tests speak as the one page of a window.
    if (command != "store_load") m_pages.claim(page);
    return run(page, command, args);
}

std::optional<command_result> host_commands::owner_refusal(std::string_view page) {
    // A damaged store is said first: no PIN can be proven on it, and nothing would run.
    if (const auto h = health(); h.what == store_health::state::damaged) return damaged_answer(h);
    if (!m_pin || !m_pin->renew(page)) return command_result::needs_owner(std::string(k_owner_needed));
    return std::nullopt;
}

command_result host_commands::snapshot(const command_args& a) {
    const auto when = a.has("cuando") ? copy_when_of(a.text("cuando")) : std::optional(copy_when::always);
    if (!when) return command_result::failure("\"cuando\" invalido: " + std::string(a.text("cuando")));
    static const ordered no_extra = ordered::object();
    const ordered& extra = a.has("extra") ? a.value("extra") : no_extra;
    if (*when != copy_when::always) {
        // Nothing to copy, or too soon after the last copy: the page is told when to ask again.
        const auto state = m_files_db->copy_state();
        if (state) {
            const auto d = decide_copy(*when, state->last, state->generation, extra.is_object() && !extra.empty(), now_ms());
            if (!d.write) return command_result::success(nlohmann::json{{"escrita", false}, {"esperaMs", d.wait_ms}}.dump());
        }
    }
    const auto file = m_backups.file_for(a.text("name"));
    if (const auto* err = std::get_if<std::string>(&file)) return command_result::failure(*err);
    const auto& path = std::get<std::filesystem::path>(file);
    atomic_file_writer writer(path);
    std::uint64_t bytes = 0;
    const auto to_disk = [&](std::string_view piece) {
        bytes += piece.size();
        return writer.write(piece);
    };
    std::optional<brotli_writer> packed;
    if (is_compressed_name(path.filename().string())) packed.emplace(to_disk, k_copy_quality);
    const auto put = [&](std::string_view piece) { return packed ? packed->write(piece) : to_disk(piece); };
    std::error_code ec = put(a.text("head"));
    if (ec) return command_result::failure(os_error_text(ec));
    std::int64_t generation = -1;
    auto members = m_files_db->snapshot_members(extra, put, &generation);
    if (!members.ok()) return members;
    if ((ec = put("}}")) || (packed && (ec = packed->finish())) || (ec = writer.commit())) {
        return command_result::failure(os_error_text(ec));
    }
    // A page's own text of the sales, sent along, is not counted here: the count is then not known.
    const std::int64_t sales = extra.is_object() && extra.contains(std::string(k_sales_key)) ? -1 : m_files_db->record_count(k_sales_key);
    m_files_db->note_copy(path.filename().string(), {now_ms(), generation, bytes, sales});
    mark_shop();
    prune_copies(path.filename().string());
    return command_result::success(nlohmann::json{{"escrita", true}, {"bytes", bytes}}.dump());
}

command_result host_commands::with_pin_notice(command_result checked, std::string_view page) {
    if (!checked.ok()) return checked;
    auto answer = ordered::parse(checked.text(), nullptr, false);
    if (!answer.is_object() || !answer.contains("id")) return checked;
    // A file that would bring in a PIN other than the one in force says so, for the owner to
    // hear before it replaces theirs (only a page that proved the PIN brings one in).
    const auto text = m_imports.pending_text(k_pin_key);
    if (!text || !pin_may_come_in(page, k_pin_key, *text)) return checked;
    const auto stored = m_files_db->own_text(k_pin_key);
    if (stored && *stored && **stored == *text) return checked;
    answer["pin"] = true;
    return command_result::success(answer.dump(-1, ' ', false, ordered::error_handler_t::replace));
}

std::optional<std::string> host_commands::cashier_copy_misfit(const command_args& a) {
    if (!a.has("extra") || !a.value("extra").is_object()) return std::nullopt;
    for (const auto& [key, text] : a.value("extra").items()) {
        // A text that stands in for the store's own in the copy: only one the page could store
        // as it is (the theme, or a key the store does not hold yet).
        if (withheld_from_cashier(key) || (cashier_change_of(key) != cashier_change::any && m_files_db->holds(key))) {
            return "una copia con \"" + key + "\" de la página la escribe solo el dueño";
        }
    }
    return std::nullopt;
}

void host_commands::prune_copies(std::string_view written) {
    const auto listed = copies_in_order();
    if (!listed.ok()) return;
    std::vector<std::string> older;
    for (auto& n : nlohmann::json::parse(listed.text()).get<std::vector<std::string>>()) {
        if (n.starts_with(k_copy_prefix) && n != written) older.push_back(std::move(n));
    }
    if (older.size() < k_copies_kept) return;
    const auto excess = older.size() - (k_copies_kept - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        if (last_copy_with_sales(older[i])) continue;
        if (m_backups.remove(older[i]).ok()) m_files_db->forget_copy(older[i]);
    }
}

command_result host_commands::import_check(const command_args& a) {
    if (a.has("archivo") == a.has("copia")) return command_result::failure("import_check: \"archivo\" o \"copia\", uno de los dos");
    if (a.has("archivo")) {
        // An automatic copy taken out of the copies folder is compressed: it is read as the text it
        // holds. Anything else is read as it is (and refused as it is, when it is no backup).
        const std::string_view bytes = a.bytes("archivo");
        const auto first = bytes.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && bytes[first] != '{' && !bytes.starts_with("\xEF\xBB\xBF")) {
            bool too_large = false;
            const auto limit = expanded_limit(bytes.size(), k_max_import_bytes);
            if (auto plain = brotli_decompress(bytes, limit, &too_large)) {
                return m_imports.check(a.text("formato"), a.value("formas"), *plain);
            }
            // A copy that would grow past what any copy grows to is refused as that, not read as text.
            if (too_large) return import_session::refused(import_refusal{"comprimido", {}, std::nullopt, {}, 0, limit});
        }
        return m_imports.check(a.text("formato"), a.value("formas"), bytes);
    }
    // An automatic copy, read from the copies folder (compressed or, from older versions, plain).
    const auto file = m_backups.file_for(a.text("copia"));
    if (const auto* err = std::get_if<std::string>(&file)) return command_result::failure(*err);
    std::ifstream in(std::get<std::filesystem::path>(file), std::ios::binary);
    if (!in) return command_result::failure("no se pudo leer la copia");
    std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return command_result::failure("no se pudo leer la copia");
    if (is_compressed_name(a.text("copia"))) {
        bool too_large = false;
        const auto limit = expanded_limit(contents.size(), k_max_import_bytes);
        auto plain = brotli_decompress(contents, limit, &too_large);
        if (!plain) return import_session::refused(import_refusal{too_large ? "comprimido" : "formato", {}, std::nullopt, {}, 0,
                                                                  too_large ? limit : 0});
        contents = std::move(*plain);
    }
    return m_imports.check(a.text("formato"), a.value("formas"), contents);
}

store_health host_commands::health() {
    std::unique_lock lock(m_health_mutex);
    m_health_known.wait(lock, [this] { return m_health.has_value(); });
    return *m_health;
}

void host_commands::set_health(store_health h) {
    {
        std::lock_guard lock(m_health_mutex);
        m_health = std::move(h);
    }
    m_health_known.notify_all();
}

shop_signs host_commands::shop_before() {
    std::error_code ec;
    shop_signs signs;
    signs.mark = std::filesystem::exists(m_layout->shop_mark(), ec);
    const auto listed = m_backups.list();
    signs.copies = listed.ok() && listed.text() != "[]";
    return signs;
}

void host_commands::mark_shop() {
    std::error_code ec;
    if (std::filesystem::exists(m_layout->shop_mark(), ec)) return;
    // Best effort: without it the copies still tell that a shop was kept here.
    if (!write_file_atomically(m_layout->shop_mark(), "VELK guarda en esta carpeta los datos de una tienda.\n")) {
        make_private_file(m_layout->shop_mark());
    }
}

command_result host_commands::recover(const command_args& a) {
    if (health().what != store_health::state::damaged) return command_result::failure("el almacén no está dañado");
    ordered texts = ordered::object();
    if (a.has("name")) {
        // The copy as the host wrote it, its PIN included: the damaged store's own is lost.
        const auto read = m_backups.read(a.text("name"));
        if (!read.ok()) return read;
        const ordered copy = ordered::parse(nlohmann::json::parse(read.text()).get<std::string>(), nullptr, false);
        if (copy.is_discarded() || !copy.is_object() || !copy.contains("data") || !copy["data"].is_object()) {
            return command_result::failure("la copia " + std::string(a.text("name")) + " no se puede leer");
        }
        for (const auto& [key, value] : copy["data"].items()) {
            if (!key_allowed(key) || key == k_old_pin_attempts_key) continue;
            if (!value.is_string()) return command_result::failure("la copia " + std::string(a.text("name")) + " está dañada: " + key);
            if (key == k_pin_key && !pin::storable(value.get_ref<const std::string&>())) continue;
            texts[key] = value;
        }
    }
    const auto aside = m_store->replace_damaged(texts, now_ms());
    if (!aside) return answer_of(aside.failure());
    set_health({store_health::state::ok, {}});
    mark_shop();
    return command_result::success(nlohmann::json{{"aparte", *aside}}.dump());
}

void host_commands::page_gone(std::string_view page) {
    m_pages.gone(page);
    if (m_pin) m_pin->lock(page);
}

command_result host_commands::import_texts(const command_args& a) {
    // The PIN comes in with an import (a restored copy, an export) only from a page that proved
    // the PIN, and only as a PIN; an older page's count of wrong entries never comes in.
    ordered texts = ordered::object();
    for (const auto& [key, value] : a.value("textos").items()) {
        if (host_kept_key(key) && !(value.is_string() && pin_may_come_in(a.page(), key, value.get_ref<const std::string&>()))) continue;
        texts[key] = value;
    }
    return m_store->import_texts(texts, a.has("pistas") ? a.value("pistas") : ordered());
}

bool host_commands::pin_may_come_in(std::string_view page, std::string_view key, std::string_view text) const {
    if (!host_kept_key(key)) return true;
    return key == k_pin_key && m_pin && m_pin->unlocked(page) && pin::storable(std::string(text));
}

bool host_commands::pin_may_come_in(std::string_view page, const imported_key& k) const {
    return !host_kept_key(k.key) || (!k.list && pin_may_come_in(page, k.key, k.text));
}

bool host_commands::last_copy_with_sales(std::string_view name) {
    if (!m_files_db) return false;
    const auto listed = copies_in_order();
    if (!listed.ok()) return false;
    const auto names = nlohmann::json::parse(listed.text()).get<std::vector<std::string>>();
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end() || std::next(at) == names.end()) return false;
    const auto sales = m_files_db->copy_sales();
    const auto known_empty = [&](const std::string& n) {
        const auto it = sales.find(n);
        return it != sales.end() && it->second == 0;
    };
    // Only copies known to hold no sale come after it: it is what is left of a shop with sales.
    return !known_empty(*at) && std::all_of(std::next(at), names.end(), known_empty);
}

command_result host_commands::copies_in_order() {
    auto listed = m_backups.list();
    if (!listed.ok()) return listed;
    auto names = nlohmann::json::parse(listed.text()).get<std::vector<std::string>>();
    // A damaged store is not opened: every copy's order is then unknown.
    const auto order = health().what == store_health::state::damaged ? std::map<std::string, std::int64_t>{} : m_files_db->copy_order();
    // Oldest first by when they were written. A copy the store has no record of (made by an
    // older version, copied in by hand, or written while the store was unreadable) takes the
    // place the time in its name gives it among the others: were it put first, the good copies
    // of a shop would be the first pruned.
    std::vector<std::string> known, unknown;
    for (auto& n : names) (order.contains(n) ? known : unknown).push_back(std::move(n));
    std::stable_sort(known.begin(), known.end(), [&](const std::string& x, const std::string& y) { return order.at(x) < order.at(y); });
    std::stable_sort(unknown.begin(), unknown.end(), [](const std::string& x, const std::string& y) { return copy_time(x) < copy_time(y); });
    names.clear();
    std::size_t k = 0;
    for (const auto& u : unknown) {
        while (k < known.size() && copy_time(known[k]) <= copy_time(u)) names.push_back(std::move(known[k++]));
        names.push_back(u);
    }
    while (k < known.size()) names.push_back(std::move(known[k++]));
    return command_result::success(nlohmann::json(names).dump());
}

command_result host_commands::export_prepare(const command_args& a) {
    export_layout layout;
    layout.indent = static_cast<int>(std::min<std::uint64_t>(a.count("indent"), 8));
    layout.head = a.value("cabecera");
    if (a.has("claves")) {
        layout.values = true;
        for (const auto& k : a.value("claves")) if (k.is_string()) layout.keys.push_back(k.get<std::string>());
    }
    if (a.has("comoTexto")) {
        for (const auto& k : a.value("comoTexto")) if (k.is_string()) layout.as_text.push_back(k.get<std::string>());
    }
    const auto id = random_hex(16);
    if (!id) return command_result::failure("no se pudo generar el nombre de la descarga");
    if (auto ec = data_layout::make_private_folder(m_layout->outbox())) return command_result::failure(os_error_text(ec));
    const auto file = m_layout->outbox() / (*id + ".json");
    std::uint64_t bytes = 0;
    {
        atomic_file_writer writer(file);
        auto r = m_files_db->export_file(layout, [&](std::string_view piece) {
            bytes += piece.size();
            return writer.write(piece);
        });
        if (!r.ok()) return r;
        if (auto ec = writer.commit()) return command_result::failure(os_error_text(ec));
    }
    {
        std::lock_guard lock(m_downloads_mutex);
        m_downloads.insert_or_assign(*id, download{file, std::string(a.text("nombre"))});
    }
    return command_result::success(nlohmann::json{{"url", "/__velk/descarga/" + *id},
                                                  {"nombre", a.text("nombre")},
                                                  {"bytes", bytes}}.dump());
}

std::optional<host_commands::download> host_commands::take_download(std::string_view id) {
    std::lock_guard lock(m_downloads_mutex);
    const auto it = m_downloads.find(id);
    if (it == m_downloads.end()) return std::nullopt;
    auto d = std::move(it->second);
    m_downloads.erase(it);
    return d;
}

}  // namespace velk
