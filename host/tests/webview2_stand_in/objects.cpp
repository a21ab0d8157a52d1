/*
 * Plays the WebView2 runtime for a host program under test: COM objects that take the program's
 * calls, raise events and write what happens to a JSON log, with broken API rules reported through
 * runtime::fail. An environment makes controllers from the message loop, and each controller owns
 * one web view. The web view raises an event with an arguments object, then tells it that the
 * handlers have returned; the object's finish() turns what the handlers chose into an outcome.
 * Delayed work mostly carries object ids and looks them up again, so it does not keep a released
 * web view alive. A view goes from open to crashed or closed, and closed is final.
 */
#include "objects.hpp"

#include <bcrypt.h>
#include <shlwapi.h>
#include <winspool.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <random>
#include <thread>

namespace velk::stand_in {

namespace {

// Prefix that marks a page or request as the program's own. The final slash ends the host name, so
// a longer host that begins with the same letters does not match. The comparisons against it are
// case-sensitive.
constexpr std::wstring_view k_origin = L"https://velk.invalid/";
// How much of a text answer the log keeps, unless the step asks for the whole of it.
constexpr std::size_t k_body_start = 400;

// The details are merged over the two base fields, so a detail called "ev" or "metodo" would
// replace the base one. That is why CallDevToolsProtocolMethod logs its argument as
// "metodo_devtools".
void log_call(const char* method, json details = json::object()) {
    json line = {{"ev", "llamada"}, {"metodo", method}};
    line.update(details);
    runtime::get().log(std::move(line));
}

// Compares without regard to case, one wchar_t at a time. The sizes must be compared first: this
// form of std::equal takes its length from a alone and would read past the end of a shorter b.
bool same_text(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Gives the caller a string of its own, which the caller frees as with other COM out-parameters. A
// null from co_string is reported as lack of memory.
HRESULT copy_out(LPWSTR* out, std::wstring_view text) {
    if (!out) return E_POINTER;
    *out = co_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// An interface pointer given to the caller, with the reference that goes with it.
template <class I, class T>
HRESULT hand_out(I** out, T* object) {
    if (!out) return E_POINTER;
    *out = object;
    // A null object is a valid answer: the caller gets S_OK and a null pointer, as get_Content
    // does for a request without a body.
    if (object) object->AddRef();
    return S_OK;
}

// Both parameters take part in deducing T, so a caller with a bool for a BOOL* has to write
// value_out<BOOL>; without it BOOL and bool conflict and the call does not compile.
template <class T>
HRESULT value_out(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// Writes two digits for each byte, high half first: 0x3f becomes "3f", and the 16 bytes asked for
// by begin_navigation become 32 characters.
std::string random_hex(std::size_t bytes) {
    // Seeded at the first call and then shared by the later ones. It has no lock, so calls must
    // not overlap between threads.
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(generator() & 0xff);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A header block as CreateWebResourceResponse takes it: "Name: value" lines separated by CRLF
// or LF. Nothing when a line has no colon or an empty name.
std::optional<json> parse_header_block(std::wstring_view block) {
    // Stays an empty object for an empty block, which is a valid result and differs from the
    // nullopt of a malformed one.
    json headers = json::object();
    std::size_t at = 0;
    while (at < block.size()) {
        auto end = block.find(L'\n', at);
        // The last line needs no line break: end becomes the block's size, at moves one past it
        // and the loop stops.
        if (end == std::wstring_view::npos) end = block.size();
        std::wstring_view line = block.substr(at, end - at);
        at = end + 1;
        // Lines are cut at LF, so a CRLF block leaves a CR at the end of each one. Left in place
        // it would become part of the value.
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        // Blank lines are skipped and do not end the block, so a trailing CRLF is harmless.
        if (line.empty()) continue;
        // The first colon splits the line and later ones belong to the value: "X: a:b" gives "X"
        // and "a:b".
        const auto colon = line.find(L':');
        if (colon == std::wstring_view::npos) return std::nullopt;
        std::wstring_view name = line.substr(0, colon);
        while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
        // Spaces just before the colon have been trimmed, so "Name : v" passes as "Name". A blank
        // left inside the name, as in "Content Type: x", rejects the whole block and not just its
        // line.
        if (name.empty() || name.find_first_of(L" \t") != std::wstring_view::npos) return std::nullopt;
        std::wstring_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == L' ' || value.front() == L'\t')) value.remove_prefix(1);
        const std::string key = utf8(name);
        // A repeated name joins its values in order: "A: 1" and "A: 2" give "1, 2". The key is the
        // name as written, so "a" and "A" make two entries.
        headers[key] = headers.contains(key) ? headers[key].get<std::string>() + ", " + utf8(value) : utf8(value);
    }
    return headers;
}

// Returns 64 lower-case hex digits, or an empty string when any CNG step fails. The steps are
// chained with &&, so a failure skips the ones after it and still reaches the clean-up below.
std::string sha256_hex(const std::string& data) {
    // Both handles start as null so that the clean-up can tell which of them were really opened.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    std::string out;
    if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                      static_cast<ULONG>(data.size()), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0))) {
        static constexpr char digits[] = "0123456789abcdef";
        for (const unsigned char b : digest) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    // The hash object goes before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    return out;
}

// Decides whether log_response copies the body into the log. The first content-type entry settles
// it: "application/json; charset=utf-8" counts through "json" and "image/svg+xml" through "xml",
// while "image/png" does not count.
bool is_text_type(const json& headers) {
    for (const auto& [name, value] : headers.items()) {
        std::string lower = name;
        // parse_header_block keeps names as they were written, so the name is put in lower case
        // before comparing. The lambda takes unsigned char because std::tolower is undefined for
        // negative values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower != "content-type") continue;
        const auto type = value.get<std::string>();
        return type.starts_with("text/") || type.find("json") != std::string::npos ||
               type.find("javascript") != std::string::npos || type.find("xml") != std::string::npos;
    }
    return false;
}

// Builds one entry per spelling of a name, so of two headers with the same name the log shows the
// last. The name of the secret's header is compared without regard to case, since the sender
// chooses its spelling.
json headers_for_log(const header_list& headers) {
    json out = json::object();
    for (const auto& [name, value] : headers) {
        // The bridge's secret stays out of the log; only whether it was sent.
        out[utf8(name)] = same_text(name, L"X-Velk-Secret") ? std::string("(oculto)") : utf8(value);
    }
    return out;
}

// Returns string literals, so the pointers stay valid for the whole run. Contexts without a case
// of their own, such as media, are logged as "other".
const char* context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    switch (context) {
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL: return "all";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT: return "document";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET: return "stylesheet";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE: return "image";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT: return "script";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT: return "font";
        case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH: return "fetch";
        default: return "other";
    }
}

// WebView2's filters take "*" as any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
    // Greedy matching with one point of return: star is the latest "*" in the pattern and mark the
    // place in the text up to which it has swallowed. With "a*c" and "abcc", the star first takes
    // "b", then the first "c" as well, because text remains after the pattern ends, and the last
    // "c" completes the match.
    std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            // The star starts by matching nothing: the pattern moves on and the text does not.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && std::towlower(pattern[p]) == std::towlower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            // On a mismatch the latest star takes one more character and the rest of the pattern
            // is tried again from there. Earlier stars need no second try, since the latest one
            // can absorb whatever they would have.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The text is used up here, and stars at the end of the pattern have been skipped as empty
    // runs. Anything else left over would need characters the text does not have.
    return p == pattern.size();
}

// Looks the name up among the local printers and the user's printer connections, without regard to
// case. A failed enumeration counts as not installed.
bool printer_installed(const std::wstring& name) {
    DWORD needed = 0;
    DWORD count = 0;
    // The first call has no buffer and is expected to fail; it is made for the byte count it
    // leaves in needed. A count of zero means there is nothing to list.
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed);
    // The list can grow between the two calls, and then the buffer is too small and the lookup
    // answers false. The flags and the level have to be the same in both calls.
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer.data(), needed, &needed, &count)) {
        return false;
    }
    // Level 4 fills the buffer with PRINTER_INFO_4W records, and their name pointers lead into the
    // same buffer. It must therefore outlive the search.
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    return std::any_of(info, info + count, [&](const PRINTER_INFO_4W& p) { return p.pPrinterName && same_text(p.pPrinterName, name); });
}

// The runtime reads a response's content off the UI thread, once the deferral (if any) is
// complete; the stream must allow that. This reads it whole on a thread of its own and logs the
// answer as the page would get it.
void log_response(const request_plan& plan, resource_response& response) {
    // Headers that do not parse are logged as an empty object. The answer then has no content
    // type, so its body is left out of the log too.
    auto headers = parse_header_block(response.headers()).value_or(json::object());
    json line = {{"ev", "respuesta"}, {"id", plan.id}, {"uri", utf8(plan.uri)}, {"estado", response.status()},
                 {"razon", utf8(response.reason())}, {"cabeceras", headers}};
    // Taken out of the response here and released by the thread below, which makes that thread's
    // Release the one whose count tells whether somebody else still holds the stream.
    IStream* stream = response.take_content();
    const bool text = is_text_type(headers);
    // The thread is detached and may outlive both plan and response, so it captures copies of what
    // it needs and no references. The lambda is mutable because it adds to line and finally moves
    // it into the log.
    std::thread([stream, line = std::move(line), text, whole = plan.whole_body, after = plan.after,
                 status = response.status()]() mutable {
        std::string body;
        json reading = {{"hilo", "fondo"}};
        if (stream) {
            // COM is set up for this thread alone. The result is kept because CoUninitialize must
            // be paired with a call that succeeded, and with no other.
            const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            char buffer[64 * 1024];
            for (;;) {
                ULONG got = 0;
                // A short read with S_OK is not the end, so the loop goes on until S_FALSE or zero
                // bytes. A stream of 100 KB can arrive as 65,536 bytes and then 36,864.
                const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
                if (FAILED(hr)) {
                    // What was read before the error is kept, so the size and the hash in the log
                    // cover that part, and "error" under "lectura" says that it is partial.
                    reading["error"] = hr_text(hr);
                    break;
                }
                body.append(buffer, got);
                if (hr == S_FALSE || got == 0) break;
            }
            STATSTG stat{};
            // STATFLAG_DEFAULT asks for the stream's name as well, in memory that the caller has
            // to free. A stream without a name is logged as null, as is one whose Stat fails.
            if (SUCCEEDED(stream->Stat(&stat, STATFLAG_DEFAULT))) {
                line["flujo"] = stat.pwcsName ? json(utf8(stat.pwcsName)) : json();
                CoTaskMemFree(stat.pwcsName);
            } else {
                line["flujo"] = json();
            }
            // The runtime's was the last reference: one left means the program keeps the stream
            // (and the answer's bytes) alive with nothing to read it.
            if (const ULONG left = stream->Release()) {
                runtime::get().fail("flujo_retenido", {{"id", line["id"]}, {"uri", line["uri"]}, {"referencias", left}});
            }
            // Comes after the stream's Release, so that the stream's last work still happens with
            // COM set up on this thread.
            if (SUCCEEDED(init)) CoUninitialize();
        } else {
            line["flujo"] = json();
        }
        // The size and the hash are taken from the whole body even when the log keeps just its
        // start, so long answers can still be compared exactly.
        line["tamano"] = body.size();
        line["sha256"] = sha256_hex(body);
        if (text) line["cuerpo"] = whole ? body : body.substr(0, k_body_start);
        line["lectura"] = reading;
        runtime::get().log(std::move(line));
        // Handed to the runtime's queue and not called here, because it goes on to raise events
        // such as NavigationCompleted, which do not belong on this reading thread.
        if (after) runtime::get().post([after, status] { after(status); });
    }).detach();
}

}  // namespace

// Ends a request that the program did not answer. For the program's own origin that is a failure,
// since its pages have to be served by the program; for other addresses it is an ordinary log
// line.
void goes_to_network(const request_plan& plan, const char* why) {
    json details = {{"id", plan.id}, {"uri", utf8(plan.uri)}, {"motivo", why}};
    if (std::wstring_view(plan.uri).starts_with(k_origin)) {
        runtime::get().fail("a_la_red", details);
    } else {
        json line = {{"ev", "a_la_red"}};
        line.update(details);
        runtime::get().log(std::move(line));
    }
    // Status 0 stands for "no answer from the program", and begin_navigation turns it into a host
    // name error. The callback runs inside this call, unlike in log_response, which posts it.
    if (plan.after) plan.after(0);
}

// ---- Deferrals ------------------------------------------------------------------------------

deferral::deferral(std::uint64_t webview, std::string what, std::function<void()> done) :
    m_what(std::move(what)), m_done(std::move(done)) {
    // Registered under this object's id together with its web view's, so that webview::close can
    // ask for the deferrals of that view that are still open.
    runtime::get().deferral_open(id(), webview, m_what);
}

// A completed deferral skips both calls, because Complete has already closed its entry. For the
// others the entry is closed here, and a false from deferral_closed makes the release a reported
// failure.
deferral::~deferral() {
    if (!m_completed && !runtime::get().deferral_closed(id())) {
        runtime::get().fail("diferido_liberado_sin_completar", {{"evento", m_what}});
    }
}

HRESULT deferral::Complete() {
    enter("ICoreWebView2Deferral::Complete");
    if (m_completed) {
        runtime::get().fail("diferido_completado_dos_veces", {{"evento", m_what}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Set before the callback runs, so a Complete made from inside it is seen as the second one
    // and refused.
    m_completed = true;
    runtime::get().deferral_closed(id());
    // Moved to a local so that the callback and whatever it holds are let go as soon as it has
    // run.
    if (auto done = std::move(m_done)) done();
    return S_OK;
}

// ---- Web resources --------------------------------------------------------------------------

HRESULT request_headers::GetHeader(LPCWSTR name, LPWSTR* value) {
    enter("ICoreWebView2HttpRequestHeaders::GetHeader");
    for (const auto& [n, v] : m_headers) {
        // With repeated names the first one wins; GetHeaders gives them all. A null name matches
        // nothing and ends as ERROR_NOT_FOUND.
        if (name && same_text(n, name)) return copy_out(value, v);
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT request_headers::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    enter("ICoreWebView2HttpRequestHeaders::GetHeaders");
    if (!iterator) return E_POINTER;
    // The iterator works on its own copy, so a later SetHeader or RemoveHeader does not disturb
    // it. No match is not an error: the caller gets S_OK and an iterator with nothing in it.
    header_list found;
    for (const auto& h : m_headers) {
        if (name && same_text(h.first, name)) found.push_back(h);
    }
    *iterator = new headers_iterator(std::move(found));
    return S_OK;
}

HRESULT request_headers::Contains(LPCWSTR name, BOOL* contains) {
    enter("ICoreWebView2HttpRequestHeaders::Contains");
    return value_out<BOOL>(contains, name && std::any_of(m_headers.begin(), m_headers.end(),
                                                         [&](const auto& h) { return same_text(h.first, name); }));
}

HRESULT request_headers::SetHeader(LPCWSTR name, LPCWSTR value) {
    enter("ICoreWebView2HttpRequestHeaders::SetHeader");
    if (!name || !value) return E_INVALIDARG;
    // Setting replaces every entry of that name, whatever its case, and puts the new one at the
    // end: with "A: 1" and "a: 2", setting "A" to "3" leaves one entry, "A: 3".
    RemoveHeader(name);
    m_headers.emplace_back(name, value);
    return S_OK;
}

HRESULT request_headers::RemoveHeader(LPCWSTR name) {
    enter("ICoreWebView2HttpRequestHeaders::RemoveHeader");
    if (!name) return E_INVALIDARG;
    // Removes all the entries of the name. Removing one that is not there also returns S_OK.
    std::erase_if(m_headers, [&](const auto& h) { return same_text(h.first, name); });
    return S_OK;
}

HRESULT request_headers::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    enter("ICoreWebView2HttpRequestHeaders::GetIterator");
    if (!iterator) return E_POINTER;
    *iterator = new headers_iterator(m_headers);
    return S_OK;
}

HRESULT headers_iterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    enter("ICoreWebView2HttpHeadersCollectionIterator::GetCurrentHeader");
    if (!name || !value) return E_POINTER;
    // Past the end the two out-parameters are left as they were, so the caller has to look at the
    // result before using them.
    if (m_at >= m_headers.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    *name = co_string(m_headers[m_at].first);
    *value = co_string(m_headers[m_at].second);
    return S_OK;
}

HRESULT headers_iterator::get_HasCurrentHeader(BOOL* has) {
    enter("ICoreWebView2HttpHeadersCollectionIterator::get_HasCurrentHeader");
    return value_out<BOOL>(has, m_at < m_headers.size());
}

HRESULT headers_iterator::MoveNext(BOOL* has_next) {
    enter("ICoreWebView2HttpHeadersCollectionIterator::MoveNext");
    if (!has_next) return E_POINTER;
    // The position stops at the size, so further calls are harmless and keep answering FALSE. With
    // two headers and m_at at 0, the calls give TRUE, then FALSE, then FALSE again.
    if (m_at < m_headers.size()) ++m_at;
    *has_next = m_at < m_headers.size();
    return S_OK;
}

resource_request::resource_request(std::wstring method, std::wstring uri, header_list headers, const std::string& body) :
    m_method(std::move(method)), m_uri(std::move(uri)) {
    m_headers = adopt(new request_headers(std::move(headers)));
    // Bodies reach the program as the runtime gives them: a stream, nothing for a GET.
    if (!body.empty()) {
        // SHCreateMemStream copies the bytes, so body need not outlive the constructor. If it
        // fails it returns null, and the request then looks like one without a body.
        m_content = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    }
}

HRESULT resource_request::get_Uri(LPWSTR* uri) {
    enter("ICoreWebView2WebResourceRequest::get_Uri");
    return copy_out(uri, m_uri);
}

HRESULT resource_request::put_Uri(LPCWSTR uri) {
    enter("ICoreWebView2WebResourceRequest::put_Uri");
    if (!uri) return E_INVALIDARG;
    m_uri = uri;
    return S_OK;
}

HRESULT resource_request::get_Method(LPWSTR* method) {
    enter("ICoreWebView2WebResourceRequest::get_Method");
    return copy_out(method, m_method);
}

HRESULT resource_request::put_Method(LPCWSTR method) {
    enter("ICoreWebView2WebResourceRequest::put_Method");
    if (!method) return E_INVALIDARG;
    m_method = method;
    return S_OK;
}

HRESULT resource_request::get_Content(IStream** content) {
    enter("ICoreWebView2WebResourceRequest::get_Content");
    // Each call hands out the same stream object, so its callers share one read position.
    return hand_out(content, m_content.Get());
}

HRESULT resource_request::put_Content(IStream* content) {
    enter("ICoreWebView2WebResourceRequest::put_Content");
    // The ComPtr takes a reference of its own and releases the stream it held before. Null is
    // accepted and leaves the request without content.
    m_content = content;
    return S_OK;
}

HRESULT resource_request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    enter("ICoreWebView2WebResourceRequest::get_Headers");
    return hand_out(headers, m_headers.Get());
}

// Holds what the program supplied until resource_requested_args::finish passes it to log_response.
// The headers stay as raw text and are parsed when the answer is logged.
resource_response::resource_response(IStream* content, int status, std::wstring reason, std::wstring headers) :
    m_content(content), m_status(status),
    m_reason(std::move(reason)), m_headers(std::move(headers)) {}

HRESULT resource_response::get_Content(IStream** content) {
    enter("ICoreWebView2WebResourceResponse::get_Content");
    return hand_out(content, m_content.Get());
}

HRESULT resource_response::put_Content(IStream* content) {
    enter("ICoreWebView2WebResourceResponse::put_Content");
    m_content = content;
    return S_OK;
}

HRESULT resource_response::get_StatusCode(int* status) {
    enter("ICoreWebView2WebResourceResponse::get_StatusCode");
    return value_out(status, m_status);
}

HRESULT resource_response::put_StatusCode(int status) {
    enter("ICoreWebView2WebResourceResponse::put_StatusCode");
    m_status = status;
    return S_OK;
}

HRESULT resource_response::get_ReasonPhrase(LPWSTR* reason) {
    enter("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
    return copy_out(reason, m_reason);
}

HRESULT resource_response::put_ReasonPhrase(LPCWSTR reason) {
    enter("ICoreWebView2WebResourceResponse::put_ReasonPhrase");
    // Null is treated as an empty reason. An empty one is reported as a failure but still stored,
    // and the call succeeds, as in CreateWebResourceResponse.
    m_reason = reason ? reason : L"";
    if (m_reason.empty()) runtime::get().fail("razon_vacia", {{"estado", m_status}, {"metodo", "put_ReasonPhrase"}});
    return S_OK;
}

// The base is initialised before m_plan, so plan.id is read before plan is moved away. Swapping
// the two would label the deferral with an emptied id.
resource_requested_args::resource_requested_args(std::uint64_t webview, request_plan plan) :
    deferrable(webview, "ICoreWebView2::WebResourceRequested " + plan.id), m_plan(std::move(plan)) {
    // Built from m_plan, since plan has been moved from by now.
    m_request = adopt(new resource_request(m_plan.method, m_plan.uri, m_plan.headers, m_plan.body));
}

HRESULT resource_requested_args::get_Request(ICoreWebView2WebResourceRequest** request) {
    enter("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    return hand_out(request, m_request.Get());
}

HRESULT resource_requested_args::get_Response(ICoreWebView2WebResourceResponse** response) {
    enter("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
    return hand_out(response, m_response.Get());
}

// Accepts a response until the outcome is fixed. The two refusals are reported under different
// names, and both leave the stored response unchanged.
HRESULT resource_requested_args::put_Response(ICoreWebView2WebResourceResponse* response) {
    enter("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    if (finished()) {
        runtime::get().fail("respuesta_tardia", {{"id", m_plan.id}, {"uri", utf8(m_plan.uri)}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (settled()) {
        // The deferral's Complete told the runtime the response was there: it reads it then.
        runtime::get().fail("respuesta_tras_completar", {{"id", m_plan.id}, {"uri", utf8(m_plan.uri)}});
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    log_call("ICoreWebView2WebResourceRequestedEventArgs::put_Response", {{"id", m_plan.id}, {"uri", utf8(m_plan.uri)}});
    // A later call replaces an earlier response. Passing null takes it back, and finish then
    // treats the request as unanswered.
    m_response = response;
    return S_OK;
}

HRESULT resource_requested_args::GetDeferral(ICoreWebView2Deferral** out) {
    enter("ICoreWebView2WebResourceRequestedEventArgs::GetDeferral");
    return take_deferral(out);
}

HRESULT resource_requested_args::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    enter("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
    return value_out(context, m_plan.context);
}

// Decides the request's outcome: no response and a foreign one both go to the network path, and
// one of our own is read and logged. Each way reaches the plan's after callback, with 0 or with
// the response's status.
void resource_requested_args::finish() {
    if (!m_response) return goes_to_network(m_plan, "sin respuesta");
    // Checks that the pointer is one of the objects made here before it is used as a
    // resource_response, whose take_content is not part of the COM interface.
    const auto ours = runtime::get().own<resource_response>(m_response.Get());
    if (!ours) {
        // Responses come from the environment's CreateWebResourceResponse, never the program.
        runtime::get().fail("respuesta_ajena", {{"id", m_plan.id}, {"uri", utf8(m_plan.uri)}});
        return goes_to_network(m_plan, "respuesta ajena");
    }
    log_response(m_plan, *ours.Get());
}

// ---- Event arguments ------------------------------------------------------------------------

HRESULT navigation_starting_args::get_Uri(LPWSTR* uri) {
    enter("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return copy_out(uri, m_uri);
}

HRESULT navigation_starting_args::get_IsUserInitiated(BOOL* value) {
    enter("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    return value_out<BOOL>(value, m_user_initiated);
}

HRESULT navigation_starting_args::get_IsRedirected(BOOL* value) {
    enter("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    // Redirects are not played, so each navigation says it is not one.
    return value_out<BOOL>(value, FALSE);
}

HRESULT navigation_starting_args::get_Cancel(BOOL* cancel) {
    enter("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    return value_out<BOOL>(cancel, m_cancel);
}

HRESULT navigation_starting_args::put_Cancel(BOOL cancel) {
    enter("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    log_call("ICoreWebView2NavigationStartingEventArgs::put_Cancel", {{"uri", utf8(m_uri)}, {"valor", cancel != FALSE}});
    // Stored as a flag that begin_navigation reads once the event has been raised. Any non-zero
    // BOOL counts as true.
    m_cancel = cancel != FALSE;
    return S_OK;
}

HRESULT navigation_starting_args::get_NavigationId(UINT64* id) {
    enter("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    return value_out(id, m_id);
}

HRESULT navigation_completed_args::get_IsSuccess(BOOL* success) {
    enter("ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess");
    return value_out<BOOL>(success, m_success);
}

HRESULT navigation_completed_args::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    enter("ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus");
    return value_out(status, m_status);
}

HRESULT navigation_completed_args::get_NavigationId(UINT64* id) {
    enter("ICoreWebView2NavigationCompletedEventArgs::get_NavigationId");
    return value_out(id, m_id);
}

new_window_args::new_window_args(std::uint64_t webview, std::wstring uri) :
    deferrable(webview, "ICoreWebView2::NewWindowRequested"), m_uri(std::move(uri)) {}

HRESULT new_window_args::get_Uri(LPWSTR* uri) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return copy_out(uri, m_uri);
}

HRESULT new_window_args::put_NewWindow(ICoreWebView2* window) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
    log_call("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow", {{"uri", utf8(m_uri)}});
    // Notes just whether a window was given, which finish needs for its log line. No reference is
    // kept, and get_NewWindow answers null even afterwards.
    m_new_window = window != nullptr;
    return S_OK;
}

HRESULT new_window_args::get_NewWindow(ICoreWebView2** window) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow");
    return value_out<ICoreWebView2*>(window, nullptr);
}

HRESULT new_window_args::put_Handled(BOOL handled) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    log_call("ICoreWebView2NewWindowRequestedEventArgs::put_Handled", {{"uri", utf8(m_uri)}, {"valor", handled != FALSE}});
    m_handled = handled != FALSE;
    return S_OK;
}

HRESULT new_window_args::get_Handled(BOOL* handled) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    return value_out<BOOL>(handled, m_handled);
}

HRESULT new_window_args::get_IsUserInitiated(BOOL* value) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    return value_out<BOOL>(value, TRUE);
}

HRESULT new_window_args::GetDeferral(ICoreWebView2Deferral** out) {
    enter("ICoreWebView2NewWindowRequestedEventArgs::GetDeferral");
    return take_deferral(out);
}

void new_window_args::finish() {
    // Unhandled and without a window of the program's, the runtime opens a popup of its own.
    runtime::get().log({{"ev", "ventana_nueva_fin"}, {"uri", utf8(m_uri)}, {"manejada", m_handled},
                        {"ventana_propia", m_new_window}, {"emergente", !m_handled && !m_new_window}});
}

script_dialog_args::script_dialog_args(std::uint64_t webview, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message,
                                       std::wstring default_text) :
    deferrable(webview, "ICoreWebView2::ScriptDialogOpening"), m_kind(kind), m_message(std::move(message)),
    m_default_text(std::move(default_text)) {}

HRESULT script_dialog_args::get_Uri(LPWSTR* uri) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::get_Uri");
    return copy_out(uri, L"https://velk.invalid/index.html");
}

HRESULT script_dialog_args::get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::get_Kind");
    return value_out(kind, m_kind);
}

HRESULT script_dialog_args::get_Message(LPWSTR* message) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::get_Message");
    return copy_out(message, m_message);
}

// Counts the calls, and finish logs the dialog as accepted when there was at least one. An Accept
// after the outcome is reported as late; it returns S_OK but cannot change the line already
// logged.
HRESULT script_dialog_args::Accept() {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::Accept");
    log_call("ICoreWebView2ScriptDialogOpeningEventArgs::Accept", {{"mensaje", utf8(m_message)}});
    if (finished()) runtime::get().fail("aceptar_tardio", {{"mensaje", utf8(m_message)}});
    ++m_accepted;
    return S_OK;
}

HRESULT script_dialog_args::get_DefaultText(LPWSTR* text) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::get_DefaultText");
    return copy_out(text, m_default_text);
}

HRESULT script_dialog_args::get_ResultText(LPWSTR* text) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::get_ResultText");
    return copy_out(text, m_result_text);
}

HRESULT script_dialog_args::put_ResultText(LPCWSTR text) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::put_ResultText");
    // Null clears the text. finish logs whatever is here, whether or not the dialog was accepted.
    m_result_text = text ? text : L"";
    return S_OK;
}

HRESULT script_dialog_args::GetDeferral(ICoreWebView2Deferral** out) {
    enter("ICoreWebView2ScriptDialogOpeningEventArgs::GetDeferral");
    return take_deferral(out);
}

void script_dialog_args::finish() {
    runtime::get().log({{"ev", "dialogo_fin"}, {"mensaje", utf8(m_message)}, {"aceptado", m_accepted > 0},
                        {"texto", utf8(m_result_text)}});
}

HRESULT process_failed_args::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    enter("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    return value_out(kind, m_kind);
}

HRESULT process_failed_args::get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) {
    enter("ICoreWebView2ProcessFailedEventArgs2::get_Reason");
    return value_out(reason, m_reason);
}

HRESULT process_failed_args::get_ExitCode(int* code) {
    enter("ICoreWebView2ProcessFailedEventArgs2::get_ExitCode");
    return value_out(code, m_exit_code);
}

HRESULT process_failed_args::get_ProcessDescription(LPWSTR* description) {
    enter("ICoreWebView2ProcessFailedEventArgs2::get_ProcessDescription");
    return copy_out(description, L"");
}

HRESULT browser_exited_args::get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) {
    enter("ICoreWebView2BrowserProcessExitedEventArgs::get_BrowserProcessExitKind");
    return value_out(kind, m_kind);
}

HRESULT browser_exited_args::get_BrowserProcessId(UINT32* id) {
    enter("ICoreWebView2BrowserProcessExitedEventArgs::get_BrowserProcessId");
    return value_out<UINT32>(id, 4242);
}

// ---- Downloads ------------------------------------------------------------------------------

download_operation::download_operation(std::wstring uri, std::wstring path, std::string content) :
    m_uri(std::move(uri)), m_path(std::move(path)),
    m_content(std::move(content)) {}

HRESULT download_operation::add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) {
    enter("ICoreWebView2DownloadOperation::add_StateChanged");
    return m_state_changed.add(handler, token);
}

HRESULT download_operation::remove_StateChanged(EventRegistrationToken token) {
    enter("ICoreWebView2DownloadOperation::remove_StateChanged");
    return m_state_changed.remove(token);
}

HRESULT download_operation::get_Uri(LPWSTR* uri) {
    enter("ICoreWebView2DownloadOperation::get_Uri");
    return copy_out(uri, m_uri);
}

HRESULT download_operation::get_ResultFilePath(LPWSTR* path) {
    enter("ICoreWebView2DownloadOperation::get_ResultFilePath");
    return copy_out(path, m_path);
}

HRESULT download_operation::get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) {
    enter("ICoreWebView2DownloadOperation::get_State");
    return value_out(state, m_state);
}

HRESULT download_operation::get_TotalBytesToReceive(INT64* total) {
    enter("ICoreWebView2DownloadOperation::get_TotalBytesToReceive");
    // The whole content is in memory from the start, so the total is known before any byte is
    // written.
    return value_out<INT64>(total, static_cast<INT64>(m_content.size()));
}

HRESULT download_operation::get_BytesReceived(INT64* received) {
    enter("ICoreWebView2DownloadOperation::get_BytesReceived");
    // There is no partial progress: a download of 1,000 bytes reports 0 until it is complete and
    // 1,000 from then on. An interrupted one stays at 0.
    return value_out<INT64>(received, m_state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? static_cast<INT64>(m_content.size()) : 0);
}

HRESULT download_operation::Cancel() {
    enter("ICoreWebView2DownloadOperation::Cancel");
    log_call("ICoreWebView2DownloadOperation::Cancel", {{"ruta", utf8(m_path)}});
    // Cancelling while in progress makes the later run() return at once: no file is written and
    // StateChanged is not raised. A download that has already ended keeps its state.
    if (m_state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) m_state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    return S_OK;
}

// Writes the file and settles the state, once. It is called from the task that
// download_starting_args::finish posts, with the path and the choice the handlers left.
void download_operation::run(std::wstring path, bool cancelled) {
    if (m_state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    m_path = std::move(path);
    bool written = false;
    if (!cancelled) {
        // CREATE_ALWAYS replaces a file already at that path, and the share mode of 0 keeps others
        // from opening it until it is closed. A file that cannot be created leaves the download
        // interrupted.
        const HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD n = 0;
            // Complete means that every byte was written; a short write counts as a failure. Empty
            // content writes 0 of 0 bytes and so completes.
            written = WriteFile(file, m_content.data(), static_cast<DWORD>(m_content.size()), &n, nullptr) && n == m_content.size();
            CloseHandle(file);
        }
    }
    // Set before the event is raised, so a handler that asks for get_State or get_BytesReceived
    // sees the final values.
    m_state = written ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    runtime::get().log({{"ev", "descarga_terminada"}, {"ruta", utf8(m_path)}, {"completa", written}});
    m_state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
}

download_starting_args::download_starting_args(std::uint64_t webview, ComPtr<download_operation> operation, std::wstring path) :
    deferrable(webview, "ICoreWebView2_4::DownloadStarting"),
    m_operation(std::move(operation)), m_path(std::move(path)) {}

HRESULT download_starting_args::get_DownloadOperation(ICoreWebView2DownloadOperation** operation) {
    enter("ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation");
    return hand_out(operation, m_operation.Get());
}

HRESULT download_starting_args::get_Cancel(BOOL* cancel) {
    enter("ICoreWebView2DownloadStartingEventArgs::get_Cancel");
    return value_out<BOOL>(cancel, m_cancel);
}

HRESULT download_starting_args::put_Cancel(BOOL cancel) {
    enter("ICoreWebView2DownloadStartingEventArgs::put_Cancel");
    log_call("ICoreWebView2DownloadStartingEventArgs::put_Cancel", {{"valor", cancel != FALSE}});
    m_cancel = cancel != FALSE;
    return S_OK;
}

HRESULT download_starting_args::get_ResultFilePath(LPWSTR* path) {
    enter("ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath");
    return copy_out(path, m_path);
}

HRESULT download_starting_args::put_ResultFilePath(LPCWSTR path) {
    enter("ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath");
    if (!path) return E_INVALIDARG;
    log_call("ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath", {{"valor", utf8(path)}});
    // Changes the path of these arguments. The operation keeps the suggested one until run()
    // receives this one.
    m_path = path;
    return S_OK;
}

HRESULT download_starting_args::get_Handled(BOOL* handled) {
    enter("ICoreWebView2DownloadStartingEventArgs::get_Handled");
    return value_out<BOOL>(handled, m_handled);
}

HRESULT download_starting_args::put_Handled(BOOL handled) {
    enter("ICoreWebView2DownloadStartingEventArgs::put_Handled");
    log_call("ICoreWebView2DownloadStartingEventArgs::put_Handled", {{"valor", handled != FALSE}});
    m_handled = handled != FALSE;
    return S_OK;
}

HRESULT download_starting_args::GetDeferral(ICoreWebView2Deferral** out) {
    enter("ICoreWebView2DownloadStartingEventArgs::GetDeferral");
    return take_deferral(out);
}

// Passes the decision on by value, because these arguments may be gone when the delayed task runs.
// The captured ComPtr keeps the operation alive until then. A cancelled download still goes
// through run(), which writes no file and raises StateChanged as interrupted.
void download_starting_args::finish() {
    runtime::get().log({{"ev", "descarga_decidida"}, {"ruta", utf8(m_path)}, {"manejada", m_handled}, {"cancelada", m_cancel}});
    // The bytes arrive a little later, as a download's do.
    runtime::get().post_after(30, [operation = m_operation, path = m_path, cancel = m_cancel] { operation->run(path, cancel); });
}

// ---- Settings -------------------------------------------------------------------------------

settings::settings() {
    // The runtime's defaults.
    m_flags = {{"IsScriptEnabled", true},
               {"IsWebMessageEnabled", true},
               {"AreDefaultScriptDialogsEnabled", true},
               {"IsStatusBarEnabled", true},
               {"AreDevToolsEnabled", true},
               {"AreDefaultContextMenusEnabled", true},
               {"AreHostObjectsAllowed", true},
               {"IsZoomControlEnabled", true},
               {"IsBuiltInErrorPageEnabled", true},
               {"AreBrowserAcceleratorKeysEnabled", true},
               {"IsPasswordAutosaveEnabled", false},
               {"IsGeneralAutofillEnabled", true},
               {"IsPinchZoomEnabled", true},
               {"IsSwipeNavigationEnabled", true}};
}

// Shared body of the flag getters: method is the name given to enter and name is the key in
// m_flags.
HRESULT settings::get_flag(const char* method, const char* name, BOOL* value) {
    enter(method);
    return value_out<BOOL>(value, flag(name));
}

HRESULT settings::put_flag(const char* method, const char* name, BOOL value) {
    enter(method);
    // The same key is read back by flag(), and webview::script_dialog uses it to decide whether
    // the program gets the event. Any non-zero BOOL is stored as true.
    m_flags[name] = value != FALSE;
    runtime::get().log({{"ev", "ajuste"}, {"metodo", method}, {"nombre", name}, {"valor", value != FALSE}});
    return S_OK;
}

// A name that is not in the table reads as false, so a misspelt key turns the setting off without
// any error.
bool settings::flag(const char* name) const { return m_flags.value(name, false); }

HRESULT settings::get_UserAgent(LPWSTR* value) {
    enter("ICoreWebView2Settings2::get_UserAgent");
    return copy_out(value, m_user_agent);
}

HRESULT settings::put_UserAgent(LPCWSTR value) {
    enter("ICoreWebView2Settings2::put_UserAgent");
    m_user_agent = value ? value : L"";
    runtime::get().log({{"ev", "ajuste"}, {"metodo", "ICoreWebView2Settings2::put_UserAgent"}, {"nombre", "UserAgent"},
                        {"valor", utf8(m_user_agent)}});
    return S_OK;
}

// The values are kept by property name, and webview::Print reads "PageWidth", "PageHeight" and
// "PrinterName" by these keys. Renaming one here would break its checks. Lengths are in inches: a
// margin of 0.4 is 1.016 cm.
print_settings::print_settings() {
    // The runtime's defaults: letter paper, 1 cm margins, the default printer.
    m_values = {{"Orientation", COREWEBVIEW2_PRINT_ORIENTATION_PORTRAIT},
                {"ScaleFactor", 1.0},
                {"PageWidth", 8.5},
                {"PageHeight", 11.0},
                {"MarginTop", 0.4},
                {"MarginBottom", 0.4},
                {"MarginLeft", 0.4},
                {"MarginRight", 0.4},
                {"ShouldPrintBackgrounds", FALSE},
                {"ShouldPrintSelectionOnly", FALSE},
                {"ShouldPrintHeaderAndFooter", FALSE},
                {"HeaderTitle", ""},
                {"FooterUri", ""},
                {"PageRanges", ""},
                {"PagesPerSide", 1},
                {"Copies", 1},
                {"Collation", COREWEBVIEW2_PRINT_COLLATION_DEFAULT},
                {"ColorMode", COREWEBVIEW2_PRINT_COLOR_MODE_DEFAULT},
                {"Duplex", COREWEBVIEW2_PRINT_DUPLEX_DEFAULT},
                {"MediaSize", COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT},
                {"PrinterName", ""}};
}

// ---- The environment ------------------------------------------------------------------------

environment::environment(std::wstring folder) : m_folder(std::move(folder)) {
    runtime::get().environment_count(+1);
}

environment::~environment() {
    // Out of the live objects before the count, so the report it may write does not list it.
    runtime::get().died(this);
    runtime::get().environment_count(-1);
}

// Can fail in two ways, as the runtime can: by the return value, with the handler not called, or
// by S_OK here and the error in the handler. Success too arrives through the handler, from the
// message loop.
HRESULT environment::CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    enter("ICoreWebView2Environment::CreateCoreWebView2Controller");
    log_call("ICoreWebView2Environment::CreateCoreWebView2Controller", {{"ventana_valida", IsWindow(parent) != FALSE}});
    if (!handler) return E_POINTER;
    const auto failure = runtime::get().take_failure(false);
    if (FAILED(failure.hr) && failure.returned) {
        runtime::get().log({{"ev", "controlador"}, {"resultado", hr_text(failure.hr)}, {"via", "retorno"}});
        return failure.hr;
    }
    // These two references keep the environment and the handler alive until the posted task has
    // run, even if the program releases both at once.
    ComPtr<environment> self(this);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    runtime::get().post([self, done, parent, failure] {
        HRESULT hr = failure.hr;
        // Checked when the task runs and not when the call was made. After browser_failed the
        // folder stays busy until the old browser has exited, and a controller asked for in that
        // time gets ERROR_INVALID_STATE.
        if (SUCCEEDED(hr) && runtime::get().folder_busy(self->m_folder)) hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (SUCCEEDED(hr) && !IsWindow(parent)) hr = E_ABORT;  // the window went while the web view was made
        if (FAILED(hr)) {
            runtime::get().log({{"ev", "controlador"}, {"resultado", hr_text(hr)}});
            return complete("ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", done.Get(), hr,
                            static_cast<ICoreWebView2Controller*>(nullptr));
        }
        ComPtr<controller> made;
        made = adopt(new controller(self, parent));
        // Counted once the controller really exists. Each increment is paid back by one
        // controller_closed, from Close, from crash or from the destructor.
        ++self->m_open_controllers;
        // An id and not a reference: the controller holds the environment, so a reference back
        // would keep both alive for good.
        self->m_controllers.push_back(made->id());
        const HWND top = GetAncestor(parent, GA_ROOT);
        runtime::get().set_current(made->view().id(), top);
        // Wine's X11 window behind the top-level window: the tests tell it from dialogs by it.
        const auto x11 = reinterpret_cast<std::uintptr_t>(GetPropW(top, L"__wine_x11_whole_window"));
        runtime::get().log({{"ev", "controlador"}, {"resultado", hr_text(S_OK)}, {"x11", x11}});
        // made lets go of its reference when the task ends, so a handler that wants the controller
        // has to take one of its own. Otherwise the destructor runs and reports it as not closed.
        complete("ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", done.Get(), S_OK,
                 static_cast<ICoreWebView2Controller*>(made.Get()));
    });
    return S_OK;
}

HRESULT environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    enter("ICoreWebView2Environment::CreateWebResourceResponse");
    if (!response) return E_POINTER;
    *response = nullptr;
    const std::wstring reason_text = reason ? reason : L"";
    const std::wstring header_text = headers ? headers : L"";
    // raise_request arms this failure for the address of the request just before its handlers run.
    // The error is returned before the other arguments are looked at, with *response already null.
    if (runtime::get().response_must_fail()) {
        const HRESULT hr = runtime::get().settings().failing_response_hr;
        runtime::get().log({{"ev", "crear_respuesta_falla"}, {"estado", status}, {"hr", hr_text(hr)}});
        return hr;
    }
    // An empty reason and headers that do not parse are reported, but the response is still made,
    // so the run goes on and shows what follows.
    if (reason_text.empty()) runtime::get().fail("razon_vacia", {{"estado", status}});
    if (!parse_header_block(header_text)) runtime::get().fail("cabeceras_invalidas", {{"estado", status}, {"cabeceras", utf8(header_text)}});
    *response = new resource_response(content, status, reason_text, header_text);
    return S_OK;
}

HRESULT environment::get_BrowserVersionString(LPWSTR* version) {
    enter("ICoreWebView2Environment::get_BrowserVersionString");
    return copy_out(version, runtime::get().settings().version.value_or(L""));
}

HRESULT environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler, EventRegistrationToken* token) {
    enter("ICoreWebView2Environment5::add_BrowserProcessExited");
    log_call("ICoreWebView2Environment5::add_BrowserProcessExited");
    return m_browser_exited.add(handler, token);
}

HRESULT environment::remove_BrowserProcessExited(EventRegistrationToken token) {
    enter("ICoreWebView2Environment5::remove_BrowserProcessExited");
    return m_browser_exited.remove(token);
}

HRESULT environment::CreatePrintSettings(ICoreWebView2PrintSettings** out) {
    enter("ICoreWebView2Environment6::CreatePrintSettings");
    if (!out) return E_POINTER;
    *out = new print_settings();
    return S_OK;
}

// Plays the death of the browser process: the folder turns busy, each live view hears of it, and
// after a delay the folder is freed and the exit event is raised.
void environment::browser_failed() {
    auto& rt = runtime::get();
    // Set before the views are told, so a handler that reacts to the failure by asking for a new
    // controller finds the folder in use.
    rt.set_folder_busy(m_folder, true);
    // Every web view of the process moves to the closed state and says why.
    for (const auto id : m_controllers) {
        // Controllers already destroyed are not found and are skipped. The crash comes before the
        // event, so calls a handler makes on the view are refused as on one that is no longer
        // open.
        if (auto c = rt.find<controller>(id)) {
            c->crash();
            c->view().process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        }
    }
    rt.log({{"ev", "navegador_caido"}, {"carpeta", utf8(m_folder)}, {"salida_ms", rt.settings().browser_exit_ms}});
    // The old browser process takes its time to go; the folder is in use until it has.
    const auto id = this->id();
    const std::wstring folder = m_folder;
    // Captures the id and a copy of the folder's name and not the environment, because the program
    // may release it meanwhile. The folder has to be freed either way; the event needs an
    // environment to raise it.
    rt.post_after(rt.settings().browser_exit_ms, [id, folder] {
        runtime::get().set_folder_busy(folder, false);
        if (auto self = runtime::get().find<environment>(id)) {
            self->raise_browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
        } else {
            runtime::get().log({{"ev", "navegador_salio"}, {"tipo", "fallo"}, {"entorno", "liberado"}});
        }
    });
}

void environment::controller_closed(bool normally) {
    // The count goes down in both cases, but just a normal close leads to the exit event below.
    // With two controllers, the first Close leaves 1 and does nothing more, and the second leaves
    // 0 and starts the exit. After a crash browser_failed announces the exit itself.
    if (--m_open_controllers > 0 || !normally) return;
    // Every web view of this browser process closed: the process exits normally a little later.
    const auto id = this->id();
    // Looked up by id, so an environment released within these 50 ms raises nothing.
    runtime::get().post_after(50, [id] {
        if (auto self = runtime::get().find<environment>(id)) self->raise_browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
    });
}

void environment::raise_browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    // Logs whether anyone was listening, so that an exit event without handlers can be told from
    // one that was never raised.
    runtime::get().log({{"ev", "navegador_salio"}, {"tipo", kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED ? "fallo" : "normal"},
                        {"manejadores", !m_browser_exited.empty()}});
    ComPtr<browser_exited_args> args;
    args = adopt(new browser_exited_args(kind));
    m_browser_exited.raise(static_cast<ICoreWebView2Environment*>(this), static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.Get()));
}

// ---- The web view ---------------------------------------------------------------------------

webview::webview(ComPtr<environment> environment, HWND parent) :
    m_environment(std::move(environment)), m_parent(parent) {
    m_settings = adopt(new settings());
}

webview::~webview() = default;

HRESULT webview::get_Settings(ICoreWebView2Settings** value) {
    enter("ICoreWebView2::get_Settings");
    return hand_out(value, m_settings.Get());
}

HRESULT webview::get_Source(LPWSTR* uri) {
    enter("ICoreWebView2::get_Source");
    return copy_out(uri, m_source);
}

HRESULT webview::Navigate(LPCWSTR uri) {
    enter("ICoreWebView2::Navigate");
    // Logged before m_navigated changes, so "primera" is true just for the first navigation that
    // gets past the checks below.
    log_call("ICoreWebView2::Navigate", {{"uri", utf8(uri)}, {"primera", !m_navigated}});
    if (!uri) return E_INVALIDARG;
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    m_navigated = true;
    const auto id = this->id();
    // The navigation starts from the message loop, after this call has returned. If the view has
    // gone by then nothing happens, and begin_navigation checks again that it is still open.
    runtime::get().post([id, target = std::wstring(uri)] {
        if (auto self = runtime::get().find<webview>(id)) self->begin_navigation(target, false, "Navigate");
    });
    return S_OK;
}

HRESULT webview::Reload() {
    enter("ICoreWebView2::Reload");
    log_call("ICoreWebView2::Reload", {{"uri", utf8(m_source)}});
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const auto id = this->id();
    runtime::get().post([id] {
        // m_source is read when the task runs, so a navigation that takes effect in between is the
        // one reloaded.
        if (auto self = runtime::get().find<webview>(id)) self->begin_navigation(self->m_source, false, "Reload");
    });
    return S_OK;
}

HRESULT webview::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    enter("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_INVALIDARG;
    const std::string text = utf8(script);
    // The bridge's secret, as the page would hold it, for the requests the steps play.
    std::string secret;
    constexpr std::string_view marker = "const secret = \"";
    // Takes the text between the marker and the next double quote. With the marker at 0 it starts
    // at 16, so an "abc" there ends at 19 and three characters are taken. Without the marker the
    // secret stays empty, and the script counts as one without the bridge.
    if (const auto at = text.find(marker); at != std::string::npos) {
        const auto start = at + marker.size();
        secret = text.substr(start, text.find('"', start) - start);
    }
    const std::string script_id = std::to_string(++m_scripts);
    // Logs the script's length and whether it carries the secret, and not its text, which would
    // put the secret in the log.
    log_call("ICoreWebView2::AddScriptToExecuteOnDocumentCreated",
             {{"antes_de_navegar", !m_navigated}, {"longitud", text.size()}, {"con_secreto", !secret.empty()},
              {"con_manejador", handler != nullptr}});
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // The script runs on the documents created once it is in place: at once, or only when its
    // completion comes (late), or never (it failed). The completion is raised from the message
    // loop, never inside this call.
    const auto& settings = runtime::get().settings();
    const HRESULT result = settings.failing_script_hr.value_or(S_OK);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    // Runs as the completion, at once in the queue or after the delay. It captures values and an
    // id, since the view may be closed or released first.
    const auto applied = [id = this->id(), done, script_id, secret, result] {
        auto self = runtime::get().find<webview>(id);
        if (!self || !self->open()) return;  // the web view went first: its calls go unanswered
        if (SUCCEEDED(result) && !secret.empty()) self->m_applied_secret = secret;
        runtime::get().log({{"ev", "script_listo"}, {"id", script_id}, {"hr", hr_text(result)}});
        // The id's string is a temporary that lasts until this call returns, so the handler has to
        // copy it if it needs it later. A failed registration passes null.
        complete("ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", done.Get(), result,
                 static_cast<LPCWSTR>(SUCCEEDED(result) ? wide(script_id).c_str() : nullptr));
    };
    // In the late case this returns before the secret is applied. A navigation that starts before
    // the delay ends gets a page without the bridge, and begin_navigation reports that for the
    // program's own origin.
    if (settings.late_scripts_ms) {
        runtime::get().post_after(*settings.late_scripts_ms, applied);
        return S_OK;
    }
    // Applied before the completion is raised, so a Navigate straight after this call already gets
    // the bridge, without waiting for the handler.
    if (SUCCEEDED(result) && !secret.empty()) m_applied_secret = secret;
    runtime::get().post(applied);
    return S_OK;
}

HRESULT webview::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    enter("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated");
    log_call("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated", {{"id", utf8(id)}});
    return S_OK;
}

HRESULT webview::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    enter("ICoreWebView2::ExecuteScript");
    log_call("ICoreWebView2::ExecuteScript", {{"script", utf8(script)}});
    if (!script) return E_INVALIDARG;
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    // The script is not run. The call waits here with its handler until answer_script picks it by
    // a piece of its text, or until close() drops it unanswered.
    m_pending_scripts.push_back({utf8(script), [done](HRESULT hr, const std::wstring& result) {
        complete("ICoreWebView2ExecuteScriptCompletedHandler", done.Get(), hr, result.c_str());
    }});
    return S_OK;
}

HRESULT webview::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    enter("ICoreWebView2::AddWebResourceRequestedFilter");
    log_call("ICoreWebView2::AddWebResourceRequestedFilter", {{"filtro", utf8(uri)}, {"contexto", context_name(context)}});
    if (!uri) return E_INVALIDARG;
    m_filters.emplace_back(uri, context);
    return S_OK;
}

HRESULT webview::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    enter("ICoreWebView2::RemoveWebResourceRequestedFilter");
    log_call("ICoreWebView2::RemoveWebResourceRequestedFilter", {{"filtro", utf8(uri)}, {"contexto", context_name(context)}});
    if (!uri) return E_INVALIDARG;
    // Takes out every filter with exactly this text and context, so one call undoes two identical
    // additions. Here "*" is an ordinary character.
    std::erase_if(m_filters, [&](const auto& f) { return f.first == uri && f.second == context; });
    return S_OK;
}

HRESULT webview::CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                                            ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) {
    enter("ICoreWebView2::CallDevToolsProtocolMethod");
    log_call("ICoreWebView2::CallDevToolsProtocolMethod", {{"metodo_devtools", utf8(method)}, {"parametros", utf8(parameters)}});
    if (!method) return E_INVALIDARG;
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> done(handler);
    // The method and its parameters are kept as one text, so answer_devtools can find the call by
    // a piece of either.
    m_pending_devtools.push_back({utf8(method) + " " + utf8(parameters), [done](HRESULT hr, const std::wstring& result) {
        complete("ICoreWebView2CallDevToolsProtocolMethodCompletedHandler", done.Get(), hr, result.c_str());
    }});
    return S_OK;
}

HRESULT webview::get_Environment(ICoreWebView2Environment** value) {
    enter("ICoreWebView2_2::get_Environment");
    return hand_out(value, m_environment.Get());
}

HRESULT webview::PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings* print, ICoreWebView2PrintToPdfCompletedHandler* handler) {
    enter("ICoreWebView2_7::PrintToPdf");
    const auto ours = runtime::get().own<print_settings>(print);
    log_call("ICoreWebView2_7::PrintToPdf", {{"ruta", utf8(path)}, {"ajustes", ours ? ours->values() : json()}});
    if (!path) return E_INVALIDARG;
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2PrintToPdfCompletedHandler> done(handler);
    // Answers success without writing a file. The handler is called from the message loop, after
    // this call has returned.
    runtime::get().post([done] { complete("ICoreWebView2PrintToPdfCompletedHandler", done.Get(), S_OK, TRUE); });
    return S_OK;
}

HRESULT webview::Print(ICoreWebView2PrintSettings* print, ICoreWebView2PrintCompletedHandler* handler) {
    enter("ICoreWebView2_16::Print");
    const auto ours = runtime::get().own<print_settings>(print);
    // Null settings are allowed and mean the defaults. Settings that are not an object made here
    // are reported, and from then on treated as if none had been given.
    if (print && !ours) runtime::get().fail("ajustes_ajenos", {{"metodo", "ICoreWebView2_16::Print"}});
    json values = ours ? ours->values() : json();
    // An absent settings object stops the evaluation here, so "PrinterName" is not read from a
    // null value.
    const bool installed = ours && printer_installed(wide(values["PrinterName"].get<std::string>()));
    log_call("ICoreWebView2_16::Print", {{"ajustes", values}, {"impresora_instalada", installed}});
    if (!open()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    ComPtr<ICoreWebView2PrintCompletedHandler> done(handler);
    // A refusal still returns S_OK; the error reaches the program through the completion handler,
    // posted to the message loop. The caller has to handle both places.
    const auto refuse = [done](const char* why, HRESULT hr) {
        runtime::get().log({{"ev", "impresion_rechazada"}, {"motivo", why}, {"hr", hr_text(hr)}});
        runtime::get().post([done, hr] {
            complete("ICoreWebView2PrintCompletedHandler", done.Get(), hr, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
        });
        return S_OK;
    };
    // One print at a time in a web view: another one meanwhile fails at once.
    if (!m_pending_prints.empty()) return refuse("otra en curso", E_ABORT);
    // Settings the printer cannot take (paper larger than it feeds) fail before anything prints.
    const auto& rt_settings = runtime::get().settings();
    // Without settings both sizes are 0 and so never exceed a printer's limit.
    const double width = values.is_object() ? values.value("PageWidth", 0.0) : 0.0;
    const double height = values.is_object() ? values.value("PageHeight", 0.0) : 0.0;
    // The small margin lets through a size equal to the limit but for rounding: with a limit of
    // 8.5, a width of 8.5 passes and 11.7 is refused. A limit that is not set checks nothing.
    if ((rt_settings.printer_max_width_in && width > *rt_settings.printer_max_width_in + 1e-9) ||
        (rt_settings.printer_max_height_in && height > *rt_settings.printer_max_height_in + 1e-9)) {
        return refuse("ajustes que la impresora no admite", E_INVALIDARG);
    }
    // Stays in the queue until answer_print settles it, and while it is there any other Print on
    // this view is refused.
    m_pending_prints.push_back([done](HRESULT hr, COREWEBVIEW2_PRINT_STATUS status) {
        complete("ICoreWebView2PrintCompletedHandler", done.Get(), hr, status);
    });
    return S_OK;
}

// One filter has to match both the context and the address; two filters that match one each are
// not enough.
bool webview::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const auto& f) {
        return (f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.second == context) && wildcard_match(f.first, uri);
    });
}

// Raises NavigationStarting, then requests the document through the same path as the page's own
// requests. NavigationCompleted follows with the same navigation id, once the answer has been read
// or the request has gone to the network.
void webview::begin_navigation(std::wstring uri, bool user_initiated, const char* cause) {
    if (!open()) return;
    // Cancelled navigations use up a number too, so ids do not repeat within a view.
    const UINT64 navigation = ++m_navigations;
    ComPtr<navigation_starting_args> args;
    args = adopt(new navigation_starting_args(uri, user_initiated, navigation));
    m_navigation_starting.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.Get()));
    // Read after the handlers have run, since put_Cancel is how they refuse a navigation.
    const bool cancelled = args->cancelled();
    const bool bridge = !m_applied_secret.empty();
    runtime::get().log({{"ev", "navegacion"}, {"uri", utf8(uri)}, {"causa", cause}, {"cancelada", cancelled}, {"con_puente", bridge}});
    const auto id = this->id();
    // Finds the view again by id, because the answer can arrive long after this method has
    // returned. A view closed meanwhile gets no NavigationCompleted.
    const auto completed = [id, navigation](bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        auto self = runtime::get().find<webview>(id);
        if (!self || !self->open()) return;
        ComPtr<navigation_completed_args> done;
        done = adopt(new navigation_completed_args(success, status, navigation));
        self->m_navigation_completed.raise(static_cast<ICoreWebView2*>(self.Get()),
                                           static_cast<ICoreWebView2NavigationCompletedEventArgs*>(done.Get()));
    };
    // Leaves before the source, page name and page secret change: after a cancelled navigation the
    // old page is still the current one.
    if (cancelled) return completed(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    // A handler may have closed the view while the event was being raised, so the state is checked
    // a second time.
    if (!open()) return;
    m_source = uri;
    // A new document: the bridge gives each page a name of its own. Only the scripts in place
    // now run in it: without the bridge's, the page of the program's own origin has no way to
    // the host and keeps its data to itself.
    m_page_name = random_hex(16);
    // A copy for this page: a script applied later changes m_applied_secret and takes effect with
    // the next document.
    m_page_secret = m_applied_secret;
    if (!bridge && std::wstring_view(uri).starts_with(k_origin)) {
        runtime::get().fail("pagina_sin_puente", {{"uri", utf8(uri)}, {"causa", cause}});
    }
    request_plan document;
    // The prefix keeps documents apart from the "p-" ids that raise_request gives to requests
    // without one.
    document.id = "doc-" + std::to_string(navigation);
    document.uri = std::move(uri);
    document.headers = {{L"Accept", L"text/html,application/xhtml+xml,*/*;q=0.8"}, {L"Upgrade-Insecure-Requests", L"1"}};
    document.context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    document.after = [completed](int status) {
        // Statuses from 200 to 299 are a success. A 404 fails with UNKNOWN, and the 0 from
        // goes_to_network fails as a host name that did not resolve.
        completed(status >= 200 && status < 300,
                  status == 0 ? COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    };
    raise_request(std::move(document));
}

// Plays one request: logs it, then either sends it to the network path or offers it to the
// program's handlers. A filter has to cover it and a handler has to be registered, as both are
// needed for the event.
void webview::raise_request(request_plan plan) {
    if (plan.id.empty()) plan.id = "p-" + std::to_string(++m_requests);
    runtime::get().log({{"ev", "peticion"}, {"id", plan.id}, {"metodo", utf8(plan.method)}, {"uri", utf8(plan.uri)},
                        {"cabeceras", headers_for_log(plan.headers)}, {"contexto", context_name(plan.context)},
                        {"tamano", plan.body.size()}});
    if (!filtered(plan.uri, plan.context)) return goes_to_network(plan, "ningun filtro la cubre");
    if (m_resource_requested.empty()) return goes_to_network(plan, "ningun manejador");
    // Has to come before the event, because handlers call CreateWebResourceResponse from inside
    // it, and before plan is moved into the arguments.
    runtime::get().arm_response_failure(plan.uri);
    ComPtr<resource_requested_args> args;
    args = adopt(new resource_requested_args(this->id(), std::move(plan)));
    m_resource_requested.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.Get()));
    // Must follow the raise: it tells the arguments that the handlers are done, so that a request
    // without a deferral can be settled. The same pair of calls is used for the other events that
    // allow deferrals.
    args->handlers_returned();
}

void webview::navigate_from_page(std::wstring uri) { begin_navigation(std::move(uri), true, "pagina"); }

void webview::page_request(request_plan plan) {
    if (!open()) return runtime::get().log({{"ev", "paso_ignorado"}, {"motivo", "vista cerrada"}, {"id", plan.id}});
    raise_request(std::move(plan));
}

void webview::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Refuses just the closed state and not the crashed one, because browser_failed crashes the
    // view before calling this.
    if (m_state == state::closed) return;
    // An unresponsive process is still running, so its exit code is STILL_ACTIVE and its reason
    // differs from that of a crash.
    const bool unresponsive = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    runtime::get().log({{"ev", "proceso_fallo"}, {"tipo", static_cast<int>(kind)}});
    ComPtr<process_failed_args> args;
    args = adopt(new process_failed_args(kind,
                                        unresponsive ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
                                                     : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED,
                                        unresponsive ? STILL_ACTIVE : -1073741819));
    m_process_failed.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.Get()));
}

void webview::new_window(std::wstring uri) {
    if (!open()) return;
    ComPtr<new_window_args> args;
    args = adopt(new new_window_args(id(), std::move(uri)));
    m_new_window.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.Get()));
    args->handlers_returned();
}

void webview::download(std::wstring uri, std::wstring suggested, std::string content) {
    if (!open()) return;
    ComPtr<download_operation> operation;
    // The operation and the arguments both start with the suggested path. The handlers may change
    // the one in the arguments, and that one is where the file is written.
    operation = adopt(new download_operation(uri, suggested, std::move(content)));
    ComPtr<download_starting_args> args;
    args = adopt(new download_starting_args(id(), operation, suggested));
    m_download_starting.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.Get()));
    args->handlers_returned();
}

void webview::script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message, std::wstring default_text) {
    if (!open()) return;
    // With the default dialogs on, the program gets no ScriptDialogOpening event. It has to turn
    // this setting off to answer dialogs itself.
    if (m_settings->flag("AreDefaultScriptDialogsEnabled")) {
        // The runtime shows its own dialog, in English, titled with the page's address.
        return runtime::get().log({{"ev", "dialogo_del_navegador"}, {"mensaje", utf8(message)}});
    }
    ComPtr<script_dialog_args> args;
    args = adopt(new script_dialog_args(id(), kind, std::move(message), std::move(default_text)));
    m_script_dialog.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ScriptDialogOpeningEventArgs*>(args.Get()));
    args->handlers_returned();
}

// Answers the oldest pending call whose text contains the given piece; an empty piece matches the
// first one. Returns false when none matches, and then nothing is logged or changed.
bool webview::answer(std::deque<pending_call>& pending, const std::string& containing, HRESULT hr, const std::wstring& result,
                     const char* what) {
    const auto it = std::find_if(pending.begin(), pending.end(), [&](const pending_call& p) { return p.what.find(containing) != std::string::npos; });
    if (it == pending.end()) return false;
    // Taken out of the queue before it is answered: its handler may make a new call that adds to
    // the same deque, which would invalidate the iterator.
    auto call = std::move(*it);
    pending.erase(it);
    runtime::get().log({{"ev", "respondido"}, {"que", what}, {"llamada", call.what.substr(0, 200)}, {"hr", hr_text(hr)},
                        {"resultado", utf8(result)}});
    call.answer(hr, result);
    return true;
}

bool webview::answer_script(const std::string& containing, HRESULT hr, const std::wstring& result) {
    return answer(m_pending_scripts, containing, hr, result, "ExecuteScript");
}

bool webview::answer_devtools(const std::string& containing, HRESULT hr, const std::wstring& result) {
    return answer(m_pending_devtools, containing, hr, result, "CallDevToolsProtocolMethod");
}

bool webview::answer_print(HRESULT hr, COREWEBVIEW2_PRINT_STATUS status) {
    if (m_pending_prints.empty()) return false;
    auto done = std::move(m_pending_prints.front());
    // Removed before the handler runs, so a handler that starts the next Print from its completion
    // is not refused because of this one.
    m_pending_prints.pop_front();
    runtime::get().log({{"ev", "respondido"}, {"que", "Print"}, {"hr", hr_text(hr)}, {"estado", static_cast<int>(status)}});
    done(hr, status);
    return true;
}

void webview::crash() {
    // A closed view stays closed; a crash can take it out of the open state and no other.
    if (m_state == state::open) m_state = state::crashed;
}

// Ends the view for good. It first reports what the program left behind, handlers still registered
// and deferrals still open, and then drops it. A second call does nothing.
void webview::close() {
    if (m_state == state::closed) return;
    m_state = state::closed;
    auto& rt = runtime::get();
    // Collects the tokens of all this view's events, so that the question of what is still
    // registered concerns this view and not others. It has to happen before the drop() calls
    // below, which discard the handlers.
    std::set<std::int64_t> tokens;
    for (const auto& set : {m_navigation_starting.tokens(), m_navigation_completed.tokens(), m_script_dialog.tokens(),
                            m_process_failed.tokens(), m_new_window.tokens(), m_resource_requested.tokens(),
                            m_download_starting.tokens()}) {
        tokens.insert(set.begin(), set.end());
    }
    const auto left = rt.tokens_left(&tokens);
    if (!left.empty()) rt.fail("tokens_sin_quitar_al_cerrar", {{"eventos", left}});
    const auto open_deferrals = rt.report_open_deferrals(id());
    if (!open_deferrals.empty()) rt.fail("diferido_pendiente_al_cerrar", {{"diferidos", open_deferrals}});
    // The handlers and every completion still waiting go with the web view, unanswered.
    m_navigation_starting.drop();
    m_navigation_completed.drop();
    m_script_dialog.drop();
    m_process_failed.drop();
    m_new_window.drop();
    m_resource_requested.drop();
    m_download_starting.drop();
    // Counted before the queues are cleared. These calls are logged and not reported as failures,
    // since the runtime leaves them unanswered too.
    const auto unanswered = m_pending_scripts.size() + m_pending_devtools.size() + m_pending_prints.size();
    if (unanswered) rt.log({{"ev", "sin_respuesta_al_cerrar"}, {"llamadas", unanswered}});
    // Clearing destroys the stored callbacks, which releases the program's completion handlers
    // without calling them.
    m_pending_scripts.clear();
    m_pending_devtools.clear();
    m_pending_prints.clear();
}

// ---- The controller -------------------------------------------------------------------------

controller::controller(ComPtr<environment> environment, HWND parent) :
    m_environment(std::move(environment)), m_parent(parent) {
    m_webview = adopt(new webview(m_environment, parent));
}

controller::~controller() {
    // A crashed controller needs nothing more here, because crash() has already taken it off the
    // environment's count. For the others the view is closed now, so that its own checks still
    // run.
    if (!m_closed && !m_crashed) {
        // Released without Close: the browser's web view stays up until the process ends.
        runtime::get().fail("controlador_sin_cerrar");
        m_webview->close();
        m_environment->controller_closed(true);
    }
}

// Gate for the calls that have no meaning after Close: it logs the late call and the caller
// returns ERROR_INVALID_STATE. It calls enter itself, so its callers do not. The simple getters
// skip it and still answer once closed.
bool controller::usable(const char* method) {
    enter(method);
    if (!m_closed) return true;
    runtime::get().log({{"ev", "llamada_tras_cerrar"}, {"metodo", method}});
    return false;
}

HRESULT controller::get_IsVisible(BOOL* visible) {
    enter("ICoreWebView2Controller::get_IsVisible");
    return value_out<BOOL>(visible, m_visible);
}

HRESULT controller::put_IsVisible(BOOL visible) {
    if (!usable("ICoreWebView2Controller::put_IsVisible")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    log_call("ICoreWebView2Controller::put_IsVisible", {{"valor", visible != FALSE}});
    m_visible = visible != FALSE;
    return S_OK;
}

HRESULT controller::get_Bounds(RECT* bounds) {
    enter("ICoreWebView2Controller::get_Bounds");
    return value_out(bounds, m_bounds);
}

HRESULT controller::put_Bounds(RECT bounds) {
    if (!usable("ICoreWebView2Controller::put_Bounds")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Logged as left, top, width and height and not as the RECT's four edges: {10, 20, 110, 70}
    // appears as 10, 20, 100, 50.
    log_call("ICoreWebView2Controller::put_Bounds",
             {{"valor", {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top}}});
    m_bounds = bounds;
    return S_OK;
}

HRESULT controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (!usable("ICoreWebView2Controller::MoveFocus")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    log_call("ICoreWebView2Controller::MoveFocus", {{"motivo", static_cast<int>(reason)}});
    return S_OK;
}

HRESULT controller::get_ParentWindow(HWND* parent) {
    enter("ICoreWebView2Controller::get_ParentWindow");
    return value_out(parent, m_parent);
}

HRESULT controller::NotifyParentWindowPositionChanged() {
    return usable("ICoreWebView2Controller::NotifyParentWindowPositionChanged") ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

HRESULT controller::Close() {
    enter("ICoreWebView2Controller::Close");
    log_call("ICoreWebView2Controller::Close", {{"ya_cerrado", m_closed}});
    // Closing twice is allowed; the second call is just logged, with "ya_cerrado" set to true.
    if (m_closed) return S_OK;
    const bool crashed = m_crashed;
    // Set before the view is closed, so a Close made again while that runs returns at once and the
    // environment is not told twice.
    m_closed = true;
    m_webview->close();
    // A crashed controller was already counted off in crash(), so a second report would make the
    // environment's count too low. Its view is closed all the same, for the checks on tokens and
    // deferrals.
    if (!crashed) m_environment->controller_closed(true);
    return S_OK;
}

HRESULT controller::get_CoreWebView2(ICoreWebView2** webview) {
    enter("ICoreWebView2Controller::get_CoreWebView2");
    // After Close the answer is S_OK with a null pointer, so the caller has to test the pointer as
    // well as the result.
    return hand_out(webview, m_closed ? nullptr : static_cast<ICoreWebView2*>(m_webview.Get()));
}

HRESULT controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) {
    enter("ICoreWebView2Controller2::get_DefaultBackgroundColor");
    return value_out(colour, m_background);
}

HRESULT controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) {
    if (!usable("ICoreWebView2Controller2::put_DefaultBackgroundColor")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    log_call("ICoreWebView2Controller2::put_DefaultBackgroundColor", {{"valor", {colour.A, colour.R, colour.G, colour.B}}});
    m_background = colour;
    return S_OK;
}

void controller::crash() {
    // Runs once per controller, and not at all after Close, so the environment's count goes down a
    // single time for each.
    if (m_closed || m_crashed) return;
    m_crashed = true;
    m_webview->crash();
    // False takes this controller off the count without starting the normal exit, since
    // browser_failed raises the exit event of a failed browser.
    m_environment->controller_closed(false);
}

}  // namespace velk::stand_in
