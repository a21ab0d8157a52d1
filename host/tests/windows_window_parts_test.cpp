// Parts of the Windows window that run without a WebView2 runtime (under Wine): the barrier every
// WebView2 event handler is, and the stream a prepared export is answered with.
#include "platform/win/com_handler.hpp"
#include "platform/win/file_stream.hpp"
#include "platform/win/webview2.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace velk::win {
namespace {

TEST(WindowsHandlers, WhatAHandlerThrowsNeverUnwindsIntoWebView2) {
    struct row {
        const char* name;
        std::function<void()> thrower;
    };
    const std::vector<row> rows = {
        {"memory ran out", [] { throw std::bad_alloc(); }},
        {"a system call failed", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }},
        {"something else", [] { throw 42; }},
    };
    for (const auto& r : rows) {
        auto handler = make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) -> HRESULT {
                r.thrower();
                return S_OK;
            });
        EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL) << r.name;
    }
    auto fine = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return S_OK; });
    EXPECT_EQ(fine->Invoke(nullptr, nullptr), S_OK);
}

TEST(WindowsHandlers, AHandlerGoesWithItsLastReferenceAndWhatItHolds) {
    // A handler keeps what its callable captured (often a part of the window) alive only as long
    // as WebView2 and the window hold it.
    auto held = std::make_shared<int>(7);
    {
        auto handler = make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [held](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*) { return *held == 7 ? S_OK : E_FAIL; });
        EXPECT_EQ(held.use_count(), 2);
        handler->AddRef();  // WebView2's own reference while subscribed
        EXPECT_EQ(handler->Release(), 1u);
    }
    EXPECT_EQ(held.use_count(), 1);
}

std::string read_all(IStream* stream) {
    std::string out;
    char buffer[7000];  // not a divisor of the file's size: the last read is short
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
    return out;
}

TEST(WindowsExportStream, IsReadFromItsFileOnAnyThreadAndRemovesItWhenReleased) {
    test::temp_dir tmp;
    const auto file = tmp.path() / L"descarga ñ.json";
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "{\"venta\":" + std::to_string(i) + "},";
    {
        std::ofstream out(file, std::ios::binary);
        out << content;
    }
    auto owned = adopt(open_file_stream(file));
    IStream* stream = owned.Get();
    ASSERT_NE(stream, nullptr);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, content.size());
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::filesystem::path(stat.pwcsName).filename(), file.filename());
    CoTaskMemFree(stat.pwcsName);

    // WebView2 reads answers off the window's thread: the stream says it is agile and reads
    // whole from another thread.
    IUnknown* agile = nullptr;
    EXPECT_EQ(stream->QueryInterface(__uuidof(IAgileObject), reinterpret_cast<void**>(&agile)), S_OK);
    if (agile) agile->Release();
    std::string read;
    std::thread([&] { read = read_all(stream); }).join();
    EXPECT_EQ(read, content);

    // Read again from the start, as a reader that seeks back would.
    LARGE_INTEGER start{};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(read_all(stream).size(), content.size());
    ULONG written = 0;
    EXPECT_TRUE(FAILED(stream->Write("x", 1, &written)));

    stream->AddRef();  // WebView2's reference while it reads
    owned.Reset();     // the window lets go once the answer is handed over
    EXPECT_TRUE(std::filesystem::exists(file));  // still there while WebView2 holds the stream
    stream->Release();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WindowsExportStream, AMissingFileGivesNoStream) {
    test::temp_dir tmp;
    EXPECT_EQ(open_file_stream(tmp.path() / L"ya-servida.json"), nullptr);
}

}  // namespace
}  // namespace velk::win
