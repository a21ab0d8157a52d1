// Opening the store's file: read-write, with full durability and in the current shape (an older
// store brought to it in one transaction), or, where the data folder cannot be written, read-only
// as it is, so the page still shows what it holds.
#pragma once

#include "lib/store_sql.hpp"

#include <filesystem>
#include <string>

namespace velk {

enum class store_access { read, write };

// Opens the connection unless it is open already for what `need` asks.
outcome<> open_store(store_connection& c, store_access need);

// What the store's file is, looked at before anything opens it to write: a file that cannot be
// read whole (empty, not a store, failing SQLite's own check) is damaged, and must be neither
// used nor written over.
// A store that is not there, is another program's file or holds nothing, in a folder that held a
// shop before, is damaged the same way: opened as an empty shop, it would push the shop's copies
// out one by one.
struct store_health {
    enum class state { absent, ok, damaged } what = state::absent;
    std::string why;  // for a damaged one: what is wrong with it
    bool missing = false;  // damaged because the shop's data are not there or are not VELK's
    bool holds_data = false;  // a sound store that holds some of a shop's data
};
// What the folder says of a shop before it (see data_layout::shop_mark): `copies` lie beside the
// store, and the `mark` the program leaves once the store has kept a shop's data. A store missing
// beside either was lost; a store that holds nothing was emptied only where the mark says it held
// something (copies alone may have been written before anything was stored). SQLite makes the
// file before it writes anything to it, so an empty file with nothing beside it is a first start
// cut short, not a shop that was lost.
struct shop_signs {
    bool copies = false;
    bool mark = false;
    bool any() const { return copies || mark; }
};
// `check_pages`: also SQLite's check of every page (PRAGMA quick_check), which reads the whole file;
// without it only what the file is (its header, whose it is, whether it holds anything) is looked
// at, which costs the same whatever the history.
store_health inspect_store_file(const std::filesystem::path& file, shop_signs before, bool check_pages = true);

// SQLite's check of every page of a store in use (read through its log): damaged when it fails.
store_health check_store_pages(const std::filesystem::path& file);

// The number a store's file carries in its header to say it is VELK's ("VELK").
inline constexpr int k_velk_application_id = 0x56454C4B;

}  // namespace velk
