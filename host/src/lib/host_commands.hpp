// Every command the page can send the host, bound in one table (see the constructor), and the
// machinery around them: arguments checked against the table, the page that holds the store,
// and the lanes the commands run on so the window's thread never waits for the disk.
#pragma once

#include "lib/backup_commands.hpp"
#include "lib/command_lanes.hpp"
#include "lib/command_result.hpp"
#include "lib/command_table.hpp"
#include "lib/owner_pin.hpp"
#include "lib/data_layout.hpp"
#include "lib/import_session.hpp"
#include "lib/page_guard.hpp"
#include "lib/silent_printer.hpp"
#include "lib/store_db.hpp"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velk {

// For tests only (see test_switches): the program ends at once (as if killed) right after the
// command the test build was told has done its work and before its answer leaves, e.g. a sale
// stored whose answer is lost.
inline constexpr int k_stopped_status = 86;

// The error text a page gets while another page holds the store.
inline constexpr std::string_view k_other_page = "VELK está abierto en otra página o pestaña; esta no guarda nada.";
// The error text of a command only the owner may run, from a page without the owner's session.
inline constexpr std::string_view k_owner_needed = "Solo el dueño puede hacerlo: entra con el PIN del dueño.";
// How many automatic copies are kept: a new copy pushes the oldest out.
inline constexpr std::size_t k_copies_kept = 15;
// Every automatic copy's name begins so; other files in the folder are never pruned.
inline constexpr std::string_view k_copy_prefix = "velk-tienda-";

class host_commands {
public:
    struct options {
        // The window: its newest page always holds the store. Serve mode: the first tab does.
        bool window = true;
        // How long the holder may go without a heartbeat before another tab may take over, and
        // how long the host keeps each heartbeat before answering it.
        std::chrono::steady_clock::duration lease = std::chrono::seconds(15);
        std::chrono::steady_clock::duration beat_every = std::chrono::seconds(10);
        // The time the owner's sessions are measured by (tests move it on).
        owner_pin::clock_fn clock = owner_pin::clock::now;
        // The carrier's thread draws nothing (serve mode): a brief command of the store's lane (a
        // sale) runs there while the lane is free, so its answer leaves from where its commit
        // finished instead of crossing to the lane's thread and back.
        bool brief_here = false;
    };

    // `layout` is nothing when the system has no per-user data folder: every command that
    // needs one then answers "unknown path".
    host_commands(std::optional<data_layout> layout, options opts);
    ~host_commands();
    host_commands(const host_commands&) = delete;
    host_commands& operator=(const host_commands&) = delete;

    using reply_fn = std::function<void(command_result)>;

    // Runs `command` for `page` with the JSON text of its named arguments. `done` is called
    // exactly once: on the command's lane, or at once on the caller's thread (a brief command
    // too, with `brief_here`).
    void submit(std::string page, std::string command, std::string args_json, reply_fn done);
    // A call whose body is its arguments' JSON text (the first `args_size` bytes) followed by the
    // bytes of the argument `bytes_arg` (a file the page sends as it is).
    void submit_with_bytes(std::string page, std::string command, std::string body, std::size_t args_size,
                           std::string bytes_arg, reply_fn done);
    // The same, waiting for the answer.
    command_result run(std::string_view page, std::string_view command, std::string_view args_json);
    command_result run_with_bytes(std::string_view page, std::string_view command, std::string body, std::size_t args_size,
                                  std::string_view bytes_arg);
    // A whole call as one JSON text {"command": ..., "args": {...}} from the page "prueba"
    // (tests and fuzzing).
    command_result handle_message(std::string_view message_json);

    struct download {
        std::filesystem::path file;
        std::string name;
    };
    // A stored product photo, looked up off the window's thread; nothing when the store holds no
    // photo of that name. `done` may be called on another thread.
    struct picture {
        std::string media_type;
        std::string bytes;
    };
    void find_photo(std::string hash, std::function<void(std::optional<picture>)> done);

    // An export prepared by `export_prepare`, handed out once.
    std::optional<download> take_download(std::string_view id);

    // A request of `page` was dropped before its answer (serve mode: the browser let go of the
    // page): it no longer holds the store.
    void page_gone(std::string_view page);

    // The window's web process died and the page was loaded again.
    // Starts the check of every page of the store on a thread of its own, once (see the
    // constructor); a store it finds damaged is refused from then on.
    void check_pages_later();
    // Waits until that check is done (at once when it was never asked for). For tests.
    void wait_for_page_check();
    void note_page_restart(int times = 1) { m_restarts += times; }

    // Called (on the thread that submits the command) each time a page says it is going away.
    // A window that cannot await the page's close routine learns from this that it has settled.
    // Set before the page loads and left alone afterwards.
    void on_page_release(std::function<void()> listener) { m_release_listener = std::move(listener); }

    // The window's way of printing a receipt without a dialog; serve mode has none, nor a
    // window whose web view cannot print by itself. Installed before the page can ask for it and
    // removed (nullptr) before the printer goes; only the `immediate` commands use it, on the
    // window's main thread, where it is also installed and removed.
    void set_printer(silent_printer* printer) { m_printer = printer; }

    const command_table& table() const { return m_table; }
    // Waits until every queued command has run.
    void drain();

private:
    void bind_all();
    command_result export_prepare(const command_args& args);
    command_result snapshot(const command_args& args);
    command_result import_check(const command_args& args);
    command_result copies_in_order();
    command_result import_texts(const command_args& args);
    // The PIN comes in with an import (a restored copy, an export) only from a page that proved
    // the PIN, and only as a PIN; an older page's count of wrong entries never comes in.
    bool pin_may_come_in(std::string_view page, std::string_view key, std::string_view text) const;
    bool pin_may_come_in(std::string_view page, const imported_key& k) const;
    command_result recover(const command_args& args);
    // What the store's file was found to be at start (waits for the first look), and after a restore.
    store_health health();
    void set_health(store_health h);
    // What this data folder says of a shop before this start: its mark, copies in it.
    shop_signs shop_before();
    // Leaves the mark that this folder holds a shop's data.
    void mark_shop();
    // Whether the copy `name` may hold sales while every copy written after it is known to hold
    // none: the last copy of a shop that had sales, which copies of an emptied shop never push out.
    bool last_copy_with_sales(std::string_view name);
    // A checked import's answer, with "pin": true when applying it would put in another PIN.
    command_result with_pin_notice(command_result checked, std::string_view page);
    // After the copy `written`: the oldest copies beyond the k_copies_kept newest go, but never the
    // last copy of a shop with sales.
    void prune_copies(std::string_view written);
    // Why a page without the owner's session may not write this copy, if it may not: the copy is
    // the store as the host holds it, with only such texts of the page as it could store itself.
    std::optional<std::string> cashier_copy_misfit(const command_args& args);
    // Why a command only the owner may run is not run for `page`, if it is not: the store is
    // damaged, or the page holds no owner's session. A session that holds lasts from now.
    std::optional<command_result> owner_refusal(std::string_view page);

    std::optional<data_layout> m_layout;
    options m_options;
    command_table m_table;
    page_guard m_pages;
    backup_commands m_backups;
    // One connection per lane: the store's lane writes; the files' lane reads for copies and
    // exports and keeps the order of the copies.
    std::unique_ptr<store_db> m_store;
    std::unique_ptr<store_db> m_files_db;
    // Photos are served from a connection and a lane of their own: a picture never waits behind a
    // copy being written or an import, nor holds up a sale.
    std::unique_ptr<store_db> m_photos_db;
    import_session m_imports;
    // On the files' lane, beside the copies: checking a PIN takes a tenth of a second, which a
    // sale waiting on the store's lane should not.
    std::unique_ptr<owner_pin> m_pin;
    std::mutex m_health_mutex;
    std::condition_variable m_health_known;
    std::optional<store_health> m_health;
    // The check of every page of the store: asked for (before the start, or after the first load)
    // and done; the thread that runs it after the first load.
    // When this run began (the wall clock): a page tells by it whether the program stopped since
    // a sale it was not told of.
    std::int64_t m_started_ms = 0;
    std::atomic<bool> m_pages_checked{false};
    bool m_pages_done = false;
    std::thread m_page_check;
    std::mutex m_downloads_mutex;
    std::map<std::string, download, std::less<>> m_downloads;
    std::atomic<int> m_restarts{0};
    std::atomic<silent_printer*> m_printer{nullptr};
    std::string m_stop_after;
    std::function<void()> m_release_listener;
    // Answers the heartbeats that are due, about once a second.
    std::mutex m_ticker_mutex;
    std::condition_variable m_ticker_wake;
    bool m_ticker_stop = false;
    std::thread m_ticker;
    // Declared last: destroyed first, so queued commands finish while everything they use is
    // still there.
    command_lane m_files_lane;
    command_lane m_store_lane;
    command_lane m_photos_lane;
};

}  // namespace velk
