// Every command the page can send the host, bound in one table (see the constructor), and the
// machinery around them: arguments checked against the table, the page that holds the store,
// and the lanes the commands run on so the window's thread never waits for the disk.
#pragma once

#include "lib/backup_commands.hpp"
#include "lib/command_lanes.hpp"
#include "lib/command_result.hpp"
#include "lib/command_table.hpp"
#include "lib/data_layout.hpp"
#include "lib/import_session.hpp"
#include "lib/page_guard.hpp"
#include "lib/silent_printer.hpp"
#include "lib/store_db.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// For tests only: the program ends at once (as if killed) right after the command this variable
// names has done its work and before its answer leaves, e.g. a sale stored whose answer is lost.
inline constexpr const char* k_stop_after_variable = "VELK_TEST_STOP_AFTER";
inline constexpr int k_stopped_status = 86;

// The error text a page gets while another page holds the store.
inline constexpr std::string_view k_other_page = "VELK está abierto en otra página o pestaña; esta no guarda nada.";

class host_commands {
public:
    struct options {
        // The window: its newest page always holds the store. Serve mode: the first tab does.
        bool window = true;
        std::chrono::steady_clock::duration lease = std::chrono::seconds(90);
    };

    // `layout` is nothing when the system has no per-user data folder: every command that
    // needs one then answers "unknown path".
    host_commands(std::optional<data_layout> layout, options opts);
    ~host_commands();
    host_commands(const host_commands&) = delete;
    host_commands& operator=(const host_commands&) = delete;

    using reply_fn = std::function<void(command_result)>;

    // Runs `command` for `page` with the JSON text of its named arguments. `done` is called
    // exactly once: on the command's lane, or at once on the caller's thread.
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

    // The window's web process died and the page was loaded again.
    void note_page_restart() { ++m_restarts; }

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
    std::mutex m_downloads_mutex;
    std::map<std::string, download, std::less<>> m_downloads;
    std::atomic<int> m_restarts{0};
    std::atomic<silent_printer*> m_printer{nullptr};
    std::string m_stop_after;
    std::function<void()> m_release_listener;
    // Declared last: destroyed first, so queued commands finish while everything they use is
    // still there.
    command_lane m_files_lane;
    command_lane m_store_lane;
    command_lane m_photos_lane;
};

}  // namespace velk
