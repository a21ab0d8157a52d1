/*
 * Drives app_router with plain http_request values and no socket, then checks the connection
 * budget as a plain function over lists. The ServeRouter tests share a fixture whose helpers
 * follow the browser's order: the printed key buys a session cookie, the cookie gets the page, and
 * the page's text holds the secret that commands need. Because the key is spent by its first use,
 * a test opens its session once and passes the cookie on. The window test builds its own router
 * with serve off, where neither key nor cookie is needed, and follows one export from its
 * preparation to its single download.
 */
#include "lib/app_router.hpp"
#include "lib/base64.hpp"
#include "lib/bridge_script.hpp"
#include "lib/connection_budget.hpp"
#include "lib/sha256.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace velk {
namespace {

constexpr const char* k_app = "com.example.test";

// The name is compared letter by letter, case included, and the first match wins. A missing header
// and an empty one both answer "", which the check that no Access-Control-Allow-Origin is sent
// relies on.
std::string header_of(const http_response& r, std::string_view name) {
    for (const auto& [n, v] : r.headers) if (n == name) return v;
    return {};
}

// Turns the router's callback into a plain return value. The promise lives on this stack frame and
// the callback holds a reference to it, so the wait in f.get() must stay before the return. A
// request that is never answered hangs the test here instead of failing it.
http_response answer(app_router& router, http_request request) {
    std::promise<http_response> p;
    auto f = p.get_future();
    router.handle(std::move(request), [&p](http_response r) { p.set_value(std::move(r)); });
    return f.get();
}

// The default host carries the same port the fixture gives its router, so a request built here
// passes the Host check unless a test names another one. Header names are written in lower case,
// as the router's request map is keyed in these tests.
http_request get(std::string path, std::string host = "127.0.0.1:4321") {
    http_request r;
    r.method = "GET";
    // Splits at the first question mark: "/?clave=00" becomes path "/" and query "clave=00". The
    // query is copied before the path is cut, since the cut throws that part away.
    if (const auto q = path.find('?'); q != std::string::npos) {
        r.query = path.substr(q + 1);
        path.resize(q);
    }
    r.path = path;
    r.headers["host"] = host;
    return r;
}

// The members are declared in the order they need each other: the host works in the temporary
// folder and the router is made on the host. They are destroyed in reverse, so the folder goes
// last. Moving a declaration would break one of these two orders.
class ServeRouter : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), k_app, {.window = false});
    // Built by a lambda run on the spot, because the port has to be set between making the router
    // and storing it. Port 4321 is the one get() puts in its Host header.
    app_router m_router = [this] {
        auto r = app_router::make(*m_host, document_assets(), {.serve = true});
        r->set_port(4321);
        return std::move(*r);
    }();

    // The key of the printed address.
    std::string key() const {
        // Takes everything after "clave=" (6 characters), so the key has to be the last thing in
        // the printed address.
        const auto a = m_router.entry_address();
        return a.substr(a.find("clave=") + 6);
    }
    // Opens the printed address and answers the session cookie it gives.
    std::string open_session() {
        // This spends the key. A second call in the same test would be answered 403 instead of the
        // 303 expected here, so tests keep the cookie and pass it around.
        const auto r = answer(m_router, get("/?clave=" + key()));
        EXPECT_EQ(r.status, 303);
        const auto cookie = header_of(r, "Set-Cookie");
        // Keeps only the part before the first semicolon, the name and value, which is what a
        // browser sends back. Attributes such as HttpOnly belong to the Set-Cookie answer and not
        // to the request.
        return cookie.substr(0, cookie.find(';'));
    }
    // Sends one command the way the page does: a POST with the cookie, the secret, the command's
    // name and the calling page's name in headers. Each is a parameter, so a test can spoil one
    // and keep the others right, which ties a refusal to a single cause.
    http_response invoke(const std::string& cookie, const std::string& command, const std::string& page,
                         const std::string& secret, std::string body = "{}") {
        auto r = get(std::string(k_invoke_path));
        r.method = "POST";
        r.headers["cookie"] = cookie;
        r.headers["x-velk-comando"] = command;
        r.headers["x-velk-pagina"] = page;
        r.headers["x-velk-secret"] = secret;
        r.body = std::move(body);
        return answer(m_router, std::move(r));
    }
    std::string secret_from_page(const std::string& cookie) {
        auto r = get("/");
        r.headers["cookie"] = cookie;
        const auto page = answer(m_router, std::move(r));
        // The secret is read out of the bridge script inside the page. The marker, up to and
        // including its opening quote, is 16 characters long, hence the 16 below, and the 64
        // characters after it are the secret. Rewording that line of the script breaks this helper
        // and the tests that use it.
        const auto at = page.body.find("const secret = \"");
        EXPECT_NE(at, std::string::npos);
        return page.body.substr(at + 16, 64);
    }
};

TEST_F(ServeRouter, OnlyTheBrowserThatOpensThePrintedAddressGetsThePageAndItsSecret) {
    // Without the key: no page, no secret, whatever is asked.
    for (const char* path : {"/", "/index.html", "/?clave=00", "/__velk/descarga/x"}) {
        const auto r = answer(m_router, get(path));
        EXPECT_EQ(r.status, 403) << path;
        // The bridge's text holds the word "secret", so its absence shows that no part of the
        // script leaked into the refusal.
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
    }
    const auto cookie = open_session();
    EXPECT_TRUE(cookie.starts_with("velk_sesion="));
    // The key works once.
    EXPECT_EQ(answer(m_router, get("/?clave=" + key())).status, 403);
    auto page = get("/");
    // Another cookie stands in front of the session's, as happens when a browser holds several for
    // the same host. The router has to find its own by name and not by position.
    page.headers["cookie"] = "otra=1; " + cookie;
    const auto r = answer(m_router, std::move(page));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("window.velkHost"), std::string::npos);
    // A forged session gets nothing.
    auto forged = get("/");
    forged.headers["cookie"] = "velk_sesion=" + std::string(64, '0');
    EXPECT_EQ(answer(m_router, std::move(forged)).status, 403);
}

TEST_F(ServeRouter, TheSessionCookieIsHttpOnlyAndStrict) {
    const auto r = answer(m_router, get("/?clave=" + key()));
    const auto cookie = header_of(r, "Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // The redirect goes to the bare path, so the key does not stay in the address the browser ends
    // up at.
    EXPECT_EQ(header_of(r, "Location"), "/");
}

TEST_F(ServeRouter, EveryAnswerForbidsFramingByAnotherPage) {
    const auto cookie = open_session();
    auto asset = get("/");
    asset.headers["cookie"] = cookie;
    // The four answers come from different ways through the router: no session, a foreign Host,
    // the page itself, and a command refused for its secret. A header added on only one of these
    // ways would be caught here.
    for (const auto& r : {answer(m_router, get("/")), answer(m_router, get("/", "evil.example:4321")),
                          answer(m_router, std::move(asset)), invoke(cookie, "host_info", "p", "mal")}) {
        EXPECT_EQ(header_of(r, "X-Frame-Options"), "DENY") << r.status;
        EXPECT_NE(header_of(r, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << r.status;
        EXPECT_EQ(header_of(r, "Access-Control-Allow-Origin"), "") << r.status;
        EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << r.status;
    }
}

TEST_F(ServeRouter, TheDocumentRunsOnlyItsOwnFilesAndTheBridgeWrittenIntoIt) {
    const auto cookie = open_session();
    auto r = get("/");
    r.headers["cookie"] = cookie;
    const auto page = answer(m_router, std::move(r));
    const auto policy = header_of(page, "Content-Security-Policy");
    // The bridge is the document's one inline script: allowed by its digest alone.
    const auto start = page.body.find("<script>") + 8;
    const auto script = page.body.substr(start, page.body.find("</script>", start) - start);
    const auto digest = sha256(script);
    // The policy takes the base64 of the digest's raw bytes, not of its hexadecimal text, so the
    // bytes are viewed as characters without any conversion.
    const auto b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    // The whole policy is compared, not parts of it, so an extra source added to any directive
    // fails the test.
    EXPECT_EQ(policy, "frame-ancestors 'none'; script-src 'self' 'sha256-" + b64 + "'; object-src 'none'; base-uri 'none'");
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

// Every refusal of a command names its kind in the answer ({"error", "tipo"}), so the page never
// has to guess it from the status: a page of an earlier run (its cookie, or its secret, from before
// a restart) is told its session is gone, never that a command was refused.
TEST_F(ServeRouter, EveryRefusalOfACommandNamesItsKindAndAPageOfAnEarlierRunIsToldItsSessionIsGone) {
    const auto cookie = open_session();
    const auto secret = secret_from_page(cookie);
    ASSERT_EQ(invoke(cookie, "host_info", "p", secret).status, 200);
    // Page "a" loads the store first, which is why the same command from page "b" is answered 423
    // further down. The host_info call from "p" just before does not take that place, or this call
    // would be refused.
    ASSERT_EQ(invoke(cookie, "store_load", "a", secret).status, 200);
    // The program before its restart: a router of its own, whose session and secret this one never made.
    auto earlier = app_router::make(*m_host, document_assets(), {.serve = true});
    // The same port as the fixture's router, so the earlier run passes the same Host check and
    // differs only in its session and secret.
    earlier->set_port(4321);
    const auto old_page = answer(*earlier, get("/?clave=" + earlier->entry_address().substr(earlier->entry_address().find("clave=") + 6)));
    const auto old_cookie = header_of(old_page, "Set-Cookie").substr(0, header_of(old_page, "Set-Cookie").find(';'));
    auto old_doc = get("/");
    old_doc.headers["cookie"] = old_cookie;
    const auto old_body = answer(*earlier, std::move(old_doc)).body;
    const auto old_secret = old_body.substr(old_body.find("const secret = \"") + 16, 64);
    // With equal secrets the cases below that mix the two runs would prove nothing, so the test
    // stops here.
    ASSERT_NE(old_secret, secret);

    // Everything is right but the name: cookie, secret, command and port are those of a good call.
    // The router accepts the numeric address and refuses "localhost", with the kind "refused" and
    // not "no_session".
    auto wrong_host = get(std::string(k_invoke_path), "localhost:4321");
    wrong_host.method = "POST";
    wrong_host.headers["cookie"] = cookie;
    wrong_host.headers["x-velk-secret"] = secret;
    wrong_host.headers["x-velk-comando"] = "host_info";
    // The write claims to start from version 99 of a list that nothing in this test has written,
    // so it cannot match and is answered as a conflict.
    const auto stale_write = R"({"ops":[{"op":"splice","key":"raruzu_ventas","base":99,"at":0,"remove":0,"rows":["1"]}]})";
    struct refusal_case {
        const char* what;
        http_response answer;
        int status;
        const char* kind;
    };
    // The commands run while this list is being built, from top to bottom, and the loop below only
    // looks at the stored answers. Their order therefore counts as the order of calls: page "a"
    // must already hold the store when the call from "b" is made.
    const std::vector<refusal_case> cases = {
        {"the cookie and secret of an earlier run", invoke(old_cookie, "host_info", "p", old_secret), 403, "no_session"},
        {"this run's cookie with an earlier run's secret", invoke(cookie, "host_info", "p", old_secret), 403, "no_session"},
        {"no cookie at all", invoke("", "host_info", "p", secret), 403, "no_session"},
        {"a mistyped secret", invoke(cookie, "host_info", "p", secret.substr(1) + "0"), 403, "no_session"},
        {"another site's name", answer(m_router, std::move(wrong_host)), 403, "refused"},
        {"a command that does not exist", invoke(cookie, "format_disk", "a", secret), 422, "refused"},
        {"a command the host cannot carry out", invoke(cookie, "store_rows", "a", secret, R"({"key":"raruzu_nada","from":0,"count":1})"), 422, "refused"},
        {"what only the owner may do, from a page that has not proven the PIN",
         invoke(cookie, "backup_read", "a", secret, R"({"name":"nada.json"})"), 401, "no_right"},
        {"another page's call", invoke(cookie, "store_load", "b", secret), 423, "other_page"},
        {"a write measured against an old version", invoke(cookie, "store_write", "a", secret, stale_write), 409, "conflict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer.status, c.status);
        EXPECT_EQ(c.answer.content_type, "application/json");
        // The last argument turns exceptions off, so an answer that is not JSON becomes a
        // discarded value. The check for an object then fails with the body's text, and it has to
        // stop the test, since value() throws on anything else.
        const auto body = nlohmann::json::parse(c.answer.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << c.answer.body;
        EXPECT_EQ(body.value("tipo", ""), c.kind);
        EXPECT_FALSE(body.value("error", "").empty());
        // Exactly the two fields "error" and "tipo", so a refusal carries nothing else to the
        // page.
        EXPECT_EQ(body.size(), 2u);
    }
    EXPECT_EQ(nlohmann::json::parse(invoke(cookie, "store_load", "b", secret).body)["error"], k_other_page);
    // Relies on the conflict being the last case of the list: its text has to name the list that
    // clashed. A new case belongs above it.
    EXPECT_NE(cases.back().answer.body.find("raruzu_ventas"), std::string::npos);
    // A person opening the address without its key reads a text, not a kind.
    const auto page = answer(m_router, get("/"));
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(page.content_type, "text/plain; charset=utf-8");
    // Only a head with this run's session is one of the browser that opened the address.
    auto own = get("/");
    own.headers["cookie"] = cookie;
    auto stranger = get("/");
    stranger.headers["cookie"] = old_cookie;
    EXPECT_TRUE(m_router.check_head(own, 0).session);
    // Bringing a key in the address is not a session yet. The session begins with the cookie that
    // the answer to such a request hands out.
    EXPECT_FALSE(m_router.check_head(get("/?clave=" + key()), 0).session);
    EXPECT_TRUE(m_router.check_head(stranger, 0).refusal.has_value());
}

// Each request as its head arrives, before a byte of its body is read: refused at once, or let
// through with no more body than its command may carry.
TEST_F(ServeRouter, AHeadIsJudgedBeforeItsBodyIsReadAndABodyIsBoundedByItsCommand) {
    const auto cookie = open_session();
    const auto secret = secret_from_page(cookie);
    // An empty argument leaves its header out altogether, so "not sent" and "sent but wrong" are
    // separate cases: "" sends no secret, "0" sends a wrong one.
    const auto head = [&](std::string method, std::string path, std::string command, std::string with_cookie,
                          std::string with_secret, std::string host = "127.0.0.1:4321") {
        auto r = get(std::move(path), std::move(host));
        r.method = std::move(method);
        if (!with_cookie.empty()) r.headers["cookie"] = with_cookie;
        if (!with_secret.empty()) r.headers["x-velk-secret"] = with_secret;
        if (!command.empty()) r.headers["x-velk-comando"] = command;
        return r;
    };
    const std::string invoke_path(k_invoke_path);
    constexpr std::size_t gigabyte = std::size_t{1} << 30;
    struct head_case {
        const char* what;
        http_request request;
        // The body's length as the head announces it. Nothing here means that the head did not
        // say, which is answered 411 for an import, because a bound cannot be checked against an
        // unknown length.
        std::optional<std::size_t> length;
        int status;  // 0: let through
        // The most bytes that may then be read. It is compared only for a head that is let
        // through; beside a refusal the 0 has no meaning.
        std::size_t limit;
    };
    // The cases also fix which reason wins. A gigabyte without a session gets 403 and not 413, so
    // the sender is judged before the size. For a known session, 102,400 bytes are too many for
    // store_load, while 314,572,800 (300u << 20) pass for an import and 1,073,741,824 do not. The
    // printed address passes with a made-up key, since the key is judged only when the request is
    // handled.
    const std::vector<head_case> cases = {
        {"a program that only knows the port", head("POST", invoke_path, "store_import", "", ""), gigabyte, 403, 0},
        {"another site's name", head("POST", invoke_path, "store_import", cookie, secret, "evil.example:4321"), 10, 403, 0},
        {"the session without the secret", head("POST", invoke_path, "store_import", cookie, "0"), gigabyte, 403, 0},
        {"a command that does not exist", head("POST", invoke_path, "format_disk", cookie, secret), 10, 422, 0},
        {"a small command with a large body", head("POST", invoke_path, "store_load", cookie, secret), 100 * 1024, 413, 0},
        {"an import beyond the imports' limit", head("POST", invoke_path, "store_import", cookie, secret), gigabyte, 413, 0},
        {"a body of unknown length", head("POST", invoke_path, "store_import", cookie, secret), std::nullopt, 411, 0},
        {"a page's file with a body", head("GET", "/", "", cookie, ""), 10, 413, 0},
        {"a write to a page's file", head("POST", "/", "", cookie, ""), 0, 405, 0},
        {"a small command", head("POST", invoke_path, "store_load", cookie, secret), 2, 0, k_small_body_bytes},
        {"an import", head("POST", invoke_path, "store_import", cookie, secret), 300u << 20, 0, k_bulk_body_bytes},
        {"a whole list after a conflict", head("POST", invoke_path, "store_write", cookie, secret), 300u << 20, 0, k_bulk_body_bytes},
        {"the printed address", get("/?clave=" + std::string(48, 'a')), 0, 0, 0},
        {"the page itself", head("GET", "/", "", cookie, ""), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto checked = m_router.check_head(c.request, c.length);
        EXPECT_EQ(checked.refusal ? checked.refusal->status : 0, c.status);
        if (!checked.refusal) EXPECT_EQ(checked.body_limit, c.limit);
    }
    // handle() judges a whole request the same way.
    EXPECT_EQ(invoke(cookie, "store_load", "a", secret, std::string(100 * 1024, ' ')).status, 413);
}

// Whatever a program holds open, a newcomer (the browser's next connection is one until its head
// arrives) gets in: the oldest stranger makes room, never a connection of the browser's, never one
// whose request is being answered.
TEST(ConnectionBudget, AStrangerNeverCrowdsOutTheBrowser) {
    using connection_budget::admit_newcomer;
    using connection_budget::open_connection;
    // The fields are given by position: whether the connection is the browser's, whether a request
    // on it is being answered, and, left out here, whether it has sent a head that is not read
    // yet.
    const open_connection browser{true, false};
    const open_connection answering_browser{true, true};
    const open_connection stranger{false, false};
    const open_connection stranger_answered{false, true};
    const open_connection stranger_unread{false, false, true};
    const auto many = [](std::size_t n, open_connection c) { return std::vector<open_connection>(n, c); };
    // Joins two runs of connections with the first one older, because the budget reads its list
    // from oldest to newest.
    const auto then = [](std::vector<open_connection> a, const std::vector<open_connection>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr auto k_strangers = connection_budget::k_strangers;
    constexpr auto k_all = connection_budget::k_all;
    struct budget_case {
        const char* what;
        std::vector<open_connection> open;  // oldest first
        bool admit;
        // The position in `open` of the connection to close before the newcomer comes in, or
        // nothing when none has to go. A newcomer that is turned away closes nobody.
        std::optional<std::size_t> close_first;
    };
    // The expected positions follow from the order. Two browser connections take 0 and 1, so the
    // oldest stranger is 2. With one browser connection and one stranger being answered in front,
    // the next stranger is 2 again. With k_all - 1 browser connections, the single stranger sits
    // at k_all - 1 and goes because the total is full, not because of the strangers' own budget.
    const std::vector<budget_case> cases = {
        {"nothing open", {}, true, std::nullopt},
        {"the browser's own and a few strangers", then(many(6, browser), many(5, stranger)), true, std::nullopt},
        {"strangers up to their budget: the oldest goes", then(many(2, browser), many(k_strangers, stranger)), true, 2},
        {"the oldest stranger is being answered: the next oldest goes",
         then(then(many(1, browser), many(1, stranger_answered)), many(k_strangers - 1, stranger)), true, 2},
        {"the oldest strangers have sent a head not read yet: the oldest silent one goes",
         then(many(2, stranger_unread), many(k_strangers - 2, stranger)), true, 2},
        {"every stranger has sent something: the oldest goes all the same", many(k_strangers, stranger_unread), true, 0},
        {"every stranger is being answered: the newcomer is closed", many(k_strangers, stranger_answered), false, std::nullopt},
        {"the browser's many connections never count as strangers", then(many(k_all - k_strangers, answering_browser),
                                                                          many(k_strangers - 1, stranger)), true, std::nullopt},
        {"every connection the program takes: a stranger still goes first",
         then(many(k_all - 1, browser), many(1, stranger)), true, k_all - 1},
        {"every connection the program takes, all the browser's", many(k_all, browser), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = admit_newcomer(c.open);
        EXPECT_EQ(a.admit, c.admit);
        EXPECT_EQ(a.close_first, c.close_first);
    }
    // A stranger waits for a head a short while; the browser's idle connection, for its next request.
    EXPECT_LT(connection_budget::head_wait(false), connection_budget::head_wait(true));
}

TEST(WindowRouter, ServesTheDocumentAsItIsAndAnExportOnce) {
    test::temp_dir tmp;
    auto host = test::host_at(tmp.path(), k_app);
    auto router = app_router::make(*host, document_assets(), {.serve = false});
    ASSERT_TRUE(router);
    // An empty host and no cookie: with serve off the router asks for neither, and the page still
    // comes with status 200.
    auto index = get("/index.html", "");
    const auto page = answer(*router, index);
    EXPECT_EQ(page.status, 200);
    // In the window the bridge comes as a user script, not inside the document, which runs only
    // its own files.
    EXPECT_EQ(page.body.find("window.velkHost"), std::string::npos);
    // No digest in script-src here, unlike serve mode, because no inline script is written into
    // this document.
    EXPECT_EQ(header_of(page, "Content-Security-Policy"), "frame-ancestors 'none'; script-src 'self'; object-src 'none'; base-uri 'none'");
    EXPECT_EQ(answer(*router, get("/no-existe.js", "")).status, 404);

    // A single known text in the store keeps the export short enough to be compared whole below.
    ASSERT_TRUE(test::set_texts(*host, {{"raruzu_bcv", "36.5"}}).ok());
    const auto prepared = test::call(*host, "export_prepare",
        {{"nombre", "VELK-tienda-respaldo-2026-12-15 (ñ).json"}, {"indent", 2}, {"cabecera", {{"app", "VELK Raruzu"}}}});
    ASSERT_TRUE(prepared.ok()) << prepared.text();
    const auto url = nlohmann::json::parse(prepared.text())["url"].get<std::string>();
    const auto download = answer(*router, get(url, ""));
    EXPECT_EQ(download.status, 200);
    // The export is answered as a path to a file and not in the body. The test has to stop when it
    // is missing, since the next line reads through it.
    ASSERT_TRUE(download.file.has_value());
    EXPECT_EQ(test::read_file(*download.file), "{\n  \"app\": \"VELK Raruzu\",\n  \"data\": {\n    \"raruzu_bcv\": \"36.5\"\n  }\n}");
    // The plain name replaces each awkward byte with an underscore: the space, the opening
    // bracket, the two UTF-8 bytes of ñ and the closing bracket make five. The second form keeps
    // the real name by percent-encoding the same bytes, ñ as %C3%B1.
    EXPECT_EQ(header_of(download, "Content-Disposition"),
              "attachment; filename=\"VELK-tienda-respaldo-2026-12-15_____.json\"; filename*=UTF-8''VELK-tienda-respaldo-2026-12-15%20%28%C3%B1%29.json");
    // The same address again: the first download used it up.
    EXPECT_EQ(answer(*router, get(url, "")).status, 404);
}

}  // namespace
}  // namespace velk
