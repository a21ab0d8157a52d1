/*
 * Keeps a data folder to one process with flock, and lets later starts talk to the holder over a
 * Unix socket. acquire takes the lock and stores it in a heap-allocated state; listen, which needs
 * that lock, binds the socket and starts a thread that answers one line per connection; knock is
 * the client side. Both sides derive the socket's address with door_address, so they meet without
 * exchanging anything. The thread shares only the answer slot with the rest, and the state's
 * destructor stops it before releasing the lock.
 */
#include "lib/instance_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

namespace velk {

namespace {

constexpr int k_knock_timeout_ms = 3000;

// The door's address: the socket file in the data folder, or, when that path is longer than a
// socket address can hold, an abstract name made from it.
socklen_t door_address(const data_layout& layout, sockaddr_un& addr) {
    // The zeroes matter later: they end a copied path, and they leave the first byte of sun_path
    // at 0, which marks an abstract name.
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string path = layout.door().string();
    // Strictly less, to leave room for the ending zero: with a 108-byte sun_path, a path of 107
    // bytes fits and one of 108 takes the abstract name. The returned length counts that zero.
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.data(), path.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    const std::string name = "velk-" + std::to_string(std::hash<std::string>{}(path));
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // In an abstract name each byte within the length is part of the name, so the length stops at
    // the last character and counts no ending zero.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Asks the kernel who is at the other end, so the peer cannot claim another identity; if the
// question fails, the answer is no.
bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

// Reads up to a line end (or the end) within the time left; false on timeout or error.
bool read_line(int fd, std::string& out, int timeout_ms) {
    char buf[256];
    // The size is tested before each read of up to 256 bytes, so a peer that sends no line end is
    // cut off at 4351 bytes at most.
    while (out.find('\n') == std::string::npos && out.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes without a line end still counts: what it sent so far becomes the
        // line.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (const auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    return true;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the whole program.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The lock could not be made or taken: why, in the owner's words.
std::string lock_refusal(const std::filesystem::path& folder, const std::filesystem::path& file, std::error_code ec) {
    lock_problem problem = lock_problem::other;
    if (ec == std::errc::read_only_file_system) problem = lock_problem::read_only;
    else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) problem = lock_problem::no_permission;
    return lock_refusal_text(problem, folder, file, ec.message());
}

}  // namespace

struct instance_lock::state {
    std::shared_ptr<answer_slot> slot = std::make_shared<answer_slot>();
    int lock_fd = -1;
    int door_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::filesystem::path root;  // the data folder
    std::string door_path;  // empty for an abstract name
    std::thread listener;

    // The order matters. The thread polls the socket and the pipe, so it is joined before either
    // is closed. The lock goes last: released earlier, a new holder could bind its own socket file
    // and the unlink here would delete it.
    ~state() {
        if (listener.joinable()) {
            const char c = 0;
            // The byte makes the read end of the pipe ready, which wakes a poll that has no
            // timeout.
            [[maybe_unused]] const auto ignored = ::write(stop_pipe[1], &c, 1);
            listener.join();
        }
        if (door_fd >= 0) {
            ::close(door_fd);
            if (!door_path.empty()) ::unlink(door_path.c_str());
        }
        for (const int fd : stop_pipe) if (fd >= 0) ::close(fd);
        if (lock_fd >= 0) ::close(lock_fd);  // closing the descriptor drops the lock
    }
};

instance_lock::instance_lock(std::unique_ptr<state> s) : m_state(std::move(s)) {}
instance_lock::instance_lock(instance_lock&&) noexcept = default;
instance_lock& instance_lock::operator=(instance_lock&&) noexcept = default;
instance_lock::~instance_lock() = default;

// An early return destroys the state, which closes the lock file if it was opened.
std::variant<instance_lock, instance_lock::busy, std::string> instance_lock::acquire(const data_layout& layout) {
    auto s = std::make_unique<state>();
    s->root = layout.root();
    if (const auto ec = data_layout::make_private_folder(layout.root())) {
        return lock_refusal(layout.root(), layout.root(), ec);
    }
    const std::string path = layout.lock_file().string();
    // Written to, so a folder where nothing can be written is found here, before anything starts.
    s->lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (s->lock_fd < 0) return lock_refusal(layout.root(), layout.lock_file(), {errno, std::generic_category()});
    // Does not wait for the holder: EWOULDBLOCK means another open of the file has the lock.
    // O_CLOEXEC above keeps a program started from this one from inheriting the descriptor and
    // holding the lock on.
    while (::flock(s->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return busy{};
        return lock_refusal(layout.root(), layout.lock_file(), {errno, std::generic_category()});
    }
    return instance_lock(std::move(s));
}

// Failing to open the door is silent: the folder stays locked, no thread runs, and later starts
// get no reply.
void instance_lock::listen(std::function<std::string(std::string_view)> answer) {
    auto& s = *m_state;
    if (s.lock_fd < 0) return;
    if (s.listener.joinable()) {
        // The running thread may be using the slot, hence the mutex; the first call below needs
        // none, as no thread exists yet.
        std::lock_guard lock(s.slot->mutex);
        s.slot->answer = std::move(answer);
        return;
    }
    s.slot->answer = std::move(answer);
    const data_layout layout(s.root);

    sockaddr_un addr;
    const socklen_t len = door_address(layout, addr);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // An abstract name has no file to remove. For a path, bind would fail while an old socket file
    // is still there.
    if (addr.sun_path[0] != 0) {
        // We hold the lock, so a socket file left there belongs to a program that is gone.
        ::unlink(addr.sun_path);
        s.door_path = addr.sun_path;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0 ||
        ::pipe2(s.stop_pipe, O_CLOEXEC) != 0) {
        ::close(fd);
        s.door_path.clear();
        return;
    }
    s.door_fd = fd;
    // Captures descriptors and the shared slot by value, not `this`, so the instance_lock can be
    // moved while the thread runs.
    s.listener = std::thread([fd, stop = s.stop_pipe[0], slot = s.slot] {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the socket, so a waiting knock does not delay the shutdown.
            if (p[1].revents) return;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            // A process of another user is disconnected without a reply.
            if (same_user(client) && read_line(client, request, k_knock_timeout_ms)) {
                write_all(client, slot->reply(request) + "\n");
            }
            ::close(client);
        }
    });
}

std::optional<std::string> knock(const data_layout& layout, std::string_view request) {
    sockaddr_un addr;
    const socklen_t len = door_address(layout, addr);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    // Fails when nobody is listening at the address, and the reply then stays empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        write_all(fd, std::string(request) + "\n");
        std::string line;
        if (read_line(fd, line, k_knock_timeout_ms)) reply = line;
    }
    ::close(fd);
    return reply;
}

}  // namespace velk
