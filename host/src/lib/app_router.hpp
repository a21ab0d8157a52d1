// Every request the document's web view (or, in serve mode, the browser) makes of the host,
// answered the same way whatever carries it: the document's files from the table compiled into
// the program, the commands at /__velk/invoke, prepared exports at /__velk/descarga/<id>. Each
// platform's transport (WebKitGTK's scheme handler, libsoup, WebView2, the Windows server)
// only turns its own request into an http_request and the answer back.
#pragma once

#include "lib/asset_table.hpp"
#include "lib/host_commands.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

class app_router {
public:
    struct options {
        // Serve mode: requests come over loopback HTTP, so each must be addressed to this exact
        // host and come from the browser that opened the one-time address.
        bool serve = false;
    };

    // Fails (nothing) when the system gives no random bytes for the secrets.
    static std::optional<app_router> make(host_commands& commands, const asset_table& assets, options opts);

    // Serve mode: the address the program prints, with its one-time key.
    std::string entry_address() const;
    void set_port(int port);
    // The script that gives the page window.velkHost (with this run's secret).
    const std::string& page_script() const { return m_script; }

    using respond_fn = std::function<void(http_response)>;
    // `done` is called exactly once, possibly on another thread (commands run on lanes).
    void handle(http_request request, respond_fn done);

private:
    app_router(host_commands& commands, const asset_table& assets, options opts, std::string secret, std::string key);
    bool session_ok(const http_request& request);
    http_response asset(const http_request& request) const;

    host_commands* m_commands;
    const asset_table* m_assets;
    options m_options;
    std::string m_secret;
    std::string m_script;
    std::string m_expected_host;
    // The one-time key of the printed address, and the session of the browser that used it.
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
    std::string m_key;
    bool m_key_used = false;
    std::string m_session;
};

// Headers every answer carries: no other page may frame the app (it would get its bridge).
void add_common_headers(http_response& r);

}  // namespace velk
