// The few words a running program and a later start exchange through the door.
#include "lib/instance_lock.hpp"

namespace velk {

std::string instance_lock::answer_slot::reply(std::string_view request) {
    std::lock_guard lock(mutex);
    return answer ? answer(request) : std::string(k_answer_closing);
}

std::string window_reply(window_door* door, std::string_view request) {
    if (!door || door->closing()) return std::string(k_answer_closing);
    if (request == k_knock_present) door->present();
    return std::string(k_answer_window);
}

std::string serving_reply(const std::optional<std::string>& address) {
    std::string reply(k_answer_serving);
    if (address) reply += " " + *address;
    return reply;
}

std::optional<std::string> address_in_reply(std::string_view reply) {
    if (!reply.starts_with(k_answer_serving) || reply.size() <= k_answer_serving.size() + 1 ||
        reply[k_answer_serving.size()] != ' ') {
        return std::nullopt;
    }
    const auto address = reply.substr(k_answer_serving.size() + 1);
    // Only a loopback address of this program's own shape is ever opened.
    if (!address.starts_with("http://127.0.0.1:") || address.find_first_of(" \t\r\n\"'<>") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(address);
}

}  // namespace velk
