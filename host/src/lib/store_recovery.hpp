// A store whose file is damaged is never written over: the owner restores a copy (or starts
// anew), and the damaged file is set aside, whole and untouched, under a name of its own beside
// the new store, for whoever can still get something out of it.
#pragma once

#include "lib/store_outcome.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace velk {

// Builds a new store from `texts` (key → its text, as a copy holds them) beside `file`, sets the
// damaged file and its log aside, and puts the new store in its place. At every moment `file` is
// either the damaged store or the whole new one. Answers the name the damaged file was set aside
// under (empty when there was no file to keep).
outcome<std::string> replace_damaged_store(const std::filesystem::path& file, const nlohmann::ordered_json& texts,
                                           std::int64_t now_ms);

}  // namespace velk
