// An import in two steps, as the owner lives it: the file is read and checked whole (nothing is
// written yet; the answer names what is wrong, or says what the file holds and its date), then,
// once the owner has agreed, written in one transaction. One file waits between the two steps at
// a time; a new check replaces it. How far the work has got can be asked at any moment, from
// another thread, for the page's progress line.
#pragma once

#include "lib/command_result.hpp"
#include "lib/import_reader.hpp"
#include "lib/store_db.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

class import_session {
public:
    // Reads `file` (the bytes the page sent, or a copy's whole text) in `format` ("crudo" or
    // "registros") against the declared rules. Answers {"id", "fecha", "claves", "registros"}
    // when it can be written, {"rechazo": {…}} when it cannot (see import_refusal), or a failure
    // when the call itself is wrong.
    command_result check(std::string_view format, const nlohmann::ordered_json& rules, std::string_view file);
    // Writes the file checked under `id` (the keys `keep` lets in), and lets it go.
    command_result apply(std::string_view id, store_db& store, const std::function<bool(const imported_key&)>& keep = {});
    // Lets the file checked under `id` go without writing it.
    command_result drop(std::string_view id);
    // The text the file checked last holds under `key` (kept as a text, not a list), if it holds one.
    std::optional<std::string> pending_text(std::string_view key);
    // {"fase": "revisando" | "guardando" | "", "hecho": bytes read, "total": bytes}
    command_result progress() const;
    // A failure to read what was to be imported (a copy that cannot be read), as a refusal the
    // page shows like any other.
    static command_result refused(const import_refusal& r);

private:
    enum class phase { idle, reading, writing };
    std::mutex m_mutex;
    std::optional<std::string> m_id;
    std::unique_ptr<prepared_import> m_pending;
    std::atomic<int> m_phase{0};
    std::atomic<std::uint64_t> m_done{0};
    std::atomic<std::uint64_t> m_total{0};
};

}  // namespace velk
