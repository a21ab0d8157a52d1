// The answer of a host command: a JSON text on success or an error text. Errors are values all
// the way to the page; nothing is thrown across the bridge.
#pragma once

#include <string>
#include <utility>

namespace velk {

class command_result {
public:
    static command_result success(std::string json_text) { return {true, std::move(json_text)}; }
    static command_result failure(std::string error_text) { return {false, std::move(error_text)}; }

    bool ok() const { return m_ok; }
    // JSON text of the result when ok(), else the error text.
    const std::string& text() const { return m_text; }

private:
    command_result(bool ok, std::string text) : m_ok(ok), m_text(std::move(text)) {}
    bool m_ok;
    std::string m_text;
};

}  // namespace velk
