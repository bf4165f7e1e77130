/*
 * Turns a path into a file URI and passes it to the file manager in one blocking bus call,
 * returning GLib's message from whichever step fails.
 */
#include "file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace fernwick::window {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
// Long enough for a file manager that the bus starts on demand, short enough not to hang a command.
constexpr int kCallTimeoutMs = 5000;

// Takes ownership of `error` and frees it. Only the local copy of the pointer is cleared, so the
// caller must not use its own afterwards.
std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

}  // namespace

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path) {
    GError* error = nullptr;
    // GLib accepts only absolute paths here; a relative one ends in the error below.
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), g_free);
    if (!uri) {
        return std::unexpected(take_message(error));
    }
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                                     g_object_unref);
    if (!bus) {
        return std::unexpected(take_message(error));
    }
    // The null ends the list: "^as" in the format reads strings up to it, and the last "s" takes
    // the separate string argument.
    const gchar* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), kService, kObject, kService, "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        return std::unexpected(take_message(error));
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace fernwick::window
