// The answer of a host command: a JSON text on success or an error text. Errors are values all
// the way to the page; nothing is thrown across the bridge. Each kind of error reaches the page as
// an HTTP status of its own, so the page tells them apart without reading the text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace velk {

class command_result {
public:
    enum class kind {
        ok,          // text() is the result's JSON text
        refused,     // text() says why the command was refused
        conflict,    // a write measured against a version of a key that has changed since
        other_page,  // another page of the program holds the store: this one may not use it
        damaged,     // the store's file cannot be read whole: nothing is read from it or written over it
        no_right,    // only the owner may do it, and this page holds no owner's session (the PIN)
    };

    static command_result success(std::string json_text) { return {kind::ok, std::move(json_text)}; }
    static command_result failure(std::string error_text) { return {kind::refused, std::move(error_text)}; }
    static command_result stale(std::string error_text) { return {kind::conflict, std::move(error_text)}; }
    static command_result not_owner(std::string error_text) { return {kind::other_page, std::move(error_text)}; }
    static command_result store_damaged(std::string error_text) { return {kind::damaged, std::move(error_text)}; }
    static command_result needs_owner(std::string error_text) { return {kind::no_right, std::move(error_text)}; }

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

// The status a result is answered with over HTTP. A conflict is 409, as for any write made against
// a state of the resource that has moved on; a command the host will not carry out is 422 (the
// request arrived whole, what it asks cannot be done); another page holding the store is 423; a
// store whose file is damaged cannot serve at all until the owner restores it: 503; a command only
// the owner may run, from a page without the owner's session, is 401 (the PIN is what is missing).
constexpr int http_status(command_result::kind k) {
    switch (k) {
        case command_result::kind::ok: return 200;
        case command_result::kind::refused: return 422;
        case command_result::kind::conflict: return 409;
        case command_result::kind::other_page: return 423;
        case command_result::kind::damaged: return 503;
        case command_result::kind::no_right: return 401;
    }
    return 500;
}

// The kind's name in the written declaration of the contract.
constexpr std::string_view result_kind_id(command_result::kind k) {
    switch (k) {
        case command_result::kind::ok: return "ok";
        case command_result::kind::refused: return "refused";
        case command_result::kind::conflict: return "conflict";
        case command_result::kind::other_page: return "other_page";
        case command_result::kind::damaged: return "damaged";
        case command_result::kind::no_right: return "no_right";
    }
    return "";
}

}  // namespace velk
