// The request and the answer as every carrier hands them to the router and takes them back
// (WebKitGTK's scheme, libsoup, WebView2's WebResourceRequested, the Windows server), and the few
// rules of HTTP they all must follow the same way: how repeated headers read, which reason phrase
// goes with a status, and how an answer's head is written out.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

struct http_request {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(std::string_view name) const;
    // Adds one header line as the carrier received it. A repeated header reads as one, as HTTP
    // joins them: with "; " for Cookie (several Cookie lines are one list of cookies), ", " for
    // the rest.
    void add_header(std::string_view name, std::string_view value);
    // Method, path and query from an absolute address of `origin` ("https://velk.invalid/a?b#c"
    // gives "/a" and "b"); the fragment never reaches a server. Nothing for another origin.
    static std::optional<http_request> for_uri(std::string method, std::string_view uri, std::string_view origin);
};

struct http_response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this file's content, and the file is removed once sent.
    std::optional<std::filesystem::path> file;

    // For a carrier that sends bodies from memory: reads the file into `body` and removes it at
    // once, so nothing stays behind whatever the download does. Nothing when there is no file.
    void take_file_body();
};

// The reason phrase of a status ("OK", "Not Found"); never empty: a web view may drop an answer
// whose status line has none.
std::string_view reason_phrase(int status);

// The head of an answer as a carrier writes it: its status, reason phrase, and header lines
// ("Content-Type: …" first) joined by CRLF, without a line end after the last. A line break
// inside a name or value would start a header of its own; such characters are left out.
struct answer_head {
    int status;
    std::string reason;
    std::string header_block;
};
answer_head head_of(const http_response& r);

// The answer given when an answer could not be built: a plain 500, so no request of the
// document is ever left without one.
http_response internal_error_response(std::string_view why);

}  // namespace velk
