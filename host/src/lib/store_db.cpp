// The store's one door: each call opens what it needs and answers the outcome of the step below
// it as a command's answer.
#include "lib/store_db.hpp"

#include "lib/sha256.hpp"
#include "lib/store_copies.hpp"
#include "lib/store_photos.hpp"
#include "lib/store_recovery.hpp"
#include "lib/store_schema.hpp"
#include "lib/store_writes.hpp"

#include <sqlite3.h>

namespace velk {

using json = nlohmann::json;

namespace {

// A step that answers a JSON text, as a command's answer.
command_result answer_text(outcome<std::string> answer) {
    // The text is moved out of the step's result, since a load's answer can be about as large as
    // the store itself.
    return answer ? command_result::success(std::move(*answer)) : answer_of(answer.failure());
}

}  // namespace

store_db::store_db(std::filesystem::path file) : m_connection(std::make_unique<store_connection>(std::move(file))) {}

store_db::~store_db() = default;

// Example of a partial load: a list whose records have the moments 1500, 900, none and 800, asked
// with the moment 1000. The last record at or after it is the first, the last without a moment is
// the third, so the cut falls on the third: three records are sent, "r" is 1 and "h", the records
// without a moment in the whole list, is 1.
command_result store_db::load(const std::map<std::string, double>& partial, const load_scope& scope) {
    // The page's first look at the store: what no record refers to any more can go. A store
    // that cannot be written is read all the same.
    (void)tidy_photos(*m_connection);
    return answer_text(load_answer(*m_connection, partial, scope));
}

// A span past the end is clipped, not refused: of 10 records, from 8 with count 5 gives two
// records and "r" 0, and from 12 gives an empty list and "r" 0.
command_result store_db::rows(std::string_view key, std::uint64_t from, std::uint64_t count) {
    return answer_text(rows_answer(*m_connection, key, from, count));
}

// Both ends work as a half-open span, and a record without a moment matches no period. With the
// moments 5, 20, 30, 8, 25 and the period [10, 30), from 0 and count 1 give the record at index 1
// and "r" 1; the next call passes from 2, one past the last index received, and gets the one at
// index 4.
command_result store_db::period(std::string_view key, const period_bounds& period, std::uint64_t from, std::uint64_t count) {
    return answer_text(period_answer(*m_connection, key, period, from, count));
}

command_result store_db::write(const json& ops, writer who) {
    if (!ops.is_array()) return command_result::failure("\"ops\" no es una lista");
    const auto versions = write_batch(*m_connection, ops, who);
    if (!versions) return answer_of(versions.failure());
    // Starts as an object so that a batch touching no key answers {"v":{}} and not {"v":null}.
    json answer = json::object();
    for (const auto& [k, v] : *versions) answer[k] = v;
    return command_result::success(json{{"v", answer}}.dump());
}

command_result store_db::import_texts(const nlohmann::ordered_json& texts, const nlohmann::ordered_json& hints) {
    if (!texts.is_object()) return command_result::failure("\"textos\" no es un objeto");
    json ops = json::array();
    for (const auto& [key, value] : texts.items()) {
        // Every text is checked before the batch is handed on, so one bad value refuses the import
        // with nothing written.
        if (!value.is_string()) return command_result::failure("\"" + key + "\" no es un texto");
        json op{{"op", "set"}, {"key", key}, {"text", value}};
        // Hints are optional twice over: the default argument is null, not an object, and a key
        // whose hints are missing or not a list is still imported, without them.
        if (hints.is_object()) {
            if (const auto h = hints.find(key); h != hints.end() && h->is_array()) op["hints"] = *h;
        }
        ops.push_back(std::move(op));
    }
    return answer_of(write_batch(*m_connection, ops), "null");
}

command_result store_db::import_prepared(const prepared_import& import) {
    return answer_of(write_import(*m_connection, import), "null");
}

command_result store_db::put_photo(std::string_view data_url) {
    if (!photo_media_type(data_url)) return command_result::failure("foto invalida: no es una imagen JPEG, PNG, GIF o WebP en base64");
    // The name is taken from the whole data URL, media type included, not from the decoded
    // picture: the same text gives the same reference each time.
    const auto hash = sha256_hex(data_url);
    // The steps run in a lambda so that each can return its own failure early, and the transaction
    // object is gone before the answer is built.
    auto kept = [&]() -> outcome<> {
        if (auto r = open_store(*m_connection, store_access::write); !r) return r;
        // Takes SQLite's write lock at the start, so a busy store fails here and not halfway
        // through the step.
        transaction tx(m_connection->handle(), "BEGIN IMMEDIATE");
        if (!tx.open()) return m_connection->error();
        if (auto r = keep_photo(*m_connection, hash, data_url); !r) return r;
        if (!tx.commit()) return m_connection->error();
        return {};
    }();
    return answer_of(kept, json{{"ref", photo_ref(hash)}}.dump());
}

std::optional<std::string> store_db::photo(std::string_view hash) {
    if (!open_store(*m_connection, store_access::read) || m_connection->first_shape()) return std::nullopt;
    auto found = stored_photo(*m_connection, hash);
    // Two layers fold into one: a failed read and a photo the store lacks both come back as
    // nothing.
    return found ? *found : std::nullopt;
}

command_result store_db::record_sale(const sale_order& sale) {
    // The qualifier is required: inside the class the plain name finds this method, not the free
    // function that does the work.
    return answer_text(velk::record_sale(*m_connection, sale));
}

command_result store_db::announce_sale(std::uint64_t id, std::string_view text) {
    return answer_of(velk::announce_sale(*m_connection, id, text), "null");
}

command_result store_db::settle_sale(std::uint64_t id) {
    return answer_of(velk::settle_sale(*m_connection, id), "null");
}

command_result store_db::sales_status(std::optional<std::uint64_t> id) {
    return answer_text(velk::sales_status(*m_connection, id));
}

command_result store_db::set_aside(std::string_view key, std::int64_t now_ms) {
    return answer_of(set_key_aside(*m_connection, key, now_ms), "null");
}

command_result store_db::snapshot_members(const nlohmann::ordered_json& extra, const text_sink& sink,
                                          std::int64_t* generation) {
    const auto written = write_snapshot_members(*m_connection, extra, sink);
    // Set on success only; on failure the caller's number stays as it was. The count is read in
    // the same transaction as the members, so it belongs to exactly the texts sent.
    if (written && generation) *generation = *written;
    return answer_of(written, "null");
}

command_result store_db::export_file(const export_layout& layout, const text_sink& sink) {
    // The sink receives pieces while the store is still being read, so after a failure it may
    // already hold the beginning of a file; only a success means the text is whole.
    return answer_of(write_export(*m_connection, layout, sink), "null");
}

store_health store_db::health(shop_signs before, bool check_pages) const {
    return inspect_store_file(m_connection->file(), before, check_pages);
}

outcome<std::string> store_db::replace_damaged(const nlohmann::ordered_json& texts, std::int64_t now_ms) {
    // The connection lets go of the file before it is set aside and another takes its place.
    m_connection->close();
    return replace_damaged_store(m_connection->file(), texts, now_ms);
}

// A missing key and a key that holds a list both give an empty value as a success; a failure means
// the store could not be read.
outcome<std::optional<std::string>> store_db::own_text(std::string_view key) { return read_key_text(*m_connection, key); }

outcome<> store_db::set_own_text(std::string_view key, std::string_view text) {
    const auto done = write_batch(*m_connection, json::array({json{{"op", "set"}, {"key", key}, {"text", text}}}));
    if (!done) return done.failure();
    return {};
}

outcome<std::optional<std::int64_t>> store_db::meta(std::string_view name) { return read_meta(*m_connection, name); }

outcome<> store_db::set_meta(std::string_view name, std::int64_t value) { return write_meta(*m_connection, name, value); }

command_result store_db::note_copy(std::string_view name, const last_copy& copy) {
    return answer_of(note_copy_written(*m_connection, name, copy), "null");
}

command_result store_db::forget_copy(std::string_view name) {
    return answer_of(forget_copy_written(*m_connection, name), "null");
}

std::map<std::string, std::int64_t> store_db::copy_order() { return written_copy_order(*m_connection); }

std::map<std::string, std::int64_t> store_db::copy_sales() { return written_copy_sales(*m_connection); }

std::int64_t store_db::record_count(std::string_view key) {
    if (!open_store(*m_connection, store_access::read) || m_connection->first_shape()) return 0;
    // Counted afresh: another connection of the program may have changed the list since this one
    // last counted it.
    sqlite3_stmt* st = m_connection->prepare("SELECT count(*) FROM records WHERE key = ?1");
    if (!st) return 0;
    statement_use use(st);
    bind_text(st, 1, key);
    // An unknown key counts 0 as well, and so does a failed read: a 0 does not prove that the list
    // is empty.
    return sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
}

bool store_db::holds(std::string_view key) {
    // Failures lean to true here, so false is answered only when the key was looked up and not
    // found.
    if (!open_store(*m_connection, store_access::read)) return true;
    const auto state = state_of(*m_connection, key);
    return !state || state->exists;
}

std::optional<store_db::copies_state> store_db::copy_state() {
    const auto last = latest_copy(*m_connection);
    const auto generation = store_generation(*m_connection);
    // Only a failed read gives nothing. A store that knows of no copy passes this test and answers
    // with an empty "last".
    if (!last || !generation) return std::nullopt;
    return copies_state{*last, *generation};
}

}  // namespace velk
