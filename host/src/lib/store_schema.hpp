// Opening the store's file: read-write, with full durability and in the current shape (an older
// store brought to it in one transaction), or, where the data folder cannot be written, read-only
// as it is, so the page still shows what it holds.
#pragma once

#include "lib/store_sql.hpp"

namespace velk {

enum class store_access { read, write };

// Opens the connection unless it is open already for what `need` asks.
outcome<> open_store(store_connection& c, store_access need);

}  // namespace velk
