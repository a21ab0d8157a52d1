// The store's one door: each call opens what it needs and answers the outcome of the step below
// it as a command's answer.
#include "lib/store_db.hpp"

#include "lib/store_copies.hpp"
#include "lib/store_writes.hpp"

namespace velk {

using json = nlohmann::json;

store_db::store_db(std::filesystem::path file) : m_connection(std::make_unique<store_connection>(std::move(file))) {}

store_db::~store_db() = default;

command_result store_db::load(const std::map<std::string, double>& partial) {
    auto answer = load_answer(*m_connection, partial);
    return answer ? command_result::success(std::move(*answer)) : answer_of(answer.failure());
}

command_result store_db::rows(std::string_view key, std::uint64_t from, std::uint64_t count) {
    auto answer = rows_answer(*m_connection, key, from, count);
    return answer ? command_result::success(std::move(*answer)) : answer_of(answer.failure());
}

command_result store_db::write(const json& ops) {
    if (!ops.is_array()) return command_result::failure("\"ops\" no es una lista");
    const auto versions = write_batch(*m_connection, ops);
    if (!versions) return answer_of(versions.failure());
    json answer = json::object();
    for (const auto& [k, v] : *versions) answer[k] = v;
    return command_result::success(json{{"v", answer}}.dump());
}

command_result store_db::import_texts(const nlohmann::ordered_json& texts, const nlohmann::ordered_json& hints) {
    if (!texts.is_object()) return command_result::failure("\"textos\" no es un objeto");
    json ops = json::array();
    for (const auto& [key, value] : texts.items()) {
        if (!value.is_string()) return command_result::failure("\"" + key + "\" no es un texto");
        json op{{"op", "set"}, {"key", key}, {"text", value}};
        if (hints.is_object()) {
            if (const auto h = hints.find(key); h != hints.end() && h->is_array()) op["hints"] = *h;
        }
        ops.push_back(std::move(op));
    }
    return answer_of(write_batch(*m_connection, ops), "null");
}

command_result store_db::set_aside(std::string_view key, std::int64_t now_ms) {
    return answer_of(set_key_aside(*m_connection, key, now_ms), "null");
}

command_result store_db::snapshot_members(const nlohmann::ordered_json& extra, const text_sink& sink) {
    return answer_of(write_snapshot_members(*m_connection, extra, sink), "null");
}

command_result store_db::export_file(const export_layout& layout, const text_sink& sink) {
    return answer_of(write_export(*m_connection, layout, sink), "null");
}

command_result store_db::note_copy(std::string_view name) {
    return answer_of(note_copy_written(*m_connection, name), "null");
}

command_result store_db::forget_copy(std::string_view name) {
    return answer_of(forget_copy_written(*m_connection, name), "null");
}

std::map<std::string, std::int64_t> store_db::copy_order() { return written_copy_order(*m_connection); }

}  // namespace velk
