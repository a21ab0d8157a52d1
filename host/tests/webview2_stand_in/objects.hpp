// The objects of the stand-in runtime: the environment, its controllers and their web views,
// and everything those hand the program (settings, requests and responses, event arguments,
// deferrals, downloads). Each derives from the generated stub of its interface, which answers
// every method it does not model with an "unexpected call".
#pragma once

#include "events.hpp"
#include "runtime.hpp"
#include "webview2_stubs.hpp"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velk::stand_in {

class environment;
class webview;
using header_list = std::vector<std::pair<std::wstring, std::wstring>>;

// ---- Deferrals ------------------------------------------------------------------------------

class deferral final : public ICoreWebView2Deferral_stub {
public:
    // `done` runs within Complete, on the window's thread.
    deferral(std::uint64_t webview, std::string what, std::function<void()> done);
    ~deferral() override;
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    std::string m_what;
    // For deferrable event arguments this closure holds a reference to them, so a deferral the
    // program keeps without completing keeps its event arguments alive as well.
    std::function<void()> m_done;
    bool m_completed = false;
};

// Event arguments the program may defer: `finish` runs once, after the handlers returned and
// every deferral taken from them was completed (later, from the message loop, when the last
// deferral completes). The event is over for the program from the moment its last deferral
// completes: the runtime takes what the arguments hold then.
template <class Derived>
class deferrable {
public:
    // Called by whoever raised the event, once the last handler is back. If no deferral is open,
    // finish() runs right here, before this returns; otherwise nothing happens yet and the last
    // deferral_done() takes over. The caller must hold its own reference to the arguments during
    // the call, since no extra one is taken on this path.
    void handlers_returned() {
        // Set before the check below, which does nothing while this flag is false.
        m_returned = true;
        maybe_finish();
    }

protected:
    // Both values go on to each deferral taken: the web view's id, so that open deferrals can be
    // listed for one web view, and the text that names the event in such a list.
    deferrable(std::uint64_t webview, std::string what) : m_webview(webview), m_what(std::move(what)) {}
    // Gives out one more deferral and counts it. Several may be open at a time, for example one
    // taken by each of two handlers, and finish() then waits for both. The new object goes
    // straight to the caller, who owns it.
    HRESULT take_deferral(ICoreWebView2Deferral** out) {
        if (!out) return E_POINTER;
        // Once finish() has run there is nothing left to hold back. Between the last Complete and
        // the posted finish() a deferral can still be taken: m_open goes back to 1, the posted
        // maybe_finish() finds it and leaves, and completing that deferral posts another.
        if (m_finished) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        ++m_open;
        // The closure needs a counted reference, not a bare `this`: the raiser may let go of the
        // arguments as soon as the handlers return, long before the program calls Complete.
        ComPtr<Derived> self(static_cast<Derived*>(this));
        *out = new deferral(m_webview, m_what, [self] { self->deferral_done(); });
        return S_OK;
    }
    // True from just before finish() starts, so code that finish() calls already sees the event as
    // finished.
    bool finished() const { return m_finished; }
    // The handlers returned and every deferral taken was completed, finished or not yet.
    bool settled() const { return m_finished || m_settled; }

private:
    // Runs inside the program's call to Complete. With two deferrals open after the handlers
    // returned, the first takes m_open from 2 to 1 and stops at the check; the second takes it to
    // 0, settles the event and posts the finish.
    void deferral_done() {
        --m_open;
        // A deferral completed while its handler is still running ends here, because m_returned is
        // false; handlers_returned() then finishes the event without a trip through the message
        // loop.
        if (!m_returned || m_open > 0 || m_finished) return;
        // Marked now and not in the posted work, so that settled() is already true in the gap
        // between Complete and finish().
        m_settled = true;
        // The deferral's closure may hold the last other reference and can be gone before the
        // message is handled, so the posted work carries a reference of its own.
        ComPtr<Derived> self(static_cast<Derived*>(this));
        // Posting keeps finish() out of the program's Complete call. Whatever finish() sets off,
        // such as further events, therefore does not run nested in the code that completed the
        // deferral.
        runtime::get().post([self] { self->maybe_finish(); });
    }
    // The single gate to finish(), reached directly from handlers_returned() or through the
    // message loop from deferral_done().
    void maybe_finish() {
        // The conditions are tested again because things may have changed since the work was
        // posted: a new deferral may be open, or an earlier posted call may already have finished
        // the event.
        if (!m_returned || m_open > 0 || m_finished) return;
        // Set before the call, so that a way back into this method from within finish() cannot run
        // it twice.
        m_finished = true;
        // Resolved at compile time, with no virtual method: Derived must be the class that names
        // itself as the template argument, and its finish() must be accessible from here, which is
        // why the argument classes declare it public.
        static_cast<Derived*>(this)->finish();
    }

    // An id and not a pointer, so open arguments do not keep the web view itself alive.
    std::uint64_t m_webview;
    std::string m_what;
    // Deferrals taken and not yet completed.
    int m_open = 0;
    bool m_returned = false;
    bool m_settled = false;
    bool m_finished = false;
};

// ---- Web resources --------------------------------------------------------------------------

class request_headers final : public ICoreWebView2HttpRequestHeaders_stub {
public:
    // The list is a vector of pairs: it keeps the order in which the headers were given and can
    // hold the same name more than once, which a map would not.
    explicit request_headers(header_list headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

private:
    header_list m_headers;
};

// Walks a list of its own, taken by value when it is built. A header set or removed on the request
// afterwards neither shows up in an iteration under way nor upsets its position.
class headers_iterator final : public ICoreWebView2HttpHeadersCollectionIterator_stub {
public:
    explicit headers_iterator(header_list headers) : m_headers(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

private:
    header_list m_headers;
    // Index of the current header; it starts on the first one, so an empty list has no current
    // header from the outset.
    std::size_t m_at = 0;
};

// What a handler sees of a request. The body comes in as bytes but is kept as an IStream, the form
// in which the interface hands content over, and the headers are kept as a COM object of their
// own.
class resource_request final : public ICoreWebView2WebResourceRequest_stub {
public:
    resource_request(std::wstring method, std::wstring uri, header_list headers, const std::string& body);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

private:
    std::wstring m_method;
    std::wstring m_uri;
    ComPtr<request_headers> m_headers;
    // A stream has a read position, so whoever holds the same stream shares that position with the
    // other holders.
    ComPtr<IStream> m_content;
};

// An answer built by the program. The interface's get_Headers is not overridden, so a call to it
// goes to the stub; the runtime's side reads the raw header text through headers() instead.
class resource_response final : public ICoreWebView2WebResourceResponse_stub {
public:
    // `headers` is a single block of text, as the program passes it to CreateWebResourceResponse,
    // and not a header_list like the one a request carries.
    resource_response(IStream* content, int status, std::wstring reason, std::wstring headers);
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

    // The content, with the reference this response held: the runtime reads it once and lets go.
    IStream* take_content() { return m_content.Detach(); }
    // These plain accessors are for the runtime's own code and are not part of the COM interface.
    // They return references into the response, so the texts last only as long as it does.
    int status() const { return m_status; }
    const std::wstring& reason() const { return m_reason; }
    const std::wstring& headers() const { return m_headers; }

private:
    // Null after take_content(), which passes the reference on without releasing it: the caller
    // then owes the Release, and a second take_content() returns null.
    ComPtr<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    std::wstring m_headers;
};

// What the page (or a navigation) asks of the web view, and what to do once it is answered.
struct request_plan {
    std::string id;
    // The defaults describe a plain GET made by fetch with no headers and no body, so a caller
    // fills in only what differs.
    std::wstring method = L"GET";
    std::wstring uri;
    header_list headers;
    std::string body;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    bool whole_body = false;  // log the whole answer, not only its start
    // Receives the status of the answer. It may be left empty, and calling an empty std::function
    // throws, so it has to be tested first.
    std::function<void(int status)> after;
};

// Inherits the COM side from the stub and the deferral bookkeeping from deferrable. As finish()
// takes no arguments, all it needs has to be kept in the object: the plan with its `after`, and
// the response chosen by the program.
class resource_requested_args final : public ICoreWebView2WebResourceRequestedEventArgs_stub,
                                      public deferrable<resource_requested_args> {
public:
    resource_requested_args(std::uint64_t webview, request_plan plan);
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
    // Public only so that the deferrable base can call it; a direct call would skip the wait for
    // open deferrals.
    void finish();

private:
    request_plan m_plan;
    ComPtr<resource_request> m_request;
    // Kept as the interface type because put_Response accepts any implementation of it. Null for
    // as long as no response has been set.
    ComPtr<ICoreWebView2WebResourceResponse> m_response;
};

// A request nobody answered goes out to the network; for the document's own origin that is a
// failure (the page would wait on a name that never resolves).
void goes_to_network(const request_plan& plan, const char* why);

// ---- Event arguments ------------------------------------------------------------------------

class navigation_starting_args final : public ICoreWebView2NavigationStartingEventArgs_stub {
public:
    // These arguments cannot be deferred, so the decision is complete when the handlers return and
    // the raiser can read cancelled() straight away.
    navigation_starting_args(std::wstring uri, bool user_initiated, UINT64 id) :
        m_uri(std::move(uri)), m_user_initiated(user_initiated), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;
    bool cancelled() const { return m_cancel; }

private:
    std::wstring m_uri;
    bool m_user_initiated;
    // The completed event carries an id of the same type, by which a program matches the end of a
    // navigation to its start.
    UINT64 m_id;
    bool m_cancel = false;
};

class navigation_completed_args final : public ICoreWebView2NavigationCompletedEventArgs_stub {
public:
    // Success and error status are given separately and nothing here ties them together; the code
    // that builds the arguments has to pass a pair that agrees.
    navigation_completed_args(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) :
        m_success(success), m_status(status), m_id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    bool m_success;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
    UINT64 m_id;
};

// Deferrable, since a program may need time to create the window that should take the page.
class new_window_args final : public ICoreWebView2NewWindowRequestedEventArgs_stub, public deferrable<new_window_args> {
public:
    new_window_args(std::uint64_t webview, std::wstring uri);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    void finish();

private:
    std::wstring m_uri;
    bool m_handled = false;
    // Only the fact that a window was given is recorded, not the window, so these arguments hold
    // no reference to another web view.
    bool m_new_window = false;
};

// Holds a script dialog of the page for as long as the program wants to show its own: until the
// last deferral is completed the message, the default text and the answer so far stay in this
// object.
class script_dialog_args final : public ICoreWebView2ScriptDialogOpeningEventArgs_stub,
                                 public deferrable<script_dialog_args> {
public:
    script_dialog_args(std::uint64_t webview, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message,
                       std::wstring default_text);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override;
    HRESULT STDMETHODCALLTYPE Accept() override;
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    void finish();

private:
    COREWEBVIEW2_SCRIPT_DIALOG_KIND m_kind;
    std::wstring m_message;
    std::wstring m_default_text;
    // Kept apart from the default text, so an answer typed by the user does not overwrite what the
    // page proposed.
    std::wstring m_result_text;
    // A count and not a flag, so that a dialog accepted twice can be told from one accepted once.
    int m_accepted = 0;
};

// Implements the second revision of the interface, where the reason, exit code and process
// description live. A handler receives the first revision and has to ask for this one with
// QueryInterface.
class process_failed_args final : public ICoreWebView2ProcessFailedEventArgs2_stub {
public:
    process_failed_args(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code) :
        m_kind(kind), m_reason(reason), m_exit_code(exit_code) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override;
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override;
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override;

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason;
    int m_exit_code;
};

// Tells the program that the browser process is gone and whether it exited normally or failed,
// which is the kind given by environment::raise_browser_exited.
class browser_exited_args final : public ICoreWebView2BrowserProcessExitedEventArgs_stub {
public:
    explicit browser_exited_args(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) : m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;

private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND m_kind;
};

// ---- Downloads ------------------------------------------------------------------------------

class download_operation final : public ICoreWebView2DownloadOperation_stub {
public:
    // The whole content is given up front, so nothing is received over time; the path given here
    // may still be replaced by the one passed to run().
    download_operation(std::wstring uri, std::wstring path, std::string content);
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override;
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override;
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override;
    HRESULT STDMETHODCALLTYPE Cancel() override;
    // The download lands where the program decided (or is cancelled) and says so.
    void run(std::wstring path, bool cancelled);

private:
    std::wstring m_uri;
    std::wstring m_path;
    std::string m_content;
    // The starting state, so a handler registered while DownloadStarting is being raised sees the
    // operation before any change of state.
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    // The text given to the list is the event's full name; the other event lists are labelled in
    // the same way.
    event_list<ICoreWebView2StateChangedEventHandler> m_state_changed{"ICoreWebView2DownloadOperation::StateChanged"};
};

// Carries the program's decision on a download: where it goes and whether it goes ahead. The
// operation is shared by reference, so the object the program obtains here can be the one that
// later reports its state.
class download_starting_args final : public ICoreWebView2DownloadStartingEventArgs_stub,
                                     public deferrable<download_starting_args> {
public:
    download_starting_args(std::uint64_t webview, ComPtr<download_operation> operation, std::wstring path);
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    void finish();

private:
    ComPtr<download_operation> m_operation;
    // Starts as the suggested path and may be replaced through put_ResultFilePath, which is why
    // download_operation::run takes a path instead of relying on its own.
    std::wstring m_path;
    // The decision made on the event, separate from a call to Cancel on the operation.
    bool m_cancel = false;
    bool m_handled = false;
};

// ---- Settings -------------------------------------------------------------------------------

class settings final : public ICoreWebView2Settings6_stub {
public:
    settings();
// Writes the getter and setter of one yes/no setting. For (ICoreWebView2Settings, IsScriptEnabled)
// the getter calls get_flag("ICoreWebView2Settings::get_IsScriptEnabled", "IsScriptEnabled",
// value). The setting's name is both part of the method name and the key of the stored value;
// `override` makes the compiler reject a name that no interface declares.
#define VELK_BOOL_SETTING(iface, name)                                   \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {         \
        return get_flag(#iface "::get_" #name, #name, value);            \
    }                                                                    \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {          \
        return put_flag(#iface "::put_" #name, #name, value);            \
    }
    // The first argument is the interface revision that introduced the setting. The class
    // implements revision 6, which inherits the earlier ones, so a single object answers for all
    // of them.
    VELK_BOOL_SETTING(ICoreWebView2Settings, IsScriptEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, IsWebMessageEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, AreDefaultScriptDialogsEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, IsStatusBarEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, AreDevToolsEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, AreDefaultContextMenusEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, AreHostObjectsAllowed)
    VELK_BOOL_SETTING(ICoreWebView2Settings, IsZoomControlEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings, IsBuiltInErrorPageEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings3, AreBrowserAcceleratorKeysEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings4, IsPasswordAutosaveEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings4, IsGeneralAutofillEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings5, IsPinchZoomEnabled)
    VELK_BOOL_SETTING(ICoreWebView2Settings6, IsSwipeNavigationEnabled)
#undef VELK_BOOL_SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
    // The user agent is text, so it stays outside the macro and has a field of its own.
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
    // Lets the runtime's side read a setting by its bare name, such as "IsScriptEnabled", without
    // going through the COM getter.
    bool flag(const char* name) const;

private:
    // Shared by all the generated getters: `method` is the qualified name of the call, `name` the
    // key in m_flags.
    HRESULT get_flag(const char* method, const char* name, BOOL* value);
    HRESULT put_flag(const char* method, const char* name, BOOL value);
    json m_flags;
    std::wstring m_user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/131.0.0.0";
};

class print_settings final : public ICoreWebView2PrintSettings2_stub {
public:
    // Every name listed below must have a value in m_values before its getter is called: reading
    // an absent key with [] adds a null, and converting null to a number or a string throws.
    print_settings();
// Numbers, BOOLs and enumerations are all stored as double and cast back on reading. The 32-bit
// types used here fit a double exactly: put_Copies(2) stores 2.0 and get_Copies returns 2. The
// setter refuses no value; it records what the program sent.
#define VELK_PRINT_SETTING(iface, type, name)                                 \
    HRESULT STDMETHODCALLTYPE get_##name(type* value) override {              \
        enter(#iface "::get_" #name);                                         \
        if (!value) return E_POINTER;                                         \
        *value = static_cast<type>(m_values[#name].get<double>());            \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE put_##name(type value) override {               \
        enter(#iface "::put_" #name);                                         \
        m_values[#name] = static_cast<double>(value);                         \
        return S_OK;                                                          \
    }
// JSON text is UTF-8 while the interface uses UTF-16, hence the conversion each way. The getter
// returns a fresh copy from co_string, which the caller must release with CoTaskMemFree.
#define VELK_PRINT_TEXT(iface, name)                                          \
    HRESULT STDMETHODCALLTYPE get_##name(LPWSTR* value) override {            \
        enter(#iface "::get_" #name);                                         \
        if (!value) return E_POINTER;                                         \
        *value = co_string(wide(m_values[#name].get<std::string>()));         \
        return S_OK;                                                          \
    }                                                                         \
    HRESULT STDMETHODCALLTYPE put_##name(LPCWSTR value) override {            \
        enter(#iface "::put_" #name);                                         \
        m_values[#name] = utf8(value);                                        \
        return S_OK;                                                          \
    }
    // The last argument is also the key in m_values, so renaming one here changes what code
    // reading values() has to look for. The first names the revision only for enter().
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, COREWEBVIEW2_PRINT_ORIENTATION, Orientation)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, ScaleFactor)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, PageWidth)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, PageHeight)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, MarginTop)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, MarginBottom)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, MarginLeft)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, double, MarginRight)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, BOOL, ShouldPrintBackgrounds)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, BOOL, ShouldPrintSelectionOnly)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings, BOOL, ShouldPrintHeaderAndFooter)
    VELK_PRINT_TEXT(ICoreWebView2PrintSettings, HeaderTitle)
    VELK_PRINT_TEXT(ICoreWebView2PrintSettings, FooterUri)
    VELK_PRINT_TEXT(ICoreWebView2PrintSettings2, PageRanges)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, INT32, PagesPerSide)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, INT32, Copies)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, COREWEBVIEW2_PRINT_COLLATION, Collation)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, COREWEBVIEW2_PRINT_COLOR_MODE, ColorMode)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, COREWEBVIEW2_PRINT_DUPLEX, Duplex)
    VELK_PRINT_SETTING(ICoreWebView2PrintSettings2, COREWEBVIEW2_PRINT_MEDIA_SIZE, MediaSize)
    VELK_PRINT_TEXT(ICoreWebView2PrintSettings2, PrinterName)
#undef VELK_PRINT_SETTING
#undef VELK_PRINT_TEXT
    const json& values() const { return m_values; }

private:
    json m_values;
};

// ---- The environment, its controllers and web views ----------------------------------------

class environment final : public ICoreWebView2Environment6_stub {
public:
    // The folder is kept as text and is also what the runtime's set of busy folders is keyed by.
    // That set compares strings exactly, so two spellings of one path count as two folders.
    explicit environment(std::wstring folder);
    ~environment() override;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                       EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override;

    const std::wstring& folder() const { return m_folder; }
    // Its browser process failed: the folder stays in use until the process "exits".
    void browser_failed();
    // A controller closed (or its process failed): when none is left open and it closed
    // normally, the browser process exits normally.
    void controller_closed(bool normally);
    // The kind tells a normal exit from a failed one and is what the handlers read from
    // browser_exited_args.
    void raise_browser_exited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);

private:
    std::wstring m_folder;
    int m_open_controllers = 0;
    // Ids and not references: each controller holds a reference to its environment, and counted
    // references back would form a cycle that neither side could release.
    std::vector<std::uint64_t> m_controllers;
    event_list<ICoreWebView2BrowserProcessExitedEventHandler> m_browser_exited{"ICoreWebView2Environment5::BrowserProcessExited"};
};

// A call whose completion handler has not been invoked yet. Scripts and DevTools methods both
// answer with an HRESULT and a text, so they share this type; printing answers with a status and
// is queued separately.
struct pending_call {
    std::string what;  // the script, or the DevTools method and its parameters
    std::function<void(HRESULT, const std::wstring&)> answer;
};

// Has two sides. The COM methods are what the program calls, while the plain methods below them
// play the page and the browser: they raise events and answer calls that were left waiting. Both
// work on the same state, queues and event lists.
class webview final : public ICoreWebView2_16_stub {
public:
    webview(ComPtr<environment> environment, HWND parent);
    ~webview() override;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    // A request raises WebResourceRequested only if a filter covers both its address and its
    // context, so a program that registers a handler but no filter receives nothing.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
        ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** value) override;
    HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings* settings,
                                         ICoreWebView2PrintToPdfCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) override;

// Writes the add and remove methods of one event over its event_list. add_NavigationStarting, for
// instance, reports itself to enter() as "ICoreWebView2::add_NavigationStarting" and then passes
// handler and token to m_navigation_starting. The token filled in by add is what remove needs to
// find the handler again.
#define VELK_EVENT(iface, name, handler_type, member)                                                        \
    HRESULT STDMETHODCALLTYPE add_##name(handler_type* handler, EventRegistrationToken* token) override {    \
        enter(#iface "::add_" #name);                                                                         \
        return member.add(handler, token);                                                                    \
    }                                                                                                         \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                         \
        enter(#iface "::remove_" #name);                                                                      \
        return member.remove(token);                                                                          \
    }
    // The members named here are declared further down, which is allowed because method bodies are
    // compiled once the class is complete. A new event needs a line here and its list below.
    VELK_EVENT(ICoreWebView2, NavigationStarting, ICoreWebView2NavigationStartingEventHandler, m_navigation_starting)
    VELK_EVENT(ICoreWebView2, NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, m_navigation_completed)
    VELK_EVENT(ICoreWebView2, ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, m_script_dialog)
    VELK_EVENT(ICoreWebView2, ProcessFailed, ICoreWebView2ProcessFailedEventHandler, m_process_failed)
    VELK_EVENT(ICoreWebView2, NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, m_new_window)
    VELK_EVENT(ICoreWebView2, WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, m_resource_requested)
    VELK_EVENT(ICoreWebView2_4, DownloadStarting, ICoreWebView2DownloadStartingEventHandler, m_download_starting)
#undef VELK_EVENT

    // What the steps play.
    void navigate_from_page(std::wstring uri);
    void page_request(request_plan plan);
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void new_window(std::wstring uri);
    // `suggested` is the path offered to the program, which may choose another or cancel;
    // `content` is the entire file.
    void download(std::wstring uri, std::wstring suggested, std::string content);
    void script_dialog(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message, std::wstring default_text);
    // Answers the oldest pending call whose text holds `containing`; false when none waits.
    bool answer_script(const std::string& containing, HRESULT hr, const std::wstring& result);
    // Works as answer_script does, on the queue of DevTools calls, where the text searched is the
    // method and its parameters.
    bool answer_devtools(const std::string& containing, HRESULT hr, const std::wstring& result);
    // Takes no text to search for, because a queued print consists only of the function that
    // answers it.
    bool answer_print(HRESULT hr, COREWEBVIEW2_PRINT_STATUS status);

    // The controller closed it, or its browser process failed (events stop, calls fail).
    void close();
    void crash();
    // False both after a close and after a crash.
    bool open() const { return m_state == state::open; }
    // The reference is valid only while this web view holds its environment.
    environment& env() { return *m_environment.Get(); }
    // The bridge's secret as the document now shown holds it; empty when it has no bridge.
    const std::string& secret() const { return m_page_secret; }
    const std::string& page_name() const { return m_page_name; }

private:
    // Crashed and closed are kept apart, although open() treats them alike, so that the two ways
    // of ending can still be told from each other.
    enum class state { open, crashed, closed };
    void begin_navigation(std::wstring uri, bool user_initiated, const char* cause);
    void raise_request(request_plan plan);
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
    // Static, so it touches nothing but the queue it is given; that lets scripts and DevTools
    // calls share one search.
    static bool answer(std::deque<pending_call>& pending, const std::string& containing, HRESULT hr,
                       const std::wstring& result, const char* what);

    ComPtr<environment> m_environment;
    ComPtr<settings> m_settings;
    HWND m_parent;
    state m_state = state::open;
    std::wstring m_source = L"about:blank";
    // Two values are needed because a script added for document creation does not run in the
    // document already shown. After a new one is put in place, the page keeps the earlier secret
    // until the next document.
    std::string m_applied_secret;  // of the bridge script in place for the next document
    std::string m_page_secret;     // of the document now shown
    std::string m_page_name;
    bool m_navigated = false;
    // Of the same type as the NavigationId in the event arguments.
    UINT64 m_navigations = 0;
    int m_requests = 0;
    int m_scripts = 0;
    // A vector, so the same address and context can be present more than once.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> m_filters;
    // New calls join at the back, so a search from the front meets the oldest first; a deque also
    // allows an answered call to be taken out of the middle.
    std::deque<pending_call> m_pending_scripts;
    std::deque<pending_call> m_pending_devtools;
    std::deque<std::function<void(HRESULT, COREWEBVIEW2_PRINT_STATUS)>> m_pending_prints;
    event_list<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting{"ICoreWebView2::NavigationStarting"};
    event_list<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed{"ICoreWebView2::NavigationCompleted"};
    event_list<ICoreWebView2ScriptDialogOpeningEventHandler> m_script_dialog{"ICoreWebView2::ScriptDialogOpening"};
    event_list<ICoreWebView2ProcessFailedEventHandler> m_process_failed{"ICoreWebView2::ProcessFailed"};
    event_list<ICoreWebView2NewWindowRequestedEventHandler> m_new_window{"ICoreWebView2::NewWindowRequested"};
    event_list<ICoreWebView2WebResourceRequestedEventHandler> m_resource_requested{"ICoreWebView2::WebResourceRequested"};
    event_list<ICoreWebView2DownloadStartingEventHandler> m_download_starting{"ICoreWebView2_4::DownloadStarting"};
};

// The object through which the program places, shows and closes a web view. It holds references to
// both its environment and its web view, so either lives at least as long as the controller keeps
// them.
class controller final : public ICoreWebView2Controller2_stub {
public:
    controller(ComPtr<environment> environment, HWND parent);
    ~controller() override;
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override;

    // For the runtime's own code: a plain reference with no AddRef, not to be kept beyond the life
    // of the controller.
    webview& view() { return *m_webview.Get(); }
    // Its browser process failed: it moves to the closed state without the program's Close.
    void crash();

private:
    // Calls after Close answer as the runtime's do; they are logged, not failures.
    bool usable(const char* method);

    ComPtr<environment> m_environment;
    ComPtr<webview> m_webview;
    HWND m_parent;
    RECT m_bounds{};
    bool m_visible = true;
    // Closing does not destroy the object: the program may still hold references and call it, so
    // each such call has to be able to see that the controller is closed.
    bool m_closed = false;
    // Remembers that the end came from a failed process and not from the program's Close.
    bool m_crashed = false;
    // The fields are in the order alpha, red, green, blue: opaque white.
    COREWEBVIEW2_COLOR m_background{255, 255, 255, 255};
};

}  // namespace velk::stand_in
