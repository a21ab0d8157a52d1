// The answer of a host command: a JSON text on success or an error text. Errors are values all
// the way to the page; nothing is thrown across the bridge. Each kind of error reaches the page
// named in the answer itself (see result_kind_id), so the page tells them apart without reading
// the text or guessing from a status. This is the one table of those kinds.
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
        no_space,    // the disk said it is full: nothing of the command was kept
        no_right,    // only the owner may do it, and this page holds no owner's session (the PIN)
        no_session,  // the page's session or secret is not this run's (the program restarted since)
    };

    static command_result success(std::string json_text) { return {kind::ok, std::move(json_text)}; }
    static command_result failure(std::string error_text) { return {kind::refused, std::move(error_text)}; }
    static command_result stale(std::string error_text) { return {kind::conflict, std::move(error_text)}; }
    static command_result not_owner(std::string error_text) { return {kind::other_page, std::move(error_text)}; }
    static command_result store_damaged(std::string error_text) { return {kind::damaged, std::move(error_text)}; }
    static command_result needs_owner(std::string error_text) { return {kind::no_right, std::move(error_text)}; }
    static command_result disk_full(std::string error_text) { return {kind::no_space, std::move(error_text)}; }
    // A failure of the given kind (a step of the store passes its kind up as it is).
    static command_result failure_of(kind k, std::string error_text) { return {k, std::move(error_text)}; }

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

// The status a result is answered with over HTTP, for what sits between the page and the host
// (the page reads the kind named in the answer, never the status). A conflict is 409, as for any
// write made against a state of the resource that has moved on; a command the host will not carry
// out is 422 (the request arrived whole, what it asks cannot be done); another page holding the
// store is 423; a store whose file is damaged cannot serve at all until the owner restores it:
// 503; a full disk is 507; a command only the owner may run, from a page without the owner's session, is
// 401 (the PIN is what is missing); a page without a session of this run, 403.
constexpr int http_status(command_result::kind k) {
    switch (k) {
        case command_result::kind::ok: return 200;
        case command_result::kind::refused: return 422;
        case command_result::kind::conflict: return 409;
        case command_result::kind::other_page: return 423;
        case command_result::kind::damaged: return 503;
        case command_result::kind::no_space: return 507;
        case command_result::kind::no_right: return 401;
        case command_result::kind::no_session: return 403;
    }
    return 500;
}

// The kind's name: in the answer the page gets ({"error": text, "tipo": name}), in the written
// declaration of the contract and in the table of command cases.
constexpr std::string_view result_kind_id(command_result::kind k) {
    switch (k) {
        case command_result::kind::ok: return "ok";
        case command_result::kind::refused: return "refused";
        case command_result::kind::conflict: return "conflict";
        case command_result::kind::other_page: return "other_page";
        case command_result::kind::damaged: return "damaged";
        case command_result::kind::no_space: return "no_space";
        case command_result::kind::no_right: return "no_right";
        case command_result::kind::no_session: return "no_session";
    }
    return "";
}

// Every kind a command can fail with, as the contract declares them.
inline constexpr command_result::kind k_failure_kinds[] = {
    command_result::kind::refused,  command_result::kind::conflict, command_result::kind::other_page,
    command_result::kind::damaged,  command_result::kind::no_space, command_result::kind::no_right,
    command_result::kind::no_session,
};

}  // namespace velk
