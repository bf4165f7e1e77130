// The Secret Service backend against a real gnome-keyring-daemon, started by run_with_keyring.sh.
// Outside that script (FERNWICK_KEYRING_MODE unset) the tests are skipped.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fernwick/platform/credential_store.hpp"

namespace fernwick::platform {
namespace {

std::string mode() {
    const char* value = std::getenv("FERNWICK_KEYRING_MODE");
    return value == nullptr ? "" : value;
}

// What a command prints on its standard output, fed the bytes of a printf format on its standard
// input.
std::string run(const std::string& command, const std::string& input_format = "") {
    const std::string line = input_format.empty() ? command : "printf '" + input_format + "' | " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return "(not started)";
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// The stored text, "(nothing)" or "(failure N)", for comparisons.
std::string text_of(const CredentialEntry& entry) {
    const auto text = entry.read();
    if (!text) return "(failure " + std::to_string(static_cast<int>(text.error())) + ")";
    return text->value_or("(nothing)");
}

CredentialTarget target() {
    return {"dev.fernwick", "account", "dev.fernwick/account/fernwick.app"};
}

class WithKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (mode() != "keyring") GTEST_SKIP() << "run by run_with_keyring.sh";
    }
};

TEST_F(WithKeyring, TextRoundTripsExactlyAndOtherClientsFindItByItsAttributes) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    ASSERT_TRUE((*entry)->unlock());
    ASSERT_EQ(text_of(**entry), "(nothing)");
    const std::string text = "{\"version\":1,\"session\":{\"name\":\"Jos\xc3\xa9 \\\"J\\\"\"}}\n";
    ASSERT_TRUE((*entry)->write(text));
    EXPECT_EQ(text_of(**entry), text);
    EXPECT_EQ(run("secret-tool lookup target dev.fernwick/account/fernwick.app user account"), text);
    EXPECT_EQ(run("secret-tool lookup service dev.fernwick user account target dev.fernwick/account/fernwick.app"),
              text);

    ASSERT_TRUE((*entry)->write("second"));
    EXPECT_EQ(text_of(**entry), "second");
    ASSERT_TRUE((*entry)->remove());
    EXPECT_EQ(text_of(**entry), "(nothing)");
    EXPECT_TRUE((*entry)->remove()) << "removing what is not there succeeds";
}

// How many items the keyring holds under the entry's attributes, whatever their schema.
int items_of_target() {
    const std::string listed = run("secret-tool search --all service dev.fernwick user account target "
                                   "dev.fernwick/account/fernwick.app 2>&1");
    int items = 0;
    for (std::size_t at = 0; (at = listed.find('[', at)) != std::string::npos; ++at) {
        if (at == 0 || listed[at - 1] == '\n') ++items;
    }
    return items;
}

TEST_F(WithKeyring, ARewriteReplacesAnItemStoredByAnotherClientUnderTheSameAttributes) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    // secret-tool stores under its own generic schema, not under ours.
    run("secret-tool store --label=foreign service dev.fernwick user account target "
        "dev.fernwick/account/fernwick.app",
        "old session");
    ASSERT_EQ(items_of_target(), 1);
    ASSERT_EQ(text_of(**entry), "old session");

    ASSERT_TRUE((*entry)->write("new session"));
    EXPECT_EQ(items_of_target(), 1);
    EXPECT_EQ(text_of(**entry), "new session");
    EXPECT_EQ(run("secret-tool lookup target dev.fernwick/account/fernwick.app user account"), "new session");
    ASSERT_TRUE((*entry)->write("newer session"));
    EXPECT_EQ(items_of_target(), 1);
    ASSERT_TRUE((*entry)->remove());
    EXPECT_EQ(items_of_target(), 0);
}

// The keyring's own operations that a test stages a desktop with: which collection new items go
// to, and locking and unlocking one, as the learner's other programs and log-in would.
class Collections {
public:
    Collections() {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        login_ = collection("default");
        session_ = collection("session");
    }
    ~Collections() {
        // Back to the start: the log-in keyring open and the default.
        unlock_login();
        make_default(login_);
        for (auto* owned : {login_, session_}) {
            if (owned != nullptr) g_object_unref(owned);
        }
        if (service_ != nullptr) g_object_unref(service_);
    }
    Collections(const Collections&) = delete;
    Collections& operator=(const Collections&) = delete;

    bool ready() const { return service_ != nullptr && login_ != nullptr && session_ != nullptr; }
    // New items go to the in-memory session collection from now on.
    bool session_is_default() { return make_default(session_); }
    bool lock_login() {
        GList objects{login_, nullptr, nullptr};
        return secret_service_lock_sync(service_, &objects, nullptr, nullptr, nullptr) == 1;
    }
    // With the password, as logging in does: no prompt.
    bool unlock_login() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus == nullptr) return false;
        GVariant* opened = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        bool unlocked = false;
        if (opened != nullptr) {
            const gchar* session = nullptr;
            g_variant_get_child(opened, 1, "&o", &session);
            constexpr std::string_view password = "keyring-test";
            GVariant* master = g_variant_new(
                "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
            GVariant* done = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(login_)), master), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            unlocked = done != nullptr;
            if (done != nullptr) g_variant_unref(done);
            g_variant_unref(opened);
        }
        g_object_unref(bus);
        return unlocked;
    }

private:
    SecretCollection* collection(const char* alias) {
        if (service_ == nullptr) return nullptr;
        return secret_collection_for_alias_sync(service_, alias, SECRET_COLLECTION_NONE, nullptr, nullptr);
    }
    bool make_default(SecretCollection* collection) {
        if (!ready()) return false;
        return secret_service_set_alias_sync(service_, "default", collection, nullptr, nullptr) != FALSE;
    }

    SecretService* service_ = nullptr;
    SecretCollection* login_ = nullptr;
    SecretCollection* session_ = nullptr;
};

// A session stored before the desktop's default keyring changed stays in the log-in keyring, which
// is locked: it cannot be removed, and that must not fail the sign-in's write, whose session is the
// one read from then on, also once the old one can be read again. The next write removes it.
TEST_F(WithKeyring, AnOldItemInALockedKeyringNeitherFailsTheWriteNorWinsTheRead) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    Collections collections;
    ASSERT_TRUE(collections.ready());
    ASSERT_TRUE((*entry)->write("old session"));
    ASSERT_TRUE(collections.session_is_default());
    ASSERT_TRUE(collections.lock_login());

    ::testing::internal::CaptureStderr();
    const auto written = (*entry)->write("new session");
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written) << "failure " << static_cast<int>(written.error());
    EXPECT_EQ(reported,
              "fernwick: an older copy of credential dev.fernwick/account/fernwick.app could not be removed: Cannot "
              "delete a locked item\n");
    EXPECT_EQ(text_of(**entry), "new session");

    ASSERT_TRUE(collections.unlock_login());
    EXPECT_EQ(items_of_target(), 2);
    EXPECT_EQ(text_of(**entry), "new session");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE((*entry)->write("newer session"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(items_of_target(), 1);
    EXPECT_EQ(text_of(**entry), "newer session");
    ASSERT_TRUE((*entry)->remove());
}

// Signing out beside that old item: the sign-out unlocks the entry, then removes it. While the
// log-in keyring stays locked (here the unlock's prompt fails, as a learner's refusal would), the
// removal fails and removes nothing, so the learner is told and stays signed in; had it succeeded,
// the old session would be read back once the keyring is unlocked. Unlocked, every copy goes.
TEST_F(WithKeyring, SigningOutBesideAnOldItemInALockedKeyringRemovesEveryCopyOrFails) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    Collections collections;
    ASSERT_TRUE(collections.ready());
    ASSERT_TRUE((*entry)->write("old session"));
    ASSERT_TRUE(collections.lock_login());
    ASSERT_TRUE(collections.session_is_default());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE((*entry)->write("new session"));
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ((*entry)->unlock().error(), CredentialFailure::locked);
    const auto removed = (*entry)->remove();
    ASSERT_TRUE(collections.unlock_login());
    EXPECT_EQ(text_of(**entry), "new session");
    EXPECT_EQ(items_of_target(), 2);
    ASSERT_FALSE(removed) << "the sign-out reported success";
    EXPECT_EQ(removed.error(), CredentialFailure::locked);

    ASSERT_TRUE((*entry)->unlock());
    ASSERT_TRUE((*entry)->remove());
    EXPECT_EQ(text_of(**entry), "(nothing)");
    EXPECT_EQ(items_of_target(), 0);
}

TEST_F(WithKeyring, AValueThatIsNotUtf8FailsTheRead) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    run("secret-tool store --label=broken service dev.fernwick user account target "
        "dev.fernwick/account/fernwick.app",
        "\\377\\376broken");
    EXPECT_EQ(text_of(**entry), "(failure 3)");
    ASSERT_TRUE((*entry)->remove());
}

TEST_F(WithKeyring, TheLimitIsKeptBeforeTheStore) {
    auto entry = CredentialEntry::open(system_credential_store(), target());
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)->write(std::string(1280, 'a')));
    EXPECT_EQ((*entry)->write(std::string(1281, 'a')).error(), CredentialFailure::too_long);
    EXPECT_EQ(text_of(**entry), std::string(1280, 'a'));
    ASSERT_TRUE((*entry)->remove());
}

TEST(WithoutSessionBus, EveryOperationFails) {
    if (mode() != "no-bus") GTEST_SKIP() << "run by run_with_keyring.sh --no-bus";
    auto store = system_credential_store();
    EXPECT_EQ(CredentialEntry::open(store, target()).error(), CredentialFailure::unavailable);
    EXPECT_FALSE(store->unlock(target()));
    EXPECT_FALSE(store->read(target()));
    EXPECT_FALSE(store->write(target(), "text"));
    EXPECT_FALSE(store->remove(target()));
}

}  // namespace
}  // namespace fernwick::platform
