/*
 * Holds at most one prepared import between check, which parses the bytes without the mutex, and
 * apply, which moves the result out and hands it to the store. The mutex guards the prepared
 * import and its id, which are set and cleared together. The phase and byte counts are atomics, so
 * progress never waits for a read or a write.
 */
#include "lib/import_session.hpp"

#include "lib/secure_random.hpp"

namespace velk {

namespace {

using ordered = nlohmann::ordered_json;

std::optional<import_format> format_of(std::string_view name) {
    if (name == "crudo") return import_format::raw;
    if (name == "registros") return import_format::records;
    return std::nullopt;
}

}  // namespace

command_result import_session::refused(const import_refusal& r) {
    return command_result::success(ordered{{"rechazo", r.to_json()}}.dump());
}

command_result import_session::check(std::string_view format_name, const ordered& declared, std::string_view file) {
    const auto format = format_of(format_name);
    if (!format) return command_result::failure("formato de importacion desconocido: " + std::string(format_name));
    auto rules = read_import_rules(declared);
    // Both early failures return before the waiting file is cleared, so an unknown format or
    // unreadable rules leave an earlier check's id still valid.
    if (const auto* err = std::get_if<std::string>(&rules)) return command_result::failure(*err);
    {
        // The file waiting from an earlier check is of no use any more.
        std::lock_guard lock(m_mutex);
        m_pending.reset();
        m_id.reset();
    }
    m_total = file.size();
    m_done = 0;
    // Set after both counts, so a progress call that sees this reading phase also sees this file's
    // figures.
    m_phase = static_cast<int>(phase::reading);
    auto read = read_import(file, *format, std::get<import_rules>(rules), [this](std::uint64_t done, std::uint64_t) { m_done = done; });
    m_phase = static_cast<int>(phase::idle);
    if (const auto* refusal = std::get_if<import_refusal>(&read)) return refused(*refusal);
    auto prepared = std::make_unique<prepared_import>(std::move(std::get<prepared_import>(read)));
    const auto id = random_hex(16);
    if (!id) return command_result::failure("no se pudo generar el nombre de la importacion");
    // Built while prepared still owns the import, since the move below leaves it null.
    ordered answer = {{"id", *id}, {"fecha", prepared->date}, {"claves", prepared->keys.size()}, {"registros", prepared->records}};
    std::lock_guard lock(m_mutex);
    m_pending = std::move(prepared);
    m_id = *id;
    return command_result::success(answer.dump(-1, ' ', false, ordered::error_handler_t::replace));
}

command_result import_session::apply(std::string_view id, store_db& store, const std::function<bool(const imported_key&)>& keep) {
    std::unique_ptr<prepared_import> pending;
    {
        std::lock_guard lock(m_mutex);
        if (!m_id || *m_id != id) return command_result::failure("no hay una importacion revisada con ese nombre");
        // Taking the import out under the lock makes an id good for one apply, even if the write
        // then fails, and lets the store work without the mutex held.
        pending = std::move(m_pending);
        m_id.reset();
    }
    if (keep) std::erase_if(pending->keys, [&](const imported_key& k) { return !keep(k); });
    // Only the phase changes here: the byte counts keep what the last check left.
    m_phase = static_cast<int>(phase::writing);
    auto written = store.import_prepared(*pending);
    m_phase = static_cast<int>(phase::idle);
    return written;
}

std::optional<std::string> import_session::pending_text(std::string_view key) {
    std::lock_guard lock(m_mutex);
    if (!m_pending) return std::nullopt;
    for (const auto& k : m_pending->keys) {
        if (k.key == key && !k.list) return k.text;
    }
    return std::nullopt;
}

command_result import_session::drop(std::string_view id) {
    std::lock_guard lock(m_mutex);
    if (m_id && *m_id == id) {
        m_pending.reset();
        m_id.reset();
    }
    return command_result::success("null");
}

command_result import_session::progress() const {
    // Indexed by the phase's number, so the order must follow the enum.
    static constexpr const char* names[] = {"", "revisando", "guardando"};
    const int p = m_phase.load();
    return command_result::success(ordered{{"fase", names[p]}, {"hecho", m_done.load()}, {"total", m_total.load()}}.dump());
}

}  // namespace velk
