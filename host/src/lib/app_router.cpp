#include "lib/app_router.hpp"

#include "lib/asset_table.hpp"
#include "lib/base64.hpp"
#include "lib/bridge_script.hpp"
#include "lib/secure_random.hpp"
#include "lib/sha256.hpp"
#include "lib/store_photos.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace velk {

namespace {

constexpr std::string_view k_session_cookie = "velk_sesion";
constexpr std::string_view k_key_param = "clave";
// Later starts each get a key; a handful open at once is plenty for one shop.
constexpr std::size_t k_max_keys = 8;
// When a seventeenth session opens, the oldest is dropped, and the browser holding it is refused
// from then on.
constexpr std::size_t k_max_sessions = 16;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The loop reads every byte even after a difference, so the time taken does not tell how much of a
// guess was right. Empty text never matches, so a missing cookie or header cannot equal anything.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

http_response text_response(int status, std::string text) {
    http_response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(text);
    add_common_headers(r);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// A refusal of a command as the page's bridge reads it: the kind named beside the text, so the page
// never has to guess it from the status.
http_response command_refusal(int status, command_result::kind k, std::string_view text) {
    http_response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = nlohmann::json{{"error", text}, {"tipo", result_kind_id(k)}}.dump();
    add_common_headers(r);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

constexpr std::string_view k_open_the_address =
    "VELK: abre la dirección que el programa mostró al iniciar (su clave sirve una sola vez).";

// The value of one cookie in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name) {
    // For "a=1; velk_sesion=ab" the first part is "a=1"; the scan then skips the semicolon and the
    // space and reads "velk_sesion=ab". The whole name must match, the first match wins, and an
    // absent cookie gives empty text.
    std::size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ';')) ++i;
        const auto end = header.find(';', i);
        const auto part = header.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return {};
}

// The value of one parameter of a query string (no decoding: keys are hex).
std::string query_value(std::string_view query, std::string_view name) {
    std::size_t i = 0;
    // The bound includes the end itself: after "a=1&" i equals the size, where substr still gives
    // a valid empty part and the loop then breaks.
    while (i <= query.size()) {
        const auto end = query.find('&', i);
        const auto part = query.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return {};
}

// filename*=UTF-8''… as RFC 6266 wants it, for names with accents or spaces.
std::string content_disposition(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Two forms are built side by side: "año 1.json" gives "a__o_1.json" and "a%C3%B1o%201.json",
    // since ñ is two bytes in UTF-8. Quotes and line breaks become "_" in the plain form, so a
    // name cannot end the quoted text or start another header.
    std::string ascii;
    std::string encoded;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
        ascii.push_back(plain ? ch : '_');
        if (plain) encoded.push_back(ch);
        else encoded += {'%', hex[c >> 4], hex[c & 15]};
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// The entry document with the bridge first thing in its head, so it exists before any of the
// document's scripts run.
std::string inject_into_head(std::string html, const std::string& script) {
    const std::string tag = "<script>" + script + "</script>";
    // Lowering works byte for byte, so positions found in the copy hold in the original. In
    // "<html><HEAD>" the tag starts at 6 and closes at 11, so the script goes in at 12. Without a
    // head it goes in front of everything.
    const std::string low = lower(html);
    const auto head = low.find("<head");
    if (head != std::string::npos) {
        const auto close = low.find('>', head);
        if (close != std::string::npos) return html.insert(close + 1, tag);
    }
    return tag + html;
}

}  // namespace

// Headers are appended, not replaced, so call this once per answer; text_response has already done
// so for its own.
void add_common_headers(http_response& r) {
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
}

std::optional<app_router> app_router::make(host_commands& commands, const asset_table& assets, options opts) {
    auto secret = random_hex(32);
    auto key = random_hex(24);
    if (!secret || !key) return std::nullopt;
    return app_router(commands, assets, opts, std::move(*secret), std::move(*key));
}

app_router::app_router(host_commands& commands, const asset_table& assets, options opts, std::string secret,
                       std::string key)
    : m_commands(&commands), m_assets(&assets), m_options(opts), m_secret(std::move(secret)), m_first_key(key) {
    m_keys.push_back(std::move(key));
    m_script = bridge_script(m_secret, opts.serve);
    // The document runs only its own files, and in serve mode the bridge written into it, known by
    // its digest: a text that found its way into a screen as markup can never run as a script.
    const auto digest = sha256(m_script);
    const std::string bridge = opts.serve
        ? " 'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'"
        : std::string();
    m_document_policy = "frame-ancestors 'none'; script-src 'self'" + bridge + "; object-src 'none'; base-uri 'none'";
}

void app_router::set_port(int port) { m_expected_host = "127.0.0.1:" + std::to_string(port); }

// Built from the first key for the whole run, so the address stays the same even after that key
// has been used or dropped.
std::string app_router::entry_address() const {
    return "http://" + m_expected_host + "/?" + std::string(k_key_param) + "=" + m_first_key;
}

std::optional<std::string> app_router::fresh_entry_address() {
    auto key = random_hex(24);
    if (!key) return std::nullopt;
    std::lock_guard lock(*m_mutex);
    // With eight keys waiting, the oldest makes room, and that may be the one in the address from
    // entry_address.
    if (m_keys.size() >= k_max_keys) m_keys.erase(m_keys.begin());
    m_keys.push_back(*key);
    return "http://" + m_expected_host + "/?" + std::string(k_key_param) + "=" + *key;
}

bool app_router::session_ok(const http_request& request) {
    const auto cookie = cookie_value(request.header("cookie"), k_session_cookie);
    std::lock_guard lock(*m_mutex);
    bool ok = false;
    // Every session is compared, with no early exit, so timing does not show which one matched.
    for (const auto& s : m_sessions) ok |= equal_constant_time(cookie, s);
    return ok;
}

http_response app_router::asset(const http_request& request) const {
    auto found = m_assets->find(request.path);
    if (!found) return text_response(404, "no encontrado");
    http_response r;
    r.content_type = std::string(found->content_type);
    add_common_headers(r);
    if (request.path == "/" || request.path == "/index.html") {
        for (auto& [name, value] : r.headers) {
            if (name == "Content-Security-Policy") value = m_document_policy;
        }
        // In serve mode the entry document carries the secret: never kept by any cache.
        r.headers.emplace_back("Cache-Control", "no-store");
        r.body = m_options.serve ? inject_into_head(std::move(found->content), m_script) : std::move(found->content);
    } else {
        r.body = std::move(found->content);
    }
    if (request.method == "HEAD") r.body.clear();
    return r;
}

// Tells only that a key is present on a GET for the entry document; handle decides whether it is
// valid. A HEAD request therefore cannot spend a key.
bool app_router::may_redeem(const http_request& request) {
    return (request.path == "/" || request.path == "/index.html") && request.method == "GET" &&
           !query_value(request.query, k_key_param).empty();
}

app_router::head_check app_router::check_head(const http_request& head, std::optional<std::size_t> body_length) {
    const bool command = head.path == k_invoke_path;
    // A command is refused with its kind; anything else with the text a person opening it reads.
    const auto refuse = [command](int status, command_result::kind k, std::string_view text) {
        return head_check{command ? command_refusal(status, k, text) : text_response(status, std::string(text)), 0};
    };
    using kind = command_result::kind;
    bool session = false;
    if (m_options.serve) {
        // A page of another site that rebinds its own name to 127.0.0.1 still sends its own
        // name as Host; only requests addressed to this exact loopback address are served.
        if (head.header("host") != m_expected_host) return refuse(403, kind::refused, "host no permitido");
        // Only the browser that opens the address printed at start gets in: any other program on
        // this machine that finds the port gets neither the page nor its secret. A page of an
        // earlier run of the program still has that run's cookie: its session is gone.
        session = session_ok(head);
        if (!session && !may_redeem(head)) return refuse(403, kind::no_session, k_open_the_address);
    }
    std::size_t limit = 0;
    if (command) {
        if (head.method != "POST") return refuse(405, kind::refused, "metodo no permitido");
        // The secret of an earlier run: the page is of a session that is gone.
        if (!equal_constant_time(head.header(k_secret_header), m_secret)) {
            return refuse(403, kind::no_session, "secreto de sesion invalido");
        }
        const auto name = head.header(k_command_header);
        const command_entry* entry = m_commands->table().find(name);
        if (!entry) return refuse(422, kind::refused, "comando desconocido: " + name);
        limit = body_limit(entry->body);
    } else if (head.method != "GET" && head.method != "HEAD") {
        return refuse(405, kind::refused, "metodo no permitido");
    }
    if (!body_length) return refuse(411, kind::refused, "hace falta Content-Length");
    if (*body_length > limit) return refuse(413, kind::refused, "cuerpo demasiado grande");
    return {std::nullopt, limit, session};
}

app_router::gone_fn app_router::handle(http_request request, respond_fn done) {
    if (m_options.serve) {
        // Browsers must take each file for the type it is served as. (Only over HTTP: WebKitGTK
        // stops the window's own page from making requests when its scheme answers carry it.)
        done = [done = std::move(done)](http_response r) {
            r.headers.emplace_back("X-Content-Type-Options", "nosniff");
            done(std::move(r));
        };
    }
    if (auto checked = check_head(request, request.body.size()); checked.refusal) {
        done(std::move(*checked.refusal));
        return {};
    }
    if (m_options.serve && !session_ok(request)) {
        // The head may open a session: its key must be one not used yet.
        const auto key = query_value(request.query, k_key_param);
        std::string session;
        {
            std::lock_guard lock(*m_mutex);
            const auto used = std::find_if(m_keys.begin(), m_keys.end(),
                                           [&](const std::string& k) { return equal_constant_time(key, k); });
            if (used != m_keys.end()) {
                if (auto s = random_hex(32)) {
                    m_keys.erase(used);
                    if (m_sessions.size() >= k_max_sessions) m_sessions.erase(m_sessions.begin());
                    m_sessions.push_back(*s);
                    session = *s;
                }
            }
        }
        if (session.empty()) {
            done(text_response(403, std::string(k_open_the_address)));
            return {};
        }
        http_response r;
        r.status = 303;
        add_common_headers(r);
        r.headers.emplace_back("Location", "/");
        r.headers.emplace_back("Cache-Control", "no-store");
        r.headers.emplace_back("Set-Cookie", std::string(k_session_cookie) + "=" + session +
                                                 "; Path=/; HttpOnly; SameSite=Strict");
        done(std::move(r));
        return {};
    }

    if (request.path == k_invoke_path) {
        // "<argument> <length of the JSON arguments>": a file's bytes follow the arguments.
        const auto bytes = request.header(k_bytes_header);
        const auto space = bytes.find(' ');
        const auto length = space == std::string::npos ? std::string() : bytes.substr(space + 1);
        if (!bytes.empty() &&
            (space == 0 || length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)) {
            done(command_refusal(400, command_result::kind::refused, "cabecera de bytes invalida"));
            return {};
        }
        auto page = request.header(k_page_header);
        gone_fn gone = [commands = m_commands, page] { commands->page_gone(page); };
        auto answer = [done = std::move(done)](command_result result) {
            if (result.ok()) {
                http_response r;
                r.content_type = "application/json";
                r.body = std::move(result).take_text();
                add_common_headers(r);
                r.headers.emplace_back("Cache-Control", "no-store");
                return done(std::move(r));
            }
            done(command_refusal(http_status(result.what()), result.what(), result.text()));
        };
        if (bytes.empty()) {
            m_commands->submit(std::move(page), request.header(k_command_header), std::move(request.body), std::move(answer));
        } else {
            m_commands->submit_with_bytes(std::move(page), request.header(k_command_header), std::move(request.body),
                                          std::stoull(length), bytes.substr(0, space), std::move(answer));
        }
        return gone;
    }
    if (request.path.starts_with(k_photo_path)) {
        const auto hash = hash_of_ref(request.path);
        if (!hash) {
            done(text_response(404, "foto no encontrada"));
            return {};
        }
        const bool head = request.method == "HEAD";
        m_commands->find_photo(std::string(*hash), [done = std::move(done), head](std::optional<host_commands::picture> p) {
            if (!p) return done(text_response(404, "foto no encontrada"));
            http_response r;
            r.content_type = std::move(p->media_type);
            add_common_headers(r);
            // A name stands for one content forever: the picture never has to be asked for again.
            r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
            // A picture is only ever shown, never run, whatever a file brought.
            r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
            if (!head) r.body = std::move(p->bytes);
            done(std::move(r));
        });
        return {};
    }
    if (request.path.starts_with(k_download_prefix)) {
        auto d = m_commands->take_download(std::string_view(request.path).substr(k_download_prefix.size()));
        if (!d) {
            done(text_response(404, "descarga no disponible"));
            return {};
        }
        http_response r;
        r.content_type = "application/json";
        add_common_headers(r);
        r.headers.emplace_back("Cache-Control", "no-store");
        r.headers.emplace_back("Content-Disposition", content_disposition(d->name));
        r.file = d->file;
        done(std::move(r));
        return {};
    }
    done(asset(request));
    return {};
}

}  // namespace velk
