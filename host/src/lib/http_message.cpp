/*
 * Turns an address and header lines into a request, and a response into a status, a phrase and
 * header text. On the way in, add_header stores names in lower case, which header() relies on to
 * find them. On the way out, head_of takes its phrase from reason_phrase and leaves the body
 * alone; a body kept in a file reaches memory through take_file_body.
 */
#include "lib/http_message.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velk {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative char, which a byte beyond ASCII
    // can be.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void append_clean(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
}

}  // namespace

std::string http_request::header(std::string_view name) const {
    // An absent header and one sent empty both read as an empty string.
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string{} : it->second;
}

void http_request::add_header(std::string_view name, std::string_view value) {
    std::string key = lower(name);
    // emplace leaves a value already there untouched, so "a" followed by "b" becomes "a, b" below.
    const auto [it, fresh] = headers.emplace(key, std::string(value));
    if (fresh) return;
    it->second.append(key == "cookie" ? "; " : ", ");
    it->second.append(value);
}

std::optional<http_request> http_request::for_uri(std::string method, std::string_view uri, std::string_view origin) {
    if (uri.size() < origin.size() || lower(uri.substr(0, origin.size())) != lower(origin)) return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    // A matching prefix is not enough: a longer host name or an added port leaves a rest beginning
    // with '.' or ':', which is another origin.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    // Cut before the search for '?', so "/a#b?c" gives the path "/a" and no query.
    rest = rest.substr(0, rest.find('#'));
    http_request r;
    r.method = std::move(method);
    const auto q = rest.find('?');
    r.path = rest.substr(0, q);
    if (r.path.empty()) r.path = "/";
    if (q != std::string_view::npos) r.query = rest.substr(q + 1);
    return r;
}

void http_response::take_file_body() {
    if (!file) return;
    {
        // The inner block closes the stream before the removal, since Windows refuses to delete a
        // file that is still open this way.
        std::ifstream in(*file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // With an error code a failed removal does not throw, and the body already read is still sent.
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    file.reset();
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: break;
    }
    // Statuses not listed fall back to their class: 418 gives "Client Error".
    if (status >= 200 && status < 300) return "OK";
    if (status >= 300 && status < 400) return "Redirect";
    if (status >= 400 && status < 500) return "Client Error";
    return "Server Error";
}

answer_head head_of(const http_response& r) {
    answer_head head{r.status, std::string(reason_phrase(r.status)), {}};
    const auto line = [&](std::string_view name, std::string_view value) {
        if (name.empty()) return;
        if (!head.header_block.empty()) head.header_block += "\r\n";
        append_clean(head.header_block, name);
        head.header_block += ": ";
        append_clean(head.header_block, value);
    };
    if (!r.content_type.empty()) line("Content-Type", r.content_type);
    for (const auto& [name, value] : r.headers) line(name, value);
    return head;
}

http_response internal_error_response(std::string_view why) {
    http_response r;
    r.status = 500;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::string(why);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

}  // namespace velk
