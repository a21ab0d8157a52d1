// Events as the runtime raises them: handlers called in the order they were added, on the
// window's thread, each given a token that remove_* takes back. A handler may remove itself (or
// another) while the event is being raised.
#pragma once

#include "runtime.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velk::stand_in {

template <class Handler>
class event_list {
public:
    explicit event_list(std::string name) : m_name(std::move(name)) {}

    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler) return E_INVALIDARG;
        const auto value = runtime::get().token_added(m_name);
        m_handlers.emplace_back(value, ComPtr<Handler>(handler));
        if (token) token->value = value;
        return S_OK;
    }

    HRESULT remove(EventRegistrationToken token) {
        const auto before = m_handlers.size();
        std::erase_if(m_handlers, [&](const auto& h) { return h.first == token.value; });
        if (m_handlers.size() == before) {
            // Removing what is not there is harmless for the runtime, but says the program lost
            // track of its own tokens.
            runtime::get().log({{"ev", "token_desconocido"}, {"evento", m_name}, {"token", token.value}});
        } else {
            runtime::get().token_removed(token.value);
        }
        return S_OK;
    }

    template <class Sender, class Args>
    void raise(Sender* sender, Args* args) {
        const auto now = m_handlers;
        for (const auto& [token, handler] : now) {
            if (!holds(token)) continue;  // removed by a handler called before it
            runtime::callback_scope scope(m_name);
            const HRESULT hr = handler->Invoke(sender, args);
            if (FAILED(hr)) runtime::get().log({{"ev", "manejador_fallo"}, {"evento", m_name}, {"hr", hr_text(hr)}});
        }
    }

    bool empty() const { return m_handlers.empty(); }
    std::set<std::int64_t> tokens() const {
        std::set<std::int64_t> out;
        for (const auto& h : m_handlers) out.insert(h.first);
        return out;
    }
    // The object closes: its handlers go; tokens never removed stay counted for the report.
    void drop() { m_handlers.clear(); }

private:
    bool holds(std::int64_t token) const {
        for (const auto& h : m_handlers) {
            if (h.first == token) return true;
        }
        return false;
    }

    std::string m_name;
    std::vector<std::pair<std::int64_t, ComPtr<Handler>>> m_handlers;
};

// A completion handler of the program, called as the runtime calls them.
template <class Handler, class... Args>
void complete(const char* what, Handler* handler, Args... args) {
    if (!handler) return;
    runtime::callback_scope scope(what);
    handler->Invoke(args...);
}

}  // namespace velk::stand_in
