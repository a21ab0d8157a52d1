// Adds a printer to the spooler of the test's Wine prefix (Wine's PostScript driver behind a
// FILE: port), or removes it: `add-printer.exe NAME`, `add-printer.exe --remove NAME`. Wine's
// spooler starts with no printers the tests can name.
#include <windows.h>
#include <shellapi.h>
#include <winspool.h>

#include <string>

namespace {

bool add(std::wstring name) {
    std::wstring driver = L"Wine PostScript Driver";
    std::wstring driver_file = L"wineps.drv";
    std::wstring data_file = L"generic.ppd";
    std::wstring data_type = L"RAW";
    DRIVER_INFO_3W di{};
    di.cVersion = 3;
    di.pName = driver.data();
    di.pDriverPath = driver_file.data();
    di.pDataFile = data_file.data();
    di.pConfigFile = driver_file.data();
    di.pDefaultDataType = data_type.data();
    // Already there in most prefixes; adding it again is harmless.
    AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&di), APD_COPY_NEW_FILES | APD_COPY_FROM_DIRECTORY);
    std::wstring port = L"FILE:";
    std::wstring processor = L"WinPrint";
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = data_type.data();
    const HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (!printer) return GetLastError() == ERROR_PRINTER_ALREADY_EXISTS;
    ClosePrinter(printer);
    return true;
}

bool remove(std::wstring name) {
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, &access)) return true;  // not there: nothing to do
    const bool removed = DeletePrinter(printer);
    ClosePrinter(printer);
    return removed;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    const std::wstring first = argv[1];
    const bool ok = first == L"--remove" ? (argc > 2 && remove(argv[2])) : add(first);
    LocalFree(argv);
    return ok ? 0 : 1;
}
