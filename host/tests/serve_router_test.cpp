// Serve mode's answers without any HTTP library: host pinning, the secret, methods, the page
// with its bridge, and command calls.
#include "serve/serve_router.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velk {
namespace {

using json = nlohmann::json;

// The members depend on their declaration order: the folders point into the temporary directory,
// the handler uses the folders, and the router uses the handler. gtest builds a new fixture for
// each test, so no test sees another's writes.
class ServeRouter : public ::testing::Test {
protected:
    test::temp_dir m_tmp;
    test::fixed_folders m_folders{m_tmp.path()};
    command_handler m_handler{m_folders, "com.example.test"};
    // The port given here is the one a Host header must name. The secret is both written into the
    // page and demanded from commands.
    serve_router m_router{m_handler, "s3cr3t", 4321};

    // The defaults form a request that is accepted, so a test changes just the part it probes.
    serve_response call(std::string_view body, std::string_view secret = "s3cr3t",
                        std::string_view host = "127.0.0.1:4321") {
        // The request is filled by position: method, path, host, secret, body. Secret and body are
        // both text, so swapping them would still compile.
        return m_router.handle({"POST", k_serve_invoke_path, host, secret, body});
    }
};

TEST_F(ServeRouter, ThePageCarriesTheBridgeAndTheSecretAndIsNeverCached) {
    for (const auto* path : {"/", "/index.html"}) {
        const auto page = m_router.handle({"GET", path, "127.0.0.1:4321", "", ""});
        ASSERT_EQ(page.status, 200) << path;
        const auto script = page.body.find("window.velkHost");
        EXPECT_NE(script, std::string::npos);
        EXPECT_LT(script, page.body.find("</head>"));  // before any of the document's own scripts
        EXPECT_NE(page.body.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-store"}}));
    }
    const auto script = m_router.handle({"GET", "/app.js", "127.0.0.1:4321", "", ""});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    // Plain assets are served without asking for a secret, so they must not reveal it.
    EXPECT_EQ(script.body.find("s3cr3t"), std::string::npos);
}

TEST_F(ServeRouter, RequestsThatAreNotThePagesOwnAreRefused) {
    struct refusal {
        serve_request request;
        int status;
    };
    const std::vector<refusal> cases = {
        {{"GET", "/", "evil.example:4321", "", ""}, 403},     // a rebound name
        {{"GET", "/", "127.0.0.1:4322", "", ""}, 403},
        {{"GET", "/", "", "", ""}, 403},
        {{"GET", "/nada.js", "127.0.0.1:4321", "", ""}, 404},
        {{"GET", "/../velk.sqlite", "127.0.0.1:4321", "", ""}, 404},
        {{"DELETE", "/index.html", "127.0.0.1:4321", "", ""}, 405},
        {{"GET", k_serve_invoke_path, "127.0.0.1:4321", "s3cr3t", ""}, 405},
    };
    // A GET on the invoke path gets 405 even with the right secret.
    for (const auto& c : cases) {
        EXPECT_EQ(m_router.handle(c.request).status, c.status) << c.request.method << " " << c.request.path;
    }
}

TEST_F(ServeRouter, ACommandRunsOnlyWithTheRightSecretAndAnswersAsTheBridgeExpects) {
    const std::string set = R"({"command":"store_set","args":{"key":"raruzu_bcv","value":"40.5"}})";
    // Near misses show an exact comparison: one letter changed, a trailing space, another case.
    for (const auto* wrong : {"", "s3cr3u", "s3cr3t ", "S3CR3T"}) {
        EXPECT_EQ(call(set, wrong).status, 403) << wrong;
    }
    // The right secret does not make up for the wrong host name, even one that usually means the
    // same machine.
    EXPECT_EQ(call(set, "s3cr3t", "localhost:4321").status, 403);
    EXPECT_EQ(call(R"({"command":"store_load"})").body, R"({"ok":true,"result":{}})");  // nothing was written

    // The body refused above is now accepted, so the secret and the host decided the refusals.
    const auto stored = call(set);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.content_type, "application/json");
    EXPECT_EQ(stored.body, R"({"ok":true,"result":null})");
    EXPECT_EQ(json::parse(call(R"({"command":"store_load"})").body)["result"]["raruzu_bcv"], "40.5");

    // A command that fails answers with ok false and an error text.
    const auto refused = json::parse(call(R"({"command":"backup_read","args":{"name":"..."}})").body);
    EXPECT_EQ(refused, (json{{"ok", false}, {"error", "nombre de copia invalido"}}));
}

}  // namespace
}  // namespace velk
