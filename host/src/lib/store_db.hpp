// The document's store in one SQLite file. Keys and their texts as the document writes them;
// the lists (catalogue, sales, expenses, fixed costs, returns, closings) one row per record, in
// their order, so a sale adds one row instead of rewriting the whole history. The host never
// looks inside a record: it keeps record texts by key and position, checks that each is JSON,
// and rebuilds a list's text as "[" + records joined by "," + "]" (exactly JSON.stringify's
// form of the list) for copies and exports.
//
// Every key carries a version that changes with each write; a write that depends on what the
// page read before (a change of some records of a list) names the version it was measured
// against, and fails as a conflict when the key has changed since.
#pragma once

#include "lib/command_result.hpp"
#include "lib/copy_policy.hpp"
#include "lib/import_reader.hpp"
#include "lib/store_contract.hpp"
#include "lib/store_reads.hpp"
#include "lib/store_schema.hpp"
#include "lib/store_sales.hpp"
#include "lib/store_writes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

namespace velk {

class store_db {
public:
    explicit store_db(std::filesystem::path file);
    ~store_db();
    store_db(const store_db&) = delete;
    store_db& operator=(const store_db&) = delete;

    // Every key in store order with its version: texts as texts, lists as their records (raw
    // JSON). For the keys in `partial` (key → a moment), only the front of the list is sent: up
    // to the last record whose hint (the moment the document gave it) is at or after that
    // moment, or that has none, and at least the first; "r" says how many records follow.
    command_result load(const std::map<std::string, double>& partial, const load_scope& scope = {});
    // Records [from, from + count) of a list, with its version and how many follow.
    command_result rows(std::string_view key, std::uint64_t from, std::uint64_t count);
    // The records of a list whose moment lies in `period`, from index `from` on, in order: at most
    // `count`, each with its index, and how many more of the period follow (see period_answer).
    command_result period(std::string_view key, const period_bounds& period, std::uint64_t from, std::uint64_t count);
    // A batch of writes in one transaction: all or nothing. Answers the touched keys' versions;
    // a change measured against a version the key no longer has fails as a conflict, and a change
    // the cashier's table does not allow `who` fails as the owner's (see store_writes.hpp).
    command_result write(const nlohmann::json& ops, writer who = writer::owner);
    // Replaces the keys' texts (restores and imports) in one transaction; a list key's text must
    // be a JSON list. Answers null.
    command_result import_texts(const nlohmann::ordered_json& texts,
                                const nlohmann::ordered_json& hints = nlohmann::ordered_json());
    // An import read and checked whole (see import_reader.hpp), written in one transaction.
    // Answers null.
    command_result import_prepared(const prepared_import& import);
    // Keeps a photo (a data URL as the editor makes it) apart, once; answers {"ref": …}, what a
    // product record carries in its place.
    command_result put_photo(std::string_view data_url);
    // A stored photo's data URL, or nothing.
    std::optional<std::string> photo(std::string_view hash);
    // A sale stored with the stock it takes, once per sale id (see store_sales.hpp), and the ids
    // of the sales a page announced before sending them.
    command_result record_sale(const sale_order& sale);
    command_result announce_sale(std::uint64_t id, std::string_view text);
    command_result settle_sale(std::uint64_t id);
    command_result sales_status(std::optional<std::uint64_t> id);
    // Moves a key's stored text (or list) out of the store into the table of texts kept aside,
    // so a damaged text is neither used nor lost.
    command_result set_aside(std::string_view key, std::int64_t now_ms);

    // The members `"key":"text"` of every stored key, comma-separated, as JSON.stringify writes
    // them; `extra` texts replace stored ones and add their other keys at the end. `generation`
    // gets how many writes the store had taken when it was read.
    command_result snapshot_members(const nlohmann::ordered_json& extra, const text_sink& sink,
                                    std::int64_t* generation = nullptr);
    // A whole export file.
    command_result export_file(const export_layout& layout, const text_sink& sink);

    // The file, looked at before anything opens it to write (see inspect_store_file).
    store_health health(shop_signs before, bool check_pages = true) const;
    // Puts a store made of `texts` in place of a damaged file, which is set aside whole; answers
    // the name it was set aside under.
    outcome<std::string> replace_damaged(const nlohmann::ordered_json& texts, std::int64_t now_ms);

    // The host's own texts and numbers (the owner PIN's stored form, its count of wrong entries),
    // which no command of the page writes.
    outcome<std::optional<std::string>> own_text(std::string_view key);
    outcome<> set_own_text(std::string_view key, std::string_view text);
    outcome<std::optional<std::int64_t>> meta(std::string_view name);
    outcome<> set_meta(std::string_view name, std::int64_t value);

    // Copies are ordered by when they were really written, whatever the clock said.
    command_result note_copy(std::string_view name, const last_copy& copy);
    command_result forget_copy(std::string_view name);
    // The sequence numbers of the copies written through this store (0 for others).
    std::map<std::string, std::int64_t> copy_order();
    // How many sales each copy written through this store holds, where that is known.
    std::map<std::string, std::int64_t> copy_sales();
    // How many records a list holds now (0 for a key that is not a list).
    std::int64_t record_count(std::string_view key);
    // Whether the store holds `key` now (taken to, when it cannot be read).
    bool holds(std::string_view key);
    // The copy written last (if the store knows one) and the store's count of writes now.
    struct copies_state {
        std::optional<last_copy> last;
        std::int64_t generation = 0;
    };
    std::optional<copies_state> copy_state();

private:
    // The connection opens the file in the current shape on first use, for reading or writing
    // as the call needs; every step under these calls answers an outcome, and only these calls
    // answer a command_result.
    std::unique_ptr<store_connection> m_connection;
};

}  // namespace velk
