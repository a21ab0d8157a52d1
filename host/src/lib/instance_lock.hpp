// One program per data folder. The first start holds a lock on the folder, which the system
// drops when the process ends however it ends, so a crash never leaves the store locked. A
// later start finds the lock taken and, instead of opening a second store, knocks on the
// running program's door: a local socket in the data folder through which the running program
// is asked to come to the front (or says it runs without a window).
#pragma once

#include "lib/data_layout.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velk {

class instance_lock {
public:
    // Another process holds the folder.
    struct busy {};

    // Takes the folder for this process. Answers `busy` when another process holds it, or, when
    // the lock itself cannot be taken (a read-only folder, a lock file the user may not open),
    // the owner's text of why: the program then does not start, since nothing would keep a
    // second one off the same store.
    static std::variant<instance_lock, busy, std::string> acquire(const data_layout& layout);

    instance_lock(instance_lock&&) noexcept;
    instance_lock& operator=(instance_lock&&) noexcept;
    ~instance_lock();

    // Opens the door: from now on a later start's request reaches `answer`, which runs on a
    // thread of the lock's own and says what the later start is told. Only processes of the
    // same user are answered. Called again, the new `answer` takes over (the program changed from
    // a window to serve mode); `nullptr` answers that the program is closing.
    void listen(std::function<std::string(std::string_view request)> answer);

    // The answer in force, shared with the door's thread.
    struct answer_slot {
        std::mutex mutex;
        std::function<std::string(std::string_view)> answer;
        std::string reply(std::string_view request);
    };

private:
    struct state;
    explicit instance_lock(std::unique_ptr<state> s);
    std::unique_ptr<state> m_state;
};

// From a later start: sends `request` to the program that holds the folder and answers its
// reply, or nothing when no program answers within a few seconds.
std::optional<std::string> knock(const data_layout& layout, std::string_view request);

// What a later start asks and what the running program answers.
inline constexpr std::string_view k_knock_present = "presentar";
// Asks only what the running program is, bringing nothing forward (a later start in serve mode).
inline constexpr std::string_view k_knock_state = "estado";
inline constexpr std::string_view k_answer_window = "ventana";
// A program in serve mode answers this followed by a space and a new one-time address for the
// later start (or alone, when it could make none).
inline constexpr std::string_view k_answer_serving = "servidor";
// The window is on its way out (flushing its page, or its writes draining): the later start
// waits for the folder instead of giving up.
inline constexpr std::string_view k_answer_closing = "cerrando";

// A running window as its door sees it, from the door's own thread.
class window_door {
public:
    virtual ~window_door() = default;
    virtual void present() = 0;
    virtual bool closing() const = 0;
};
// What a window answers a later start: brought forward (presentar → "ventana"), or on its way out
// ("cerrando"), also when `door` is already gone (nullptr). "estado" brings nothing forward.
std::string window_reply(window_door* door, std::string_view request);

// The answer of a program in serve mode.
std::string serving_reply(const std::optional<std::string>& address);
// The address in such an answer, or nothing.
std::optional<std::string> address_in_reply(std::string_view reply);

// Why the lock could not be taken, other than another program holding it.
enum class lock_problem { read_only, no_permission, other };
// The text the owner reads for it: `folder` is the data folder, `file` what could not be made or
// opened, `system_text` the system's words for the error.
std::string lock_refusal_text(lock_problem problem, const std::filesystem::path& folder,
                              const std::filesystem::path& file, std::string_view system_text);

// What a later start in serve mode (or one that finds no window to bring forward) prints.
inline constexpr std::string_view k_already_open = "VELK ya está abierto con estos datos";

}  // namespace velk
