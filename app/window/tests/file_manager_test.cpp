// Showing a file in the file manager, against a stand-in file manager on a private session bus
// (CTest runs this under dbus-run-session).
#include "../file_manager.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using fernwick::window::show_in_file_manager;

// GDBus checks calls against this description, so the handler can unpack its arguments without
// testing their types: `as` is the array of addresses, `s` the start-up id.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns "org.freedesktop.FileManager1" on the session bus from its own thread and main loop and
// records the items it was asked to show.
class StandInFileManager {
public:
    // Returns only once the thread has either failed to reach the bus or owns the name, so a test
    // may call the file manager straight away.
    StandInFileManager() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            // GDBus delivers calls and name callbacks to the context that is the thread's default
            // when the object is registered and the name requested. Without this they would go to
            // the main context, which nothing here runs.
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (bus_ == nullptr) {
                g_clear_error(&error);
                g_main_context_pop_thread_default(context_);
                // Set on failure too, or the constructor would wait forever; `bus_` staying null
                // is what `serving` reports.
                ready_ = true;
                return;
            }
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    GVariantIter* uris = nullptr;
                    const gchar* startup = nullptr;
                    // `as` yields a new iterator, freed below; `&s` only borrows text owned by
                    // `parameters`.
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    auto& file_manager = *static_cast<StandInFileManager*>(self);
                    const gchar* uri = nullptr;
                    std::lock_guard lock(file_manager.mutex_);
                    while (g_variant_iter_next(uris, "&s", &uri)) {
                        file_manager.shown_.emplace_back(uri);
                    }
                    g_variant_iter_free(uris);
                    // The reply leaves after the items are recorded, so a caller that waited for
                    // it finds them in `shown`.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                },
                nullptr, nullptr, {}};
            // Registered before the name is requested, so whoever sees the name owned also finds
            // the object behind it.
            g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            owner_ = g_bus_own_name_on_connection(
                bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); },
                nullptr, loop_, nullptr);
            g_main_loop_run(loop_);  // until the name is ours
            ready_ = true;
            g_main_loop_run(loop_);  // serving, until the test ends
            g_bus_unown_name(owner_);
            g_object_unref(bus_);
            g_main_context_pop_thread_default(context_);
        });
        while (!ready_) {
            std::this_thread::yield();
        }
    }
    // Needs no lock: the thread writes `bus_` before it sets `ready_`, and the constructor waits
    // for that.
    bool serving() const { return bus_ != nullptr; }
    ~StandInFileManager() {
        if (!serving()) {
            thread_.join();
            g_main_loop_unref(loop_);
            g_main_context_unref(context_);
            return;
        }
        // Queued on the thread's context instead of quitting the loop from here: a quit landing
        // between `ready_` and the second run would be lost, as running a loop marks it running
        // again.
        g_main_context_invoke(context_, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        // Joined before the unrefs, since the thread uses the loop and context until it ends.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint owner_ = 0;
    std::atomic<bool> ready_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::thread thread_;
};

TEST(FileManager, ShowsTheItemAsAFileAddress) {
    StandInFileManager file_manager;
    ASSERT_TRUE(file_manager.serving()) << "run under dbus-run-session (through CTest)";
    ASSERT_TRUE(show_in_file_manager("/home/learner/Decks with space/verbs.json"));
    // Each space becomes `%20` while the slashes stay; comparing the whole list also proves that
    // exactly one item arrived.
    EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file:///home/learner/Decks%20with%20space/verbs.json"});
}

TEST(FileManager, WithoutAFileManagerOnTheBusTheBusTextComesBack) {
    const auto shown = show_in_file_manager("/home/learner/Decks/verbs.json");
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().find("org.freedesktop.FileManager1"), std::string::npos) << shown.error();
}

TEST(FileManager, ARelativePathIsRefused) {
    // With a file manager serving, the refusal can't come from a missing service, and the empty
    // list shows that no item reached it.
    StandInFileManager file_manager;
    ASSERT_TRUE(file_manager.serving()) << "run under dbus-run-session (through CTest)";
    EXPECT_FALSE(show_in_file_manager("Decks/verbs.json"));
    EXPECT_TRUE(file_manager.shown().empty());
}

}  // namespace
