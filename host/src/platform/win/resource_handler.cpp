/*
 * Turns WebView2 resource requests into router requests and carries the router's responses back.
 * on_request parses the request, keeps its args and deferral in m_pending under a new id, and
 * gives the router a callback that puts the response in the mailbox. The posted wake message is
 * the cue for deliver(), which pairs responses with kept requests by id and completes them. Only
 * the mailbox is locked, so on_request, deliver and finish_all must all run on the window's
 * thread.
 */
#include "platform/win/resource_handler.hpp"

#include "lib/app_description.hpp"
#include "lib/win/win_text.hpp"
#include "platform/win/file_stream.hpp"

#include <shlwapi.h>

#include <cstdio>

namespace velk::win {

namespace {

// The request as the router takes it: method, path and query of the document's origin,
// headers as received, the body.
std::optional<http_request> to_request(ICoreWebView2WebResourceRequest* request) {
    co_text uri;
    co_text method;
    if (FAILED(request->get_Uri(uri.put())) || FAILED(request->get_Method(method.put()))) return std::nullopt;
    auto r = http_request::for_uri(narrow(method.get()), narrow(uri.get()), app::webview2_origin);
    if (!r) return std::nullopt;
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
    // A request whose headers cannot be read still goes to the router, only without them; an
    // unreadable method or URI ends the parse instead.
    if (SUCCEEDED(request->get_Headers(&headers)) && headers && SUCCEEDED(headers->GetIterator(&it)) && it) {
        BOOL has = FALSE;
        while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
            co_text name;
            co_text value;
            if (SUCCEEDED(it->GetCurrentHeader(name.put(), value.put()))) r->add_header(narrow(name.get()), narrow(value.get()));
            BOOL more = FALSE;
            if (FAILED(it->MoveNext(&more)) || !more) break;
        }
    }
    ComPtr<IStream> content;
    if (SUCCEEDED(request->get_Content(&content)) && content) {
        // The body is gathered in pieces of up to 64 KiB until a read brings nothing: 150 KiB in
        // full reads comes as 64, 64 and 22.
        char buffer[64 * 1024];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) r->body.append(buffer, got);
    }
    return r;
}

ComPtr<ICoreWebView2WebResourceResponse> build(ICoreWebView2Environment* environment, http_response& r) {
    ComPtr<IStream> stream;
    if (r.file) {
        stream = adopt(open_file_stream(*r.file));
        r.file.reset();
        // r becomes the 500 while stream stays null, so the next step serves the error's body from
        // memory.
        if (!stream) r = internal_error_response("la descarga ya no está disponible");
    }
    if (!stream) {
        // The memory stream copies the bytes, so r may be destroyed while WebView2 still reads.
        stream = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body.data()), static_cast<UINT>(r.body.size())));
    }
    // Taken only now, because a file that failed to open has replaced r, status and headers
    // included.
    const auto head = head_of(r);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!stream || FAILED(environment->CreateWebResourceResponse(stream.Get(), head.status, widen(head.reason).c_str(),
                                                                 widen(head.header_block).c_str(), &response))) {
        return nullptr;
    }
    return response;
}

}  // namespace

void resource_handler::mailbox::put(std::uint64_t id, http_response r) {
    std::lock_guard lock(mutex);
    if (!open) return;
    // One wake covers a whole batch: with three answers queued before deliver() runs, only the
    // first posts. The swap there empties the queue, so the next answer posts again.
    const bool first = answers.empty();
    answers.emplace_back(id, std::move(r));
    if (first) PostMessageW(window, wake, 0, 0);
}

resource_handler::resource_handler(app_router& router, HWND window, UINT wake)
    : m_router(router), m_mailbox(std::make_shared<mailbox>()) {
    m_mailbox->window = window;
    m_mailbox->wake = wake;
}

resource_handler::~resource_handler() { finish_all(); }

HRESULT resource_handler::attach(ICoreWebView2* view, ICoreWebView2Environment* environment, event_tokens& tokens) {
    m_environment = environment;
    const std::wstring filter = widen(app::webview2_origin) + L"/*";
    HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return hr;
    // The handler holds a bare this, so the subscription must be removed before this object is
    // destroyed.
    return tokens.add(view, &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
                      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_request(args); }));
}

HRESULT resource_handler::on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return E_FAIL;
    auto parsed = to_request(request.Get());
    pending p;
    p.args = args;
    if (!parsed) {
        // The filter only lets the document's origin through; anything else still gets an answer
        // here rather than the network.
        http_response refused;
        refused.status = 404;
        refused.content_type = "text/plain; charset=utf-8";
        refused.body = "no encontrado";
        answer(p, std::move(refused));
        return S_OK;
    }
    // Without a deferral the event is over when this handler returns, so the answer has to be set
    // before that.
    if (FAILED(args->GetDeferral(&p.deferral)) || !p.deferral) {
        answer(p, internal_error_response("no se pudo diferir la respuesta"));
        return S_OK;
    }
    const std::uint64_t id = ++m_last_id;
    m_pending.emplace(id, std::move(p));
    // Commands answer later, from their lane: only the id and the answer's plain data travel.
    m_router.handle(std::move(*parsed), [box = m_mailbox, id](http_response r) { box->put(id, std::move(r)); });
    return S_OK;
}

void resource_handler::answer(pending& p, http_response r) {
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (m_environment) {
        response = build(m_environment.Get(), r);
        if (!response) {
            std::fprintf(stderr, "VELK: no se pudo construir la respuesta (%d); se responde 500\n", r.status);
            auto fallback = internal_error_response("no se pudo construir la respuesta");
            response = build(m_environment.Get(), fallback);
        }
    }
    if (response) p.args->put_Response(response.Get());
    // Completed even when no response could be built, since a deferred request stays open until
    // then.
    if (p.deferral) p.deferral->Complete();
}

void resource_handler::deliver() {
    std::deque<std::pair<std::uint64_t, http_response>> answers;
    {
        std::lock_guard lock(m_mailbox->mutex);
        // Swapping keeps the lock short: lanes can go on queueing while the responses are built.
        answers.swap(m_mailbox->answers);
    }
    for (auto& [id, r] : answers) {
        const auto it = m_pending.find(id);
        if (it == m_pending.end()) continue;  // answered already, when the view was closing
        answer(it->second, std::move(r));
        m_pending.erase(it);
    }
}

void resource_handler::finish_all() {
    {
        std::lock_guard lock(m_mailbox->mutex);
        // Closed first, so that answers arriving from here on are dropped in put(). Those already
        // queued are still delivered below, and only the requests left over get the 503.
        m_mailbox->open = false;
    }
    deliver();
    for (auto& [id, p] : m_pending) {
        http_response closing;
        closing.status = 503;
        closing.content_type = "text/plain; charset=utf-8";
        closing.body = "VELK se está cerrando";
        answer(p, std::move(closing));
    }
    m_pending.clear();
    // Released last, since answer() needs the environment to build responses.
    m_environment.Reset();
}

}  // namespace velk::win
