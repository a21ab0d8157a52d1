/*
 * Moves product pictures between the records that embed them and a table keyed by hash. On the way
 * in, a record's photo member is located, checked as a base64 picture, hashed and stored, and the
 * member is overwritten with a path ending in that hash; on the way out the path is looked up and
 * the stored text spliced back into the same place. Both directions share the same helpers for
 * finding and replacing the member, so the rest of the record keeps its bytes. Two passes over the
 * whole store split records already saved and drop rows no record names.
 */
#include "lib/store_photos.hpp"

#include "lib/base64.hpp"

#include "lib/json_text.hpp"
#include "lib/sha256.hpp"

#include <sqlite3.h>

#include <set>
#include <vector>

namespace velk {

namespace {

// Compared exactly, case included, so "image/jpg" or "IMAGE/PNG" does not match and such a photo
// stays inline.
constexpr std::string_view k_media_types[] = {"image/jpeg", "image/png", "image/gif", "image/webp"};

bool is_hex_hash(std::string_view s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The string value of the photo member, without its quotes, and where it stands; nothing when the
// member is absent or is not a string written without escapes (such a value is kept as it is).
struct photo_value {
    std::string_view text;
    json_text::span at;
};
// The span covers the quotes and the text does not: in {"img":"abc"} the span is 7 to 12 and the
// text is the 3 characters from 8. Both refer to the given record, which must outlive them.
std::optional<photo_value> photo_of(std::string_view record) {
    const auto at = json_text::member_value(record, k_photo_member);
    if (!at || at->end - at->begin < 2 || record[at->begin] != '"') return std::nullopt;
    const auto inner = record.substr(at->begin + 1, at->end - at->begin - 2);
    if (inner.find('\\') != std::string_view::npos) return std::nullopt;
    return photo_value{inner, *at};
}

// The inner text goes in without escaping, so it must hold no quote, backslash or control
// character, or the record stops being valid JSON.
std::string with_value(std::string_view record, const json_text::span& at, std::string_view inner) {
    std::string out;
    out.reserve(record.size() - (at.end - at.begin) + inner.size() + 2);
    out.append(record.substr(0, at.begin));
    out.push_back('"');
    out.append(inner);
    out.push_back('"');
    out.append(record.substr(at.end));
    return out;
}

}  // namespace

std::optional<std::string_view> photo_media_type(std::string_view url) {
    constexpr std::string_view data = "data:";
    constexpr std::string_view b64 = ";base64,";
    // The limit counts the characters of the whole URL, not the decoded picture: 4,194,304 base64
    // characters hold about 3 MB of image.
    if (!url.starts_with(data) || url.size() > k_max_photo_bytes) return std::nullopt;
    const auto comma = url.find(b64);
    if (comma == std::string_view::npos) return std::nullopt;
    // For "data:image/png;base64,AAAA" the marker is found at 14, so the type is the 9 characters
    // from 5 and the payload starts at 22. An extra parameter before the marker becomes part of
    // the type and fails the match.
    const auto type = url.substr(data.size(), comma - data.size());
    bool known = false;
    for (const auto t : k_media_types) known |= t == type;
    if (!known || !is_padded_base64(url.substr(comma + b64.size()))) return std::nullopt;
    return type;
}

std::string photo_ref(std::string_view hash) { return std::string(k_photo_path) + std::string(hash); }

std::optional<std::string_view> hash_of_ref(std::string_view ref) {
    if (!ref.starts_with(k_photo_path)) return std::nullopt;
    const auto hash = ref.substr(k_photo_path.size());
    if (!is_hex_hash(hash)) return std::nullopt;
    return hash;
}

std::optional<split_photo> split_record_photo(std::string_view record) {
    const auto photo = photo_of(record);
    // A reference does not start with "data:", so a record already split is left alone and
    // splitting twice is harmless.
    if (!photo || !photo_media_type(photo->text)) return std::nullopt;
    // The hash is taken over the data URL's text, not the decoded picture, so the same image under
    // another media type gets another name.
    auto hash = sha256_hex(photo->text);
    auto rewritten = with_value(record, photo->at, photo_ref(hash));
    return split_photo{std::move(rewritten), std::move(hash), photo->text};
}

outcome<> take_photos_out(store_connection& c, std::string_view key, std::vector<std::string_view>& texts,
                          std::deque<std::string>& owned) {
    if (key != k_photo_list_key) return {};
    for (auto& text : texts) {
        auto split = split_record_photo(text);
        if (!split) continue;
        // The photo must be stored before the text is replaced, because the data URL is a view
        // into the old text.
        if (auto r = keep_photo(c, split->hash, split->data_url); !r) return r;
        // A deque keeps its elements in place as it grows; in a vector, growth would move the
        // strings and leave earlier views dangling.
        text = owned.emplace_back(std::move(split->record));
    }
    return {};
}

outcome<> keep_photo(store_connection& c, std::string_view hash, std::string_view data_url) {
    // The first row for a hash stands whatever data comes later, so the hash passed must be that
    // of this very text.
    sqlite3_stmt* st = c.prepare("INSERT INTO photos (hash, data) VALUES (?1, ?2) ON CONFLICT(hash) DO NOTHING");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, hash);
    bind_text(st, 2, data_url);
    if (sqlite3_step(st) != SQLITE_DONE) return c.error();
    return {};
}

outcome<std::optional<std::string>> stored_photo(store_connection& c, std::string_view hash) {
    sqlite3_stmt* st = c.prepare("SELECT data FROM photos WHERE hash = ?1");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, hash);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return std::optional<std::string>(std::string(column_text(st, 0)));
    if (rc != SQLITE_DONE) return c.error();
    // A missing photo is a success holding an empty optional, which keeps it distinct from a
    // database error.
    return std::optional<std::string>();
}

// The result views either the record or the scratch string, so it must be used before the next
// call with the same scratch.
outcome<std::string_view> record_with_photo(store_connection& c, std::string_view record, std::string& scratch) {
    // Most records have no reference: a quick look for the path before any parsing.
    if (record.find(k_photo_path) == std::string_view::npos) return record;
    const auto photo = photo_of(record);
    if (!photo) return record;
    const auto hash = hash_of_ref(photo->text);
    if (!hash) return record;
    sqlite3_stmt* st = c.prepare("SELECT data FROM photos WHERE hash = ?1");
    if (!st) return c.error();
    statement_use use(st);
    bind_text(st, 1, *hash);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) return record;
    if (rc != SQLITE_ROW) return c.error();
    // The row's text lasts only until the statement is stepped or reset, so it is copied into
    // scratch while the statement is still in use.
    scratch = with_value(record, photo->at, column_text(st, 0));
    return std::string_view(scratch);
}

outcome<std::string> list_with_photos(store_connection& c, std::string_view list_text) {
    const auto items = json_text::split_list(list_text);
    if (!items) return std::string(list_text);
    std::string out = "[";
    std::string scratch;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto whole = record_with_photo(c, (*items)[i], scratch);
        if (!whole) return whole.failure();
        if (i) out.push_back(',');
        out.append(*whole);
    }
    out.push_back(']');
    return out;
}

outcome<> forget_unused_photos(store_connection& c) {
    std::set<std::string, std::less<>> used;
    auto listed = c.each_row("SELECT text FROM records WHERE key = ?1", k_photo_list_key, [&](sqlite3_stmt* st) {
        if (const auto photo = photo_of(column_text(st, 0))) {
            if (const auto hash = hash_of_ref(photo->text)) used.emplace(*hash);
        }
        return outcome<>{};
    });
    if (!listed) return listed;
    // Hashes are gathered first and deleted after the scan ends, since SQLite does not define
    // whether a running SELECT sees rows changed in its table.
    std::vector<std::string> unused;
    sqlite3_stmt* all = c.prepare("SELECT hash FROM photos");
    if (!all) return c.error();
    {
        statement_use use(all);
        int rc;
        while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
            const auto hash = column_text(all, 0);
            if (!used.contains(hash)) unused.emplace_back(hash);
        }
        if (rc != SQLITE_DONE) return c.error();
    }
    for (const auto& hash : unused) {
        if (auto r = c.run_for_key("DELETE FROM photos WHERE hash = ?1", hash); !r) return r;
    }
    return {};
}

outcome<> split_stored_photos(store_connection& c) {
    struct change {
        std::int64_t rowid;
        std::string record;
    };
    // Rewritten records wait here until the scan is over, so the UPDATE never touches the table
    // being read. The photos go in during the scan, while the row's text they view is still valid.
    std::vector<change> changes;
    auto r = c.each_row("SELECT rowid, text FROM records WHERE key = ?1", k_photo_list_key, [&](sqlite3_stmt* st) {
        if (auto split = split_record_photo(column_text(st, 1))) {
            if (auto kept = keep_photo(c, split->hash, split->data_url); !kept) return kept;
            changes.push_back({sqlite3_column_int64(st, 0), std::move(split->record)});
        }
        return outcome<>{};
    });
    if (!r) return r;
    sqlite3_stmt* up = c.prepare("UPDATE records SET text = ?2 WHERE rowid = ?1");
    if (!up) return c.error();
    for (const auto& ch : changes) {
        statement_use use(up);
        sqlite3_bind_int64(up, 1, ch.rowid);
        bind_text(up, 2, ch.record);
        if (sqlite3_step(up) != SQLITE_DONE) return c.error();
    }
    return {};
}

}  // namespace velk
