// The Windows window's receipt printer, the parts that run without a WebView2 runtime (under
// Wine): the system's printers as the page gets them, the page print in WebView2's terms, and the
// words the owner reads when a print does not reach the printer.
#include "lib/win/win_text.hpp"
#include "platform/win/printing.hpp"

#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>

namespace velk::win {
namespace {

// A printer of the spooler for the length of a test, removed afterwards (Wine's PostScript
// driver behind it, added too when the system had no such driver).
class added_printer {
public:
    explicit added_printer(const std::wstring& name) {
        std::wstring driver = L"Wine PostScript Driver";
        std::wstring driver_file = L"wineps.drv";
        std::wstring data_file = L"generic.ppd";
        std::wstring data_type = L"RAW";
        if (!has_driver(driver)) {
            DRIVER_INFO_3W di{};
            di.cVersion = 3;
            di.pName = driver.data();
            di.pDriverPath = driver_file.data();
            di.pDataFile = data_file.data();
            di.pConfigFile = driver_file.data();
            di.pDefaultDataType = data_type.data();
            if (AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&di), APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY)) {
                m_driver = driver;
            }
        }
        std::wstring port = L"FILE:";
        std::wstring processor = L"WinPrint";
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<wchar_t*>(name.c_str());
        info.pPortName = port.data();
        info.pDriverName = driver.data();
        info.pPrintProcessor = processor.data();
        info.pDatatype = data_type.data();
        m_printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
        if (!m_printer) m_error = GetLastError();
    }
    ~added_printer() {
        if (m_printer) {
            DeletePrinter(m_printer);
            ClosePrinter(m_printer);
        }
        if (!m_driver.empty()) DeletePrinterDriverW(nullptr, nullptr, m_driver.data());
    }
    added_printer(const added_printer&) = delete;
    added_printer& operator=(const added_printer&) = delete;
    bool added() const { return m_printer != nullptr; }
    DWORD error() const { return m_error; }

private:
    static bool has_driver(const std::wstring& name) {
        DWORD needed = 0;
        DWORD count = 0;
        EnumPrinterDriversW(nullptr, nullptr, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        if (!needed || !EnumPrinterDriversW(nullptr, nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
        const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
        return std::any_of(info, info + count, [&](const DRIVER_INFO_1W& d) { return d.pName && name == d.pName; });
    }

    HANDLE m_printer = nullptr;
    DWORD m_error = 0;
    std::wstring m_driver;  // added here, removed afterwards
};

// What the spooler itself says, read here on its own.
std::vector<std::wstring> spooler_names() {
    DWORD needed = 0;
    DWORD count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    std::vector<std::wstring> names;
    if (needed && EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer.data(), needed,
                                &needed, &count)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) names.emplace_back(info[i].pPrinterName);
    }
    return names;
}

std::optional<std::wstring> spooler_default() {
    wchar_t name[512];
    DWORD size = 512;
    if (!GetDefaultPrinterW(name, &size)) return std::nullopt;
    return std::wstring(name);
}

// The user's default printer, put back as it was after the test.
class default_printer_kept {
public:
    default_printer_kept() : m_before(spooler_default()) {}
    ~default_printer_kept() { SetDefaultPrinterW(m_before ? m_before->c_str() : nullptr); }
    default_printer_kept(const default_printer_kept&) = delete;
    default_printer_kept& operator=(const default_printer_kept&) = delete;

private:
    std::optional<std::wstring> m_before;
};

TEST(WindowsPrinting, TheListIsTheSpoolersPrintersByNameWithItsDefaultAndEachNameGoesBackAsTheSystemHoldsIt) {
    // Two printers of this test's own, one accented and the default, so the list shows the
    // UTF-16 → UTF-8 → UTF-16 round trip and the default whatever printers this system has. The
    // spooler keeps them in the registry's order, without regard to case; the list's order is
    // the name's bytes, as on Linux.
    default_printer_kept keep;
    added_printer accented(L"Térmica Peña");
    added_printer plain(L"caja 2");
    const bool own = accented.added() && plain.added() && SetDefaultPrinterW(L"Térmica Peña");

    const auto listed = system_printers();
    const auto spooler = spooler_names();
    ASSERT_EQ(listed.size(), spooler.size());
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const printer_entry& a, const printer_entry& b) { return a.name < b.name; }));
    const auto default_name = spooler_default();
    for (const auto& p : listed) {
        // The name the page sends back to print is the system's own name, not a look-alike.
        const std::wstring back = widen(p.name);
        EXPECT_EQ(std::count(spooler.begin(), spooler.end(), back), 1) << p.name;
        EXPECT_EQ(p.is_default, default_name && CompareStringOrdinal(back.c_str(), -1, default_name->c_str(), -1, TRUE) == CSTR_EQUAL)
            << p.name;
    }
    if (own) {
        std::vector<printer_entry> ours;
        std::copy_if(listed.begin(), listed.end(), std::back_inserter(ours),
                     [](const printer_entry& p) { return p.name == "caja 2" || p.name == "Térmica Peña"; });
        ASSERT_EQ(ours.size(), 2u) << "a printer of the test is missing or its name is mangled";
        EXPECT_EQ(ours[0].name, "Térmica Peña");
        EXPECT_TRUE(ours[0].is_default);
        EXPECT_EQ(ours[1].name, "caja 2");
        EXPECT_FALSE(ours[1].is_default);
    } else {
        std::printf("note: this system took no printers of the test (error %lu); the list had %zu printer(s)\n",
                    accented.added() ? plain.error() : accented.error(), listed.size());
    }
}

TEST(WindowsPrinting, APagePrintIsThePrintersSystemNameAndTheRollsPaperInInches) {
    struct case_t {
        const char* printer;
        double width_mm, height_mm;
        const wchar_t* system_name;
        double width_in, height_in;
    };
    const case_t cases[] = {
        {"Térmica Peña", 80, 297, L"Térmica Peña", 3.1496063, 11.6929134},
        // Beyond the basic plane: a surrogate pair in UTF-16.
        {"Caja 🧾", 58, 25.4, L"Caja \xd83e\xddfe", 2.2834646, 1.0},
        {"\\\\tienda\\POS-58", 20, 5000, L"\\\\tienda\\POS-58", 0.7874016, 196.8503937},
        {"POS-80", 120, 10, L"POS-80", 4.7244094, 0.3937008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer);
        const auto paper = paper_for({c.printer, c.width_mm, c.height_mm});
        EXPECT_EQ(paper.printer, c.system_name);
        EXPECT_EQ(narrow(paper.printer), c.printer);
        EXPECT_NEAR(paper.width_in, c.width_in, 1e-7);
        EXPECT_NEAR(paper.height_in, c.height_in, 1e-7);
    }
}

TEST(WindowsPrinting, OnlyAPrintThatSucceededOnBothCountsIsReportedAsPrinted) {
    const std::string printer = "Térmica Peña";
    const std::string not_received = "la impresora «" + printer + "» no recibió el recibo";
    struct case_t {
        HRESULT error;
        COREWEBVIEW2_PRINT_STATUS status;
        std::string expected;  // the whole text, or its beginning when the system adds its reason
        bool with_reason;
    };
    const case_t cases[] = {
        {S_OK, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED, "", false},
        {S_OK, COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE,
         "no se encontró la impresora «" + printer + "»", false},
        {S_OK, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, not_received, false},
        {E_INVALIDARG, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR, not_received + ": ", true},
        // A failed call is never a printed receipt, whatever status came with it.
        {E_ABORT, COREWEBVIEW2_PRINT_STATUS_SUCCEEDED, not_received + ": ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned long>(c.error));
        const std::string text = print_outcome_text(c.error, c.status, printer);
        if (c.with_reason) {
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
            EXPECT_GT(text.size(), c.expected.size()) << text;
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
}

}  // namespace
}  // namespace velk::win
