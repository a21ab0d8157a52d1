// The page-side half of the command bridge: the script that defines window.velkHost before the
// document runs. Window and serve mode speak the same way: a POST of the arguments to
// /__velk/invoke on the document's own origin, with the command and the page in headers.
#pragma once

#include <string>
#include <string_view>

namespace velk {

inline constexpr std::string_view k_invoke_path = "/__velk/invoke";
inline constexpr std::string_view k_download_prefix = "/__velk/descarga/";
inline constexpr std::string_view k_secret_header = "X-Velk-Secret";
inline constexpr std::string_view k_command_header = "X-Velk-Comando";
inline constexpr std::string_view k_page_header = "X-Velk-Pagina";
// A call that sends a file as it is (one argument a Blob): the body is the other arguments' JSON
// text followed by the file's bytes, and this header says "<argument> <length of the JSON text in
// bytes>", so the file never passes through a JavaScript string on its way.
inline constexpr std::string_view k_bytes_header = "X-Velk-Bytes";

// invoke(command, args, {keepalive}) resolves with the command's result decoded from JSON. A
// refused command rejects with an Error whose message is exactly the command's error text and
// whose `estado` is the HTTP status (0 when the host could not be reached at all).
// `blob_bodies`: a call with a file sends it as a Blob (serve mode, plain HTTP: the browser reads
// the file as it sends it); otherwise as one buffer of bytes (the windows' own schemes).
std::string bridge_script(std::string_view secret, bool blob_bodies);

}  // namespace velk
