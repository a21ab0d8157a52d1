#include "lib/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace velk {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A descriptor closed on every path out of a function.
class unique_fd {
public:
    explicit unique_fd(int fd) : m_fd(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { if (m_fd >= 0) ::close(m_fd); }
    int get() const { return m_fd; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }

private:
    int m_fd;
};

std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const auto folder = target.parent_path();
    std::string tmp_name = (folder / ".velk-tmp-XXXXXX").string();
    unique_fd fd(::mkostemp(tmp_name.data(), O_CLOEXEC));
    if (fd.get() < 0) return last_error();

    auto fail = [&](std::error_code ec) {
        ::unlink(tmp_name.c_str());
        return ec;
    };
    // mkostemp creates the file 0600; copies are ordinary user files.
    if (::fchmod(fd.get(), 0644) != 0) return fail(last_error());
    if (auto ec = write_all(fd.get(), contents)) return fail(ec);
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (::close(fd.release()) != 0) return fail(last_error());
    if (::rename(tmp_name.c_str(), target.c_str()) != 0) return fail(last_error());

    unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
    if (::fsync(dir.get()) != 0) return last_error();
    return {};
}

}  // namespace velk
