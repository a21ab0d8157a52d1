// The few words a running program and a later start exchange through the door.
#include "lib/instance_lock.hpp"

#include "lib/utf8_paths.hpp"

namespace velk {

// The mutex stays held while the callback runs, so code that takes it to replace `answer` waits
// for a reply in progress. With no callback set, the request gets the closing answer.
std::string instance_lock::answer_slot::reply(std::string_view request) {
    std::lock_guard lock(mutex);
    return answer ? answer(request) : std::string(k_answer_closing);
}

std::string window_reply(window_door* door, std::string_view request) {
    // A null door is answered like one that is closing, and this test comes first so that a
    // closing window is not presented. Any request other than the present knock still gets the
    // window answer below.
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
    // The size must exceed the word by at least two, which keeps the index of the space in range
    // and demands a character after it: the bare word that serving_reply sends without an address
    // yields nothing.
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

std::string lock_refusal_text(lock_problem problem, const std::filesystem::path& folder,
                              const std::filesystem::path& file, std::string_view system_text) {
    // When path_to_utf8 gives nothing, the message names only the last component of the path.
    const auto named = [](const std::filesystem::path& p) { return path_to_utf8(p).value_or(p.filename().string()); };
    switch (problem) {
        case lock_problem::read_only:
            return "la carpeta de datos " + named(folder) +
                   " es de solo lectura: VELK no podría guardar ninguna venta ahí. Vuelve a abrirlo cuando la "
                   "carpeta se pueda escribir.";
        case lock_problem::no_permission:
            return "VELK no tiene permiso para usar " + named(file) + " (" + std::string(system_text) +
                   "), y sin él no puede asegurarse de ser el único programa que usa estos datos. Revisa los "
                   "permisos de la carpeta " + named(folder) + ".";
        // Leaves the switch for the general text below, which also covers a value outside the
        // listed cases.
        case lock_problem::other: break;
    }
    return "no se pudo bloquear " + named(file) + " (" + std::string(system_text) +
           "): VELK no abre sin asegurarse de ser el único programa que usa estos datos.";
}

}  // namespace velk
