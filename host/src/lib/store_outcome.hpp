// What one step of the store gives: its value, or why it could not be done. Steps pass a failure
// up as it is; only the store's public calls turn it into a command's answer.
#pragma once

#include "lib/command_result.hpp"
#include "lib/text_utils.hpp"

#include <string>
#include <utility>
#include <variant>

namespace velk {

struct store_failure {
    // refused; conflict for a change measured against an old version; no_space when the disk said
    // it is full; no_right for a change only the owner may make
    command_result::kind kind;
    std::string text;
};

inline store_failure refusal(std::string text) { return {command_result::kind::refused, std::move(text)}; }
inline store_failure version_conflict(std::string text) { return {command_result::kind::conflict, std::move(text)}; }
inline store_failure owner_only(std::string text) { return {command_result::kind::no_right, std::move(text)}; }
// A file call of the system that failed: a full disk is said as such.
inline store_failure os_refusal(const std::error_code& ec) {
    return {is_disk_full(ec) ? command_result::kind::no_space : command_result::kind::refused, os_error_text(ec)};
}

template <typename T = std::monostate>
class outcome {
public:
    outcome() = default;  // success, for a step without a value
    outcome(T value) : m_value(std::move(value)) {}
    outcome(store_failure failure) : m_value(std::move(failure)) {}

    explicit operator bool() const { return m_value.index() == 0; }
    T& operator*() { return std::get<0>(m_value); }
    const T& operator*() const { return std::get<0>(m_value); }
    T* operator->() { return &std::get<0>(m_value); }
    const T* operator->() const { return &std::get<0>(m_value); }
    const store_failure& failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, store_failure> m_value;
};

inline command_result answer_of(const store_failure& f) {
    return command_result::failure_of(f.kind == command_result::kind::ok ? command_result::kind::refused : f.kind, f.text);
}

// A step's success as the JSON text `json_text`, or its failure.
template <typename T>
command_result answer_of(const outcome<T>& o, std::string json_text) {
    return o ? command_result::success(std::move(json_text)) : answer_of(o.failure());
}

}  // namespace velk
