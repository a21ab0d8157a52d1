// Product photos kept apart from the product records, once each, named by their content. A
// record carries a short reference in place of its photo ("img": "/__velk/foto/<sha-256>"), which
// the screens use as the picture's address; the host serves the picture there. Files that leave
// the store (copies, exports, what is set aside) carry the photo inline again, exactly as the
// record held it, and every way in (imports, the writes, an older store at its first start)
// takes inline photos out.
#pragma once

#include "lib/store_sql.hpp"

#include <deque>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace velk {

// The list whose records carry photos, and the member that holds one.
inline constexpr std::string_view k_photo_list_key = "raruzu_productos";
inline constexpr std::string_view k_photo_member = "img";
// Where the host serves a stored photo (on the document's own origin).
inline constexpr std::string_view k_photo_path = "/__velk/foto/";
// The largest photo kept apart (the editor makes JPEGs of about 20 KB); a larger one stays inline.
inline constexpr std::size_t k_max_photo_bytes = 4 * 1024 * 1024;

// The media type of a picture in the form the editor makes ("data:image/jpeg;base64,…", also
// PNG, GIF and WebP), with nothing but base64 after the comma; nothing for anything else.
std::optional<std::string_view> photo_media_type(std::string_view data_url);
// The reference a record carries for a stored photo, and the photo's name in one.
std::string photo_ref(std::string_view hash);
std::optional<std::string_view> hash_of_ref(std::string_view ref);

// A record (a JSON object's text) with its inline photo taken out: the record carrying the
// reference instead, the photo's name and its data URL. Nothing when the record has no photo to
// take out (none, a reference already, or a value the store keeps as it is).
struct split_photo {
    std::string record;
    std::string hash;
    std::string_view data_url;  // inside the record given
};
std::optional<split_photo> split_record_photo(std::string_view record);

// The records of a write to `key`: when it is the photo list, each inline photo is kept apart and
// its record rewritten into `owned`, which `texts` then points into.
outcome<> take_photos_out(store_connection& c, std::string_view key, std::vector<std::string_view>& texts,
                          std::deque<std::string>& owned);
// Keeps a photo (once: the same picture again changes nothing).
outcome<> keep_photo(store_connection& c, std::string_view hash, std::string_view data_url);
// The record as a file carries it: a stored photo's reference replaced by the photo. The record
// given when it has no reference (or one to a photo the store does not hold).
outcome<std::string_view> record_with_photo(store_connection& c, std::string_view record, std::string& scratch);
// A list's text (the page's own, say) with every record's photo inline; a text that is not a list
// as it is.
outcome<std::string> list_with_photos(store_connection& c, std::string_view list_text);
// The data URL of a stored photo, or nothing.
outcome<std::optional<std::string>> stored_photo(store_connection& c, std::string_view hash);
// Removes the photos no product record refers to (an edit that replaced one, an import).
outcome<> forget_unused_photos(store_connection& c);
// Takes the inline photos out of every stored product record (a store of an earlier version).
outcome<> split_stored_photos(store_connection& c);

}  // namespace velk
