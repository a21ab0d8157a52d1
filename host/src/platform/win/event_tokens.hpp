// Every WebView2 event the window subscribes to, kept with its token so that all of them are
// removed, in reverse order, before the web view is closed: a handler left registered keeps the
// window's objects referenced from inside WebView2.
#pragma once

#include "platform/win/com_handler.hpp"
#include "platform/win/webview2.hpp"

#include <functional>
#include <vector>

namespace velk::win {

class event_tokens {
public:
    event_tokens() = default;
    event_tokens(const event_tokens&) = delete;
    event_tokens& operator=(const event_tokens&) = delete;
    ~event_tokens() { remove_all(); }

    // Subscribes `handler` through `add` on `source`; `remove` takes it away again later.
    template <typename Source, typename Handler>
    HRESULT add(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add_fn)(Handler*, EventRegistrationToken*),
                HRESULT (STDMETHODCALLTYPE Source::*remove_fn)(EventRegistrationToken), const ComPtr<Handler>& handler) {
        EventRegistrationToken token{};
        const HRESULT hr = (source->*add_fn)(handler.Get(), &token);
        if (SUCCEEDED(hr)) {
            ComPtr<Source> kept(source);
            m_removers.push_back([kept, remove_fn, token] { (kept.Get()->*remove_fn)(token); });
        }
        return hr;
    }

    void remove_all() {
        while (!m_removers.empty()) {
            auto remove = std::move(m_removers.back());
            m_removers.pop_back();
            remove();
        }
    }

private:
    std::vector<std::function<void()>> m_removers;
};

}  // namespace velk::win
