// The answer of a host command: a JSON text on success or an error text. Errors are values all
// the way to the page; nothing is thrown across the bridge.
#pragma once

#include <string>
#include <utility>

namespace velk {

class command_result {
public:
    enum class kind {
        ok,          // text() is the result's JSON text
        refused,     // text() says why the command was refused
        other_page,  // another page of the program holds the store: this one may not use it
    };

    static command_result success(std::string json_text) { return {kind::ok, std::move(json_text)}; }
    static command_result failure(std::string error_text) { return {kind::refused, std::move(error_text)}; }
    static command_result not_owner(std::string error_text) { return {kind::other_page, std::move(error_text)}; }

    bool ok() const { return m_kind == kind::ok; }
    kind what() const { return m_kind; }
    // JSON text of the result when ok(), else the error text.
    const std::string& text() const { return m_text; }
    // The text itself, without a copy (an answer of megabytes on its way out).
    std::string take_text() && { return std::move(m_text); }

private:
    command_result(kind k, std::string text) : m_kind(k), m_text(std::move(text)) {}
    kind m_kind;
    std::string m_text;
};

}  // namespace velk
