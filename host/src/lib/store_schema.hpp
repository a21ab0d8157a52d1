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
struct store_health {
    enum class state { absent, ok, damaged } what = state::absent;
    std::string why;  // for a damaged one: what is wrong with it
};
// `copies_exist`: whether copies of a shop lie beside it. SQLite makes the file before it writes
// anything to it, so an empty file with nothing beside it is a first start cut short, not a shop
// that was lost.
store_health inspect_store_file(const std::filesystem::path& file, bool copies_exist);

}  // namespace velk
