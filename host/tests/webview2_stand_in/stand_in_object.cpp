#include "stand_in_object.hpp"

#include "runtime.hpp"

namespace velk::stand_in {

namespace {

std::atomic<std::uint64_t> g_next_id{1};
// A depth rather than a flag, since one object's destructor may release others, nesting scopes on
// the same thread.
thread_local int t_internal = 0;

void check_thread(const object_base& object, const char* method) {
    auto& rt = runtime::get();
    if (internal_scope::active() || rt.on_window_thread()) return;
    rt.fail("hilo", {{"metodo", method}, {"objeto", object.kind()}, {"hilo", GetCurrentThreadId()},
                     {"hilo_ventana", rt.window_thread()}});
}

}  // namespace

internal_scope::internal_scope() { ++t_internal; }
internal_scope::~internal_scope() { --t_internal; }
bool internal_scope::active() { return t_internal > 0; }

object_base::object_base(const char* kind) : m_kind(kind), m_id(g_next_id++) { runtime::get().born(this); }

object_base::~object_base() { runtime::get().died(this); }

// An object whose count reached zero can still be listed until its destructor runs, so zero must
// never be raised again; a failed exchange reloads refs and the loop tests it anew.
bool object_base::try_hold() {
    ULONG refs = m_refs.load();
    while (refs != 0) {
        if (m_refs.compare_exchange_weak(refs, refs + 1)) return true;
    }
    return false;
}

ULONG object_base::add_ref() {
    check_thread(*this, "AddRef");
    return ++m_refs;
}

ULONG object_base::release() {
    check_thread(*this, "Release");
    const ULONG left = --m_refs;
    if (left == 0) {
        // What this object holds goes with it, on whatever thread the last reference went.
        internal_scope inside;
        delete this;
    }
    return left;
}

HRESULT object_base::query(REFIID riid, void** out, void* self, const interface_entry* own, std::size_t count) {
    check_thread(*this, "QueryInterface");
    if (!out) return E_POINTER;
    *out = nullptr;
    bool found = IsEqualIID(riid, IID_IUnknown);
    const char* withheld = nullptr;
    for (std::size_t i = 0; !found && i < count; ++i) {
        // The first withheld name sticks for the rest of the chain: with B withheld in A, B, C,
        // asking for A succeeds before B is reached, while C fails and is logged as withheld
        // because of B.
        if (!withheld && runtime::get().withholds(own[i].name)) withheld = own[i].name;
        found = IsEqualIID(riid, *own[i].iid);
        if (found && withheld) {
            runtime::get().interface_withheld(own[i].name, withheld);
            return E_NOINTERFACE;
        }
    }
    if (!found) return E_NOINTERFACE;
    *out = self;
    add_ref();
    return S_OK;
}

void object_base::enter(const char* method) const { check_thread(*this, method); }

HRESULT object_base::unexpected(const char* method) {
    check_thread(*this, method);
    runtime::get().fail("llamada_inesperada", {{"metodo", method}});
    return E_NOTIMPL;
}

}  // namespace velk::stand_in
