// The floor of a window's start: GTK 3 and WebKitGTK 4.1 with nothing else, a window of the
// program's size and colour showing a trivial page, loaded before the window is shown as the
// program does. frame_watch times it as it times the program's window; closing the window ends it.
//
//   bare_window [--no-compositing]
//
// --no-compositing draws the page without GPU compositing, as VELK's window does on a machine
// with no GPU (hardware acceleration policy "never").
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char k_page[] =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Inicio</title></head>"
    "<body style=\"margin:0;background:#0A0E14;color:#F4F7FB;font:15px sans-serif\">"
    "<h1 style=\"margin:24px\">Inicio</h1>"
    "<button style=\"margin:0 24px;padding:16px;font-size:16px;background:#C69749;border:0;border-radius:14px\">"
    "Registrar una venta</button></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const gboolean no_compositing = argc > 1 && strcmp(argv[1], "--no-compositing") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0A0E14; }", -1, NULL);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA background = {0x0A / 255.0, 0x0E / 255.0, 0x14 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    if (no_compositing) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(view, k_page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
