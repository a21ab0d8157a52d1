/*
 * Replaces a file whole: the new contents go to a temporary file in the target's own folder, are
 * flushed, and are then renamed over the target, so a reader finds the old contents or the new,
 * not a mixture. An atomic_file_writer opens that file when it is built, takes the data through
 * write and touches the target only in commit; its first error sticks and blocks what follows.
 * move_file_over does just the last part, for a file that already exists.
 */
#include "lib/atomic_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

namespace velk {

namespace {

constexpr mode_t k_file_mode = 0600;

std::error_code last_error() { return {errno, std::generic_category()}; }

// write may take only part of the data: with 10 bytes given and 4 taken, the view shrinks to 6 and
// the loop goes on. A call interrupted by a signal (EINTR) is no error, and the same bytes are
// tried again.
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

struct atomic_file_writer::state {
    std::filesystem::path target;
    int fd = -1;
    bool unnamed = false;   // O_TMPFILE: gets a name only when finished
    std::string tmp_name;   // the named temporary file, when there is one
    std::error_code error;
    bool committed = false;

    // Without a commit the named file is removed here, so tmp_name must be empty unless that name
    // is this writer's own. A file that never got a name goes away with the close.
    ~state() {
        if (fd >= 0) ::close(fd);
        if (!committed && !tmp_name.empty()) ::unlink(tmp_name.c_str());
    }
};

atomic_file_writer::atomic_file_writer(std::filesystem::path target) : m_state(std::make_unique<state>()) {
    auto& s = *m_state;
    s.target = std::move(target);
    const auto folder = s.target.parent_path();
    // The long part (writing and flushing) happens in a file without a name, which the system
    // frees by itself if the process dies meanwhile; only the finished file gets a name.
    // Naming it later goes through /proc, so without /proc the file is named from the start.
    const bool proc = ::access("/proc/self/fd", F_OK) == 0;
    s.fd = proc ? ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, k_file_mode) : -1;
    // Sets the errno that a refused O_TMPFILE would leave, so that the branch below chooses the
    // named file.
    if (!proc) errno = EOPNOTSUPP;
    if (s.fd >= 0) {
        s.unnamed = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        s.tmp_name = (folder / (std::string(k_temp_prefix) + "XXXXXX")).string();
        s.fd = ::mkostemp(s.tmp_name.data(), O_CLOEXEC);
        if (s.fd < 0) {
            s.error = last_error();
            s.tmp_name.clear();
            return;
        }
    } else {
        s.error = last_error();
        return;
    }
    // Neither the umask nor the folder gives the copy to anyone else.
    if (::fchmod(s.fd, k_file_mode) != 0) s.error = last_error();
}

atomic_file_writer::~atomic_file_writer() = default;

std::error_code atomic_file_writer::write(std::string_view data) {
    auto& s = *m_state;
    if (!s.error) s.error = write_all(s.fd, data);
    return s.error;
}

std::error_code atomic_file_writer::commit() {
    auto& s = *m_state;
    if (s.error) return s.error;
    // The data must be on the disk before the rename is, or a power cut could leave the target's
    // name on an empty or partial file.
    if (::fsync(s.fd) != 0) return s.error = last_error();
    const auto folder = s.target.parent_path();
    if (s.unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
        std::random_device random;
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            std::string suffix;
            for (int i = 0; i < 10; ++i) suffix.push_back(letters[random() % (sizeof letters - 1)]);
            s.tmp_name = (folder / (std::string(k_temp_prefix) + suffix)).string();
            // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes linkat name the open
            // file behind it instead of the link. A name already taken gives EEXIST and another is
            // drawn, up to 100 times.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, s.tmp_name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                linked = true;
            } else if (errno != EEXIST) {
                s.tmp_name.clear();
                return s.error = last_error();
            }
        }
        if (!linked) {
            s.tmp_name.clear();
            return s.error = std::make_error_code(std::errc::file_exists);
        }
    }
    if (::close(s.fd) != 0) {
        s.fd = -1;
        return s.error = last_error();
    }
    s.fd = -1;
    if (::rename(s.tmp_name.c_str(), s.target.c_str()) != 0) return s.error = last_error();
    // From here the target holds the new contents: an error from the folder's flush below says
    // only that the new name may not survive a power cut, and nothing is undone.
    s.committed = true;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return last_error();
    const int rc = ::fsync(dir);
    const auto err = rc != 0 ? last_error() : std::error_code{};
    ::close(dir);
    return err;
}

std::error_code move_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return last_error();
    const int rc = ::fsync(dir);
    const auto err = rc != 0 ? last_error() : std::error_code{};
    ::close(dir);
    return err;
}

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    atomic_file_writer writer(target);
    if (auto ec = writer.write(contents)) return ec;
    return writer.commit();
}

}  // namespace velk
