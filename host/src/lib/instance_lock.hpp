// One program per data folder. The first start holds a lock on the folder, which the system
// drops when the process ends however it ends, so a crash never leaves the store locked. A
// later start finds the lock taken and, instead of opening a second store, knocks on the
// running program's door: a local socket in the data folder through which the running program
// is asked to come to the front (or says it runs without a window).
#pragma once

#include "lib/data_layout.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velk {

class instance_lock {
public:
    // Another process holds the folder.
    struct busy {};

    // Takes the folder for this process. Answers `busy` when another process holds it, or an
    // error text when the lock itself cannot be made. A folder where nothing can be written
    // (a read-only mount) is taken without a lock: no store can be written there anyway.
    static std::variant<instance_lock, busy, std::string> acquire(const data_layout& layout);

    instance_lock(instance_lock&&) noexcept;
    instance_lock& operator=(instance_lock&&) noexcept;
    ~instance_lock();

    // Opens the door: from now on a later start's request reaches `answer`, which runs on a
    // thread of the lock's own and says what the later start is told. Only processes of the
    // same user are answered.
    void listen(std::function<std::string(std::string_view request)> answer);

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
inline constexpr std::string_view k_answer_window = "ventana";
inline constexpr std::string_view k_answer_serving = "servidor";

// What a later start in serve mode (or one that finds no window to bring forward) prints.
inline constexpr std::string_view k_already_open = "VELK ya está abierto con estos datos";

}  // namespace velk
