// The two functions the program takes from WebView2Loader.dll, and the final report when the
// process lets the DLL go.
#include "objects.hpp"

#include <objbase.h>

#include <cwctype>

using namespace velk::stand_in;

namespace {

// One browser process per user data folder, whatever the spelling of its path.
std::wstring folder_key(PCWSTR folder) {
    // A null folder gets the same key as an empty one.
    std::wstring key = folder ? folder : L"";
    // Slashes are unified before trailing ones are dropped, so "C:/Datos/App/" and "c:\datos\app"
    // both give "c:\datos\app".
    for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c == L'/' ? L'\\' : c));
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    return key;
}

// Null options log as JSON null, while options whose getters fail log as an empty object, so the
// two cases stay apart.
json options_for_log(ICoreWebView2EnvironmentOptions* options) {
    if (!options) return json();
    json out = json::object();
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) out["argumentos"] = utf8(text);
    // Each getter hands over a string that the caller frees; CoTaskMemFree accepts null, so a
    // failed getter needs no branch.
    CoTaskMemFree(text);
    // Without this reset, a failing get_Language could leave the freed pointer in place to be
    // freed twice.
    text = nullptr;
    if (SUCCEEDED(options->get_Language(&text))) out["idioma"] = utf8(text);
    CoTaskMemFree(text);
    return out;
}

// WebView2's objects need a single-threaded apartment on the thread that makes them: the runtime
// refuses to start anywhere else. The error it answers, or S_OK.
HRESULT apartment_refusal(json& details) {
    // Every path fills "apartamento" in details, because the caller logs it whether or not the
    // call is refused.
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT hr = CoGetApartmentType(&type, &qualifier);
    if (hr == CO_E_NOTINITIALIZED) {
        details["apartamento"] = "ninguno";
        return CO_E_NOTINITIALIZED;
    }
    if (FAILED(hr)) {
        details["apartamento"] = hr_text(hr);
        return hr;
    }
    // The main STA is the first one the process made; it serves as well as any other.
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) {
        details["apartamento"] = "STA";
        return S_OK;
    }
    // The implicit multithreaded apartment of a thread that never called CoInitializeEx counts
    // as no apartment at all.
    const bool implicit = type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA;
    details["apartamento"] = implicit ? "ninguno" : type == APTTYPE_MTA ? "MTA" : "NA";
    return implicit ? CO_E_NOTINITIALIZED : RPC_E_CHANGED_MODE;
}

}  // namespace

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    auto& rt = runtime::get();
    const auto& installed = rt.settings().version;
    rt.log({{"ev", "llamada"}, {"metodo", "GetAvailableCoreWebView2BrowserVersionString"},
            {"version", installed ? json(utf8(*installed)) : json()}, {"carpeta_navegador", utf8(browser_folder)}});
    // Checked after logging, so even a call with a null pointer leaves its line.
    if (!version) return E_POINTER;
    *version = nullptr;
    if (!installed) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = co_string(*installed);
    return S_OK;
}

// Failures found before the work is posted come back as the return value and the handler is not
// called; after that the call returns S_OK and the handler gets the outcome.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    auto& rt = runtime::get();
    rt.bind_window_thread();
    json apartment = json::object();
    // Worked out early for the log line but acted on further down, so a runtime that is not
    // installed is answered before a wrong apartment.
    const HRESULT refused = apartment_refusal(apartment);
    rt.log({{"ev", "llamada"}, {"metodo", "CreateCoreWebView2EnvironmentWithOptions"}, {"carpeta", utf8(user_data_folder)},
            {"carpeta_navegador", utf8(browser_folder)}, {"opciones", options_for_log(options)},
            {"apartamento", apartment["apartamento"]}});
    if (!rt.settings().version) {
        rt.log({{"ev", "entorno"}, {"resultado", hr_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))}, {"via", "retorno"}});
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (!handler) return E_POINTER;
    if (FAILED(refused)) {
        rt.fail("apartamento", {{"metodo", "CreateCoreWebView2EnvironmentWithOptions"}, {"apartamento", apartment["apartamento"]},
                                {"hilo", GetCurrentThreadId()}});
        rt.log({{"ev", "entorno"}, {"resultado", hr_text(refused)}, {"via", "retorno"}});
        return refused;
    }
    // Taken only once the checks above have passed, so a call they refuse does not use it up. A
    // failure with `returned` set ends here; otherwise its hr travels into the posted work.
    const auto failure = rt.take_failure(true);
    if (FAILED(failure.hr) && failure.returned) {
        rt.log({{"ev", "entorno"}, {"resultado", hr_text(failure.hr)}, {"via", "retorno"}});
        return failure.hr;
    }
    // The posted work can outlive this call, so it holds its own reference to the handler.
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    // The folder key is a copy made now, since the caller's string need only last until the
    // return.
    rt.post([done, folder = folder_key(user_data_folder), failure] {
        auto& rt = runtime::get();
        // A failure carried in from the call wins, and the folder is then not looked at. Whether
        // it is busy is judged when this work runs, not when the call was made.
        HRESULT hr = failure.hr;
        // The old browser process still holds the folder: the runtime will not start another.
        if (SUCCEEDED(hr) && rt.folder_busy(folder)) hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        rt.log({{"ev", "entorno"}, {"resultado", hr_text(hr)}, {"via", "completado"}});
        if (FAILED(hr)) {
            return complete("ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", done.Get(), hr,
                            static_cast<ICoreWebView2Environment*>(nullptr));
        }
        // This reference ends with the lambda, so a handler that wants to keep the environment
        // must add its own.
        ComPtr<environment> made;
        made = adopt(new environment(folder));
        complete("ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", done.Get(), S_OK,
                 static_cast<ICoreWebView2Environment*>(made.Get()));
    });
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        // At process exit Windows has already ended the other threads, perhaps while one held a
        // lock, so the mutex type is told before the report runs.
        exit_safe_mutex::process_exiting();
        runtime::get().report("fin");
    }
    // Windows heeds this value only on process attach, where FALSE would make the load fail.
    return TRUE;
}
