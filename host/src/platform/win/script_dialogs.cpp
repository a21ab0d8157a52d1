/*
 * Answers the page's script dialogs in two steps. on_opening queues the event's args with a
 * deferral and posts a message; show_waiting then takes the queue in order, shows each dialog and
 * completes its deferral. The queue and m_showing have no lock, so both steps and finish_all
 * belong on the window's thread.
 */
#include "platform/win/script_dialogs.hpp"

#include "lib/win/win_text.hpp"
#include "platform/win/dialogs.hpp"

namespace velk::win {

HRESULT script_dialogs::attach(ICoreWebView2* view, event_tokens& tokens) {
    return tokens.add(view, &ICoreWebView2::add_ScriptDialogOpening, &ICoreWebView2::remove_ScriptDialogOpening,
                      make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) { return on_opening(args); }));
}

HRESULT script_dialogs::on_opening(ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    args->get_Kind(&kind);
    if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
        // Leaving the page asks nothing: the document saves on its own.
        return args->Accept();
    }
    if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) return S_OK;  // the document asks for no typed answers
    request r;
    r.args = args;
    if (FAILED(args->GetDeferral(&r.deferral)) || !r.deferral) return S_OK;  // answered as dismissed
    m_waiting.push_back(std::move(r));
    PostMessageW(m_window, m_show, 0, 0);
    return S_OK;
}

void script_dialogs::show_waiting() {
    if (m_showing) return;  // a dialog is up: the next waits for it
    const auto keep = shared_from_this();
    m_showing = true;
    while (!m_waiting.empty()) {
        // Taken off the queue before the dialog opens, so a finish_all() during the dialog's
        // message loop completes only the others, and this deferral is completed once.
        request r = std::move(m_waiting.front());
        m_waiting.pop_front();
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        r.args->get_Kind(&kind);
        co_text message;
        r.args->get_Message(message.put());
        if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) {
            // Without Accept the page's confirm() returns false.
            if (ask(m_window, narrow(message.get()))) r.args->Accept();
        } else {
            show_message(m_window, narrow(message.get()));
        }
        r.deferral->Complete();
    }
    m_showing = false;
}

void script_dialogs::finish_all() {
    // Completing without Accept dismisses the dialog, so a confirm() still waiting returns false.
    while (!m_waiting.empty()) {
        m_waiting.front().deferral->Complete();
        m_waiting.pop_front();
    }
}

}  // namespace velk::win
