#include "platform/gtk/gtk_app.hpp"

namespace velk {

std::optional<std::string> run_window_app(int, char**, const window_options&) {
    return std::string("ventana aun no disponible");
}

}  // namespace velk
