// A prepared export handed to WebView2 as the answer's content: read from its file as WebView2
// asks for it, never loaded whole into memory (an export of five years is tens of megabytes). The
// file is opened delete-on-close, so the system removes it once WebView2 lets go of the stream,
// whatever becomes of the download. WebView2 reads answers away from the window's thread, so the
// stream is agile: any thread may call it.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <filesystem>

namespace velk::win {

// The stream over `file`, or nothing (null) when it cannot be opened. The caller owns the one
// reference returned.
IStream* open_file_stream(const std::filesystem::path& file);

}  // namespace velk::win
