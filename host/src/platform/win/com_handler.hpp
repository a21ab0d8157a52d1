// WebView2 reports everything through small COM handler objects with one Invoke method each.
// `make_handler<Interface>(callable)` makes one from a C++ callable, so each event's code sits
// where it is registered. The signature of Invoke is read off the interface itself.
//
// Invoke is called from inside WebView2's own frames: an exception thrown through them (memory
// running out, a failed system call) would end the process. Every handler is a barrier: what it
// throws is written to the log and WebView2 is answered E_FAIL.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

namespace velk::win {

using Microsoft::WRL::ComPtr;

// Writes what a handler threw to the program's log (stderr).
void log_handler_failure(const char* what) noexcept;

template <typename Interface, typename Method>
class com_handler;

template <typename Interface, typename... Args>
class com_handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    explicit com_handler(std::function<HRESULT(Args...)> fn) : m_fn(std::move(fn)) {}
    com_handler(const com_handler&) = delete;
    com_handler& operator=(const com_handler&) = delete;

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return m_fn ? m_fn(args...) : S_OK;
        } catch (const std::exception& e) {
            log_handler_failure(e.what());
        } catch (...) {
            log_handler_failure("excepción desconocida");
        }
        return E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    ~com_handler() = default;
    std::function<HRESULT(Args...)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

// Takes over the one reference a creating function handed out. (MinGW's ComPtr::Attach adds a
// reference of its own, unlike Microsoft's, so an attached new object would never be freed.)
template <typename T>
ComPtr<T> adopt(T* created) {
    ComPtr<T> out;
    *out.GetAddressOf() = created;
    return out;
}

// A new handler, owned by the returned pointer (WebView2 takes its own reference).
template <typename Interface, typename Fn>
ComPtr<Interface> make_handler(Fn&& fn) {
    return adopt<Interface>(new com_handler<Interface, decltype(&Interface::Invoke)>(std::forward<Fn>(fn)));
}

// A text that WebView2 allocated with CoTaskMemAlloc, freed on every path out.
class co_text {
public:
    co_text() = default;
    co_text(const co_text&) = delete;
    co_text& operator=(const co_text&) = delete;
    ~co_text() { CoTaskMemFree(m_text); }
    LPWSTR* put() { return &m_text; }
    const wchar_t* get() const { return m_text ? m_text : L""; }

private:
    LPWSTR m_text = nullptr;
};

}  // namespace velk::win
