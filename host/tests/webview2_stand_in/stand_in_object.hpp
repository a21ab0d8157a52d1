// What every object of the stand-in runtime shares: its reference count, its place in the
// runtime's list of live objects, and the contract checks every call goes through (the window's
// thread, methods the stand-in does not model).
#pragma once

#include <windows.h>

#include "WebView2.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velk::stand_in {

// One interface an object answers to, by its IID and its name in the SDK.
struct interface_entry {
    const IID* iid;
    const char* name;
};

class object_base {
public:
    virtual ~object_base();
    object_base(const object_base&) = delete;
    object_base& operator=(const object_base&) = delete;

    // The interface the object was made as ("ICoreWebView2_16"), for the report of live objects.
    const char* kind() const { return m_kind; }
    std::uint64_t id() const { return m_id; }
    // A reference of the stand-in's own, taken only if the object is still alive (for work that
    // must not keep objects alive: a timer that fires after the program let go).
    bool try_hold();

protected:
    explicit object_base(const char* kind);

    ULONG add_ref();
    ULONG release();
    // `own` is the object's chain of interfaces, oldest first. An interface the test withholds
    // (an older runtime) is answered E_NOINTERFACE, and so is every one after it in the chain:
    // each derives from the one before, so a runtime without one has none of the later ones.
    HRESULT query(REFIID riid, void** out, void* self, const interface_entry* own, std::size_t count);
    // Every modelled method starts here: a call off the window's thread breaks the contract.
    void enter(const char* method) const;
    HRESULT unexpected(const char* method);

private:
    const char* m_kind;
    std::uint64_t m_id;
    std::atomic<ULONG> m_refs{1};
};

// References the stand-in drops itself, while an object it owns goes away, are not the program's
// calls: they are not held to the window's thread (the program's own breach is already recorded).
class internal_scope {
public:
    internal_scope();
    ~internal_scope();
    internal_scope(const internal_scope&) = delete;
    internal_scope& operator=(const internal_scope&) = delete;
    static bool active();
};

}  // namespace velk::stand_in
