// The contract between host and page, held on the host's side. The host's declaration of its
// commands, list keys and write operations is the fixture the document's client and test bridge
// are checked against (ui/host/contrato.test.js); the table of command cases runs here against the
// host and there against the test bridge, so both answer every case alike.
#include "lib/host_contract.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace velk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

fs::path fixture(const char* name) { return fs::path(VELK_TEST_FIXTURES) / name; }

TEST(HostContract, TheDeclarationIsTheFixtureThePageIsCheckedAgainst) {
    const host_commands host(std::nullopt, {});
    const auto declared = describe_contract(host.table()).dump(1) + "\n";
    const auto path = fixture("host_contract.json");
    // A changed command table writes the fixture anew on request; the document's contract test
    // then names what the page's client and test bridge must follow.
    if (std::getenv("VELK_WRITE_FIXTURES")) test::write_file(path, declared);
    EXPECT_EQ(test::read_file(path), declared)
        << "The host's contract changed: run VELK_WRITE_FIXTURES=1 ./build/velk-host-tests --gtest_filter='HostContract.*'";
}

// Whether `value` has the shape the table gives: "$kind" for any value of that kind, objects with
// exactly the members named, lists with exactly the items, anything else itself.
bool has_shape(const json& shape, const json& value, std::string& where) {
    if (shape.is_string() && shape.get_ref<const std::string&>().starts_with("$")) {
        const auto kind = kind_of_id(shape.get_ref<const std::string&>().substr(1));
        if (kind && fits(*kind, value)) return true;
    } else if (shape.is_object() && value.is_object() && shape.size() == value.size()) {
        bool all = true;
        for (const auto& [name, member] : shape.items()) {
            all = all && value.contains(name) && has_shape(member, value.at(name), where);
        }
        if (all) return true;
    } else if (shape.is_array() && value.is_array() && shape.size() == value.size()) {
        bool all = true;
        for (std::size_t i = 0; i < shape.size(); ++i) all = all && has_shape(shape[i], value[i], where);
        if (all) return true;
    } else if (!shape.is_string() || !shape.get_ref<const std::string&>().starts_with("$")) {
        if (shape == value) return true;
    }
    if (where.empty()) where = value.dump() + " is not " + shape.dump();
    return false;
}

// The document's declaration of what imported files may hold, as the page sends it.
const json& import_rules() {
    static const json rules = [] {
        std::ifstream in(fixture("import_rules.json"));
        return json::parse(in);
    }();
    return rules;
}

// The arguments with "$version:KEY" put as KEY's present version, "$id" as the id of the last
// answer that had one and "$formas" as the document's declaration of imports.
json with_versions(const json& args, const json& loaded, const json& previous) {
    if (args.is_string()) {
        const auto& text = args.get_ref<const std::string&>();
        if (text.starts_with("$version:")) {
            for (const auto& c : loaded["claves"]) if (c["k"] == text.substr(9)) return c["v"];
            return 0;
        }
        if (text == "$id") return previous.is_object() && previous.contains("id") ? previous["id"] : json();
        if (text == "$formas") return import_rules();
    }
    json out = args;
    if (args.is_structured()) {
        for (auto& [name, value] : out.items()) value = with_versions(value, loaded, previous);
    }
    return out;
}

TEST(CommandCases, TheHostAnswersEveryCaseOfTheSharedTable) {
    std::ifstream in(fixture("command_cases.json"));
    const auto table = json::parse(in);
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["title"].get<std::string>());
        test::temp_dir tmp;
        auto host = test::host_at(tmp.path(), "com.example.test");
        if (c.contains("store")) ASSERT_TRUE(test::set_texts(*host, c["store"]).ok());
        // A case's page is the owner's unless it says otherwise.
        if (!c.value("owner", true)) ASSERT_TRUE(test::call(*host, "pin_lock").ok());
        json previous;
        for (const auto& step : c["steps"]) {
            SCOPED_TRACE(step["command"].get<std::string>());
            const auto loaded = json::parse(test::call(*host, "store_load").text());
            const auto command = step["command"].get<std::string>();
            const auto args = with_versions(step["args"], loaded, previous);
            command_result r = command_result::failure("");
            if (step.contains("archivo")) {
                // The file goes as bytes after the arguments, as the page's bridge sends it.
                const auto text = args.dump();
                r = host->run_with_bytes("prueba", command, text + step["archivo"].get<std::string>(), text.size(), "archivo");
            } else {
                r = test::call(*host, command, args);
            }
            if (step.contains("error")) {
                EXPECT_EQ(result_kind_id(r.what()), step["error"].get<std::string>()) << r.text();
                continue;
            }
            ASSERT_TRUE(r.ok()) << r.text();
            const auto answer = json::parse(r.text());
            if (answer.is_object() && answer.contains("id")) previous = answer;
            std::string where;
            EXPECT_TRUE(has_shape(step["answer"], answer, where)) << where;
        }
    }
}

}  // namespace
}  // namespace velk
