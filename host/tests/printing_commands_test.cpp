// The two printing commands over a stand-in for the window's printer: what reaches the printer,
// what the page gets back, and what is refused before any printer sees it.
#include "lib/host_commands.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace velk {
namespace {

using json = nlohmann::json;

// Records what the host hands over. By default it answers each print inside the call itself, so a
// test can read the result straight away.
class fake_printer final : public silent_printer {
public:
    std::vector<printer_entry> printers;
    std::string error;  // what every print answers ("" = printed)
    // When true, print_page keeps its reply in waiting, and the test decides when the print ends
    // by calling it.
    bool answer_later = false;
    std::vector<page_print> printed;
    std::vector<print_reply> waiting;

    void list_printers(list_reply done) override { done(printers); }
    void print_page(const page_print& job, print_reply done) override {
        // Recorded before the answer is chosen, so printed counts failed prints as well as good
        // ones.
        printed.push_back(job);
        if (answer_later) waiting.push_back(std::move(done));
        else done(error);
    }
};

class PrintingCommands : public ::testing::Test {
protected:
    // Declared before m_host because the host is built from its path. Members are destroyed in
    // reverse order, so the host goes before its folder does.
    test::temp_dir m_tmp;
    std::unique_ptr<host_commands> m_host = test::host_at(m_tmp.path(), "com.example.test");
    // Not attached by the fixture: a test that wants it calls set_printer, and the first test
    // relies on there being none.
    fake_printer m_printer;

    command_result print(const json& args) { return test::call(*m_host, "print_page", args); }
};

// The valid job that the refusal cases change one member at a time. The height has a fraction so
// that a rounding on the way to the printer would show.
const json k_page = {{"printer", "POS-58"}, {"width_mm", 58}, {"height_mm", 123.4}};

TEST_F(PrintingCommands, WithoutAPrinterOfItsOwnTheHostSaysThePagePrintsThroughTheDialog) {
    auto r = test::call(*m_host, "printer_list");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), json::parse(R"({"directa":false,"impresoras":[]})"));
    r = print(k_page);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), json::parse(R"({"directa":false})"));
}

TEST_F(PrintingCommands, TheSystemsPrintersAreListedWithTheDefaultMarkedEvenWithNamesThatAreNotUtf8) {
    // The byte 0xFF can't occur in UTF-8, so that name has to be repaired before it can go into a
    // JSON answer; it comes back with U+FFFD in the byte's place.
    m_printer.printers = {{"Oficina", false}, {"POS-58 (Caja)", true}, {"Epson\xff", false}};
    m_host->set_printer(&m_printer);
    const auto r = test::call(*m_host, "printer_list");
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), json::parse(R"j({"directa":true,"impresoras":[
        {"nombre":"Oficina","predeterminada":false},
        {"nombre":"POS-58 (Caja)","predeterminada":true},
        {"nombre":"Epson\ufffd","predeterminada":false}]})j"));
}

TEST_F(PrintingCommands, APageGoesToTheChosenPrinterAtTheSizeAskedAndItsFailureReachesThePage) {
    m_host->set_printer(&m_printer);
    auto r = print(k_page);
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(json::parse(r.text()), json::parse(R"({"directa":true})"));
    ASSERT_EQ(m_printer.printed.size(), 1u);
    EXPECT_EQ(m_printer.printed[0].printer, "POS-58");
    EXPECT_EQ(m_printer.printed[0].width_mm, 58);
    EXPECT_EQ(m_printer.printed[0].height_mm, 123.4);

    m_printer.error = "no se encontró la impresora «POS-58»";
    r = print(k_page);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.text(), m_printer.error);
}

TEST_F(PrintingCommands, APrintIsAnsweredOnceWhenThePrinterTookItNotBefore) {
    m_printer.answer_later = true;
    m_host->set_printer(&m_printer);
    std::vector<command_result> answers;
    // Submitted with its own callback so the test can look between the printer receiving the job
    // and the printer answering.
    m_host->submit("p", "print_page", k_page.dump(), [&](command_result r) { answers.push_back(std::move(r)); });
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(m_printer.waiting.size(), 1u);
    m_printer.waiting[0]("");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok());
}

struct refused_page {
    json args;
    const char* says;
};

TEST_F(PrintingCommands, APageNoRollCouldTakeIsRefusedBeforeAnyPrinterSeesIt) {
    m_host->set_printer(&m_printer);
    const auto with = [](const char* key, json value) {
        json a = k_page;
        a[key] = std::move(value);
        return a;
    };
    // The accepted ranges are 20 to 120 mm wide and 10 to 5000 mm long, so 19.9 and 5000.1 fall
    // just outside. The last three cases have a wrong type, and there only the quoted member name
    // is looked for.
    const std::vector<refused_page> cases = {
        {with("printer", ""), "falta la impresora"},
        {with("printer", "POS\n58"), "nombre de impresora invalido"},
        {with("printer", std::string(300, 'p')), "nombre de impresora invalido"},
        {with("width_mm", 19.9), "ancho de papel fuera de rango"},
        {with("width_mm", 121), "ancho de papel fuera de rango"},
        {with("height_mm", 9.9), "largo de papel fuera de rango"},
        {with("height_mm", 5000.1), "largo de papel fuera de rango"},
        {with("height_mm", -100), "largo de papel fuera de rango"},
        {with("width_mm", "58"), "\"width_mm\""},
        {with("height_mm", nullptr), "\"height_mm\""},
        {with("printer", 58), "\"printer\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto r = print(c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.text().find(c.says), std::string::npos) << r.text();
    }
    EXPECT_TRUE(m_printer.printed.empty());
    // The limits themselves are printable.
    for (const auto& [w, h] : {std::pair{20.0, 10.0}, std::pair{120.0, 5000.0}}) {
        json a = with("width_mm", w);
        a["height_mm"] = h;
        EXPECT_TRUE(print(a).ok()) << w << " × " << h;
    }
    // Only the two pages at the limits arrived; the refused ones added nothing.
    EXPECT_EQ(m_printer.printed.size(), 2u);
}

}  // namespace
}  // namespace velk
