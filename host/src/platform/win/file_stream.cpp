/*
 * Wraps a read-only file handle as a COM stream whose file goes away with the last reference.
 * open_file_stream opens the handle and returns the stream with its count at one; from then on
 * Release decides when it ends. Read, Seek and CopyTo work on the handle's current position, so a
 * CopyTo starts where the previous call stopped. Calls that would change the content are refused.
 */
#include "platform/win/file_stream.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace velk::win {

namespace {

class file_stream final : public IStream, public IAgileObject {
public:
    file_stream(HANDLE file, std::wstring name) : m_file(file), m_name(std::move(name)) {}
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Both bases derive from IUnknown, so a request for it must go through one fixed base: COM
        // callers compare IUnknown pointers to tell whether two interfaces belong to one object.
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IStream)) ||
            IsEqualIID(riid, __uuidof(ISequentialStream))) {
            *out = static_cast<IStream*>(this);
        } else if (IsEqualIID(riid, __uuidof(IAgileObject))) {
            *out = static_cast<IAgileObject*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        std::lock_guard lock(m_mutex);
        DWORD got = 0;
        if (!ReadFile(m_file, buffer, size, &got, nullptr)) {
            if (read) *read = 0;
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (read) *read = got;
        // A short read means the end of the file: asked for 100 bytes with 10 left, it reports 10
        // and S_FALSE, and the next call reports 0.
        return got < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard lock(m_mutex);
        LARGE_INTEGER now{};
        // The origin passes straight through because STREAM_SEEK_SET, CUR and END have the same
        // values as FILE_BEGIN, FILE_CURRENT and FILE_END.
        if (!SetFilePointerEx(m_file, move, &now, origin)) return STG_E_INVALIDFUNCTION;
        if (position) position->QuadPart = static_cast<ULONGLONG>(now.QuadPart);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    // Takes no lock itself, since Read locks the same non-recursive mutex for each chunk. Another
    // thread's Read or Seek can therefore come between two chunks.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        char buffer[64 * 1024];
        ULONGLONG total_read = 0;
        ULONGLONG total_written = 0;
        HRESULT hr = S_OK;
        while (total_read < size.QuadPart) {
            // For a size of 100000 the chunks are 65536 and then 34464 bytes.
            const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(sizeof buffer, size.QuadPart - total_read));
            ULONG got = 0;
            hr = Read(buffer, want, &got);
            // A size beyond the end of the file is allowed; the copy stops when nothing more is
            // read.
            if (FAILED(hr) || got == 0) break;
            total_read += got;
            ULONG put = 0;
            hr = target->Write(buffer, got, &put);
            total_written += put;
            if (FAILED(hr)) break;
        }
        if (read) read->QuadPart = total_read;
        if (written) written->QuadPart = total_written;
        // Turns the S_FALSE of a final short read into S_OK; the totals tell the caller how much
        // was copied.
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        // Zeroing first leaves pwcsName null when the caller asks for no name.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->grfMode = STGM_READ;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_file, &size)) return HRESULT_FROM_WIN32(GetLastError());
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
        if (!(flags & STATFLAG_NONAME)) {
            // Counts the terminating null too. The caller frees the copy with CoTaskMemFree.
            const std::size_t bytes = (m_name.size() + 1) * sizeof(wchar_t);
            stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(stat->pwcsName, m_name.c_str(), bytes);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    // Closing the handle is what removes the file.
    ~file_stream() { CloseHandle(m_file); }

    HANDLE m_file;
    std::wstring m_name;
    std::mutex m_mutex;  // Read and Seek share the handle's one position
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

IStream* open_file_stream(const std::filesystem::path& file) {
    // Delete-on-close needs the DELETE access right, and any other open of the file must share
    // deletion while this handle lives.
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_SEQUENTIAL_SCAN,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<IStream*>(new file_stream(h, file.wstring()));
}

}  // namespace velk::win
