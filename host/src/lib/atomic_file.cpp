#include "lib/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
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

// Makes `contents` durable in a file of `folder` that has a fresh hidden name (answered in
// `tmp_name`), starting from nothing on disk.
std::error_code write_named_temp(const std::filesystem::path& folder, std::string_view contents,
                                 std::string& tmp_name) {
    tmp_name = (folder / (std::string(k_temp_prefix) + "XXXXXX")).string();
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
    return {};
}

// Same, but the long part (writing and flushing) happens in a file without a name, which the
// system frees by itself if the process dies meanwhile; only the finished file gets a name.
// Answers `unsupported` when the folder's file system or /proc cannot do this.
std::error_code write_unnamed_then_link(const std::filesystem::path& folder, std::string_view contents,
                                        std::string& tmp_name, bool& unsupported) {
    unsupported = false;
    unique_fd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return last_error();
    }
    if (::fchmod(fd.get(), 0644) != 0) return last_error();
    if (auto ec = write_all(fd.get(), contents)) return ec;
    if (::fsync(fd.get()) != 0) return last_error();

    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    std::random_device random;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 10; ++i) suffix.push_back(letters[random() % (sizeof letters - 1)]);
        tmp_name = (folder / (std::string(k_temp_prefix) + suffix)).string();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp_name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
        if (errno == EEXIST) continue;
        unsupported = errno == ENOENT || errno == ENOTDIR;  // no /proc to name the file through
        return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const auto folder = target.parent_path();
    std::string tmp_name;
    bool unsupported = false;
    auto ec = write_unnamed_then_link(folder, contents, tmp_name, unsupported);
    if (ec && unsupported) ec = write_named_temp(folder, contents, tmp_name);
    if (ec) return ec;
    if (::rename(tmp_name.c_str(), target.c_str()) != 0) {
        const auto err = last_error();
        ::unlink(tmp_name.c_str());
        return err;
    }

    unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
    if (::fsync(dir.get()) != 0) return last_error();
    return {};
}

}  // namespace velk
