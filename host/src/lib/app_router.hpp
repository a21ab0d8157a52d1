// Every request the document's web view (or, in serve mode, the browser) makes of the host,
// answered the same way whatever carries it: the document's files from the table compiled into
// the program, the commands at /__velk/invoke, prepared exports at /__velk/descarga/<id>. Each
// platform's transport (WebKitGTK's scheme handler, libsoup, WebView2, the Windows server)
// only turns its own request into an http_request and the answer back.
#pragma once

#include "lib/asset_table.hpp"
#include "lib/host_commands.hpp"
#include "lib/http_message.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velk {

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
    // Serve mode: another address with a new one-time key, for a later start of the program (the
    // first browser was closed, or the window could not start and the browser is used instead).
    // Each key opens one session; the sessions already open stay valid. Nothing when the system
    // gives no random bytes.
    std::optional<std::string> fresh_entry_address();
    void set_port(int port);
    // The script that gives the page window.velkHost (with this run's secret).
    const std::string& page_script() const { return m_script; }

    // What a carrier learns from a request's head (method, path, query and headers) before it
    // reads any of its body: either the answer to give at once, reading nothing more of the
    // request (the carrier then closes the connection), or how many bytes of body it may read.
    // So a program that only knows the port never gets a byte of body read, nor the host's
    // memory filled with it.
    struct head_check {
        std::optional<http_response> refusal;
        std::size_t body_limit = 0;
        // Serve mode: the head showed the session of a browser that opened this run's address
        // (a connection that never shows one is a stranger's, whatever else it sends).
        bool session = false;
    };
    // `body_length` is the length the head declares (0 without a body), nothing when it declares
    // none (a chunked body): a body is read only when its length is known beforehand.
    head_check check_head(const http_request& head, std::optional<std::size_t> body_length);

    using respond_fn = std::function<void(http_response)>;
    // What a carrier calls when the client goes away before its answer is sent (may be empty).
    using gone_fn = std::function<void()>;
    // `done` is called exactly once, possibly on another thread (commands run on lanes). The
    // head is checked again here, so a carrier that hands over whole requests needs nothing else.
    // A browser drops a page's requests only when it lets go of the page: a command whose
    // connection closes unanswered tells the host that page is gone.
    gone_fn handle(http_request request, respond_fn done);

private:
    app_router(host_commands& commands, const asset_table& assets, options opts, std::string secret, std::string key);
    bool session_ok(const http_request& request);
    // A request that may open a session with a one-time key (its key is checked when it is used).
    static bool may_redeem(const http_request& request);
    http_response asset(const http_request& request) const;

    host_commands* m_commands;
    const asset_table* m_assets;
    options m_options;
    std::string m_secret;
    std::string m_script;
    std::string m_document_policy;
    std::string m_expected_host;
    // The one-time keys not used yet (the printed address's first), and the sessions of the
    // browsers that used one. Both bounded: the oldest goes first.
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
    std::string m_first_key;
    std::vector<std::string> m_keys;
    std::vector<std::string> m_sessions;
};

// Headers every answer carries: no other page may frame the app (it would get its bridge).
void add_common_headers(http_response& r);

}  // namespace velk
