#include "fernwick/platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <thread>

namespace fernwick::platform {

// --- The rules every backend keeps -----------------------------------------------------------

std::optional<std::size_t> utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > utf8.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

CredentialResult<std::shared_ptr<CredentialEntry>> CredentialEntry::open(std::shared_ptr<CredentialStore> store,
                                                                         CredentialTarget target) {
    if (auto reached = store->open(); !reached) return std::unexpected(reached.error());
    return std::make_shared<CredentialEntry>(std::move(store), std::move(target));
}

CredentialResult<std::optional<std::string>> CredentialEntry::read() const {
    auto text = store_->read(target_);
    if (text && *text && !utf16_length(**text)) return std::unexpected(CredentialFailure::not_text);
    return text;
}

CredentialResult<void> CredentialEntry::write(std::string_view text) const {
    const auto units = utf16_length(text);
    if (!units) return std::unexpected(CredentialFailure::not_text);
    if (*units > kCredentialUtf16Limit) return std::unexpected(CredentialFailure::too_long);
    return store_->write(target_, text);
}

// --- The Secret Service through libsecret ----------------------------------------------------

namespace {

const SecretSchema* credential_schema() {
    // Matched without the schema's name, so that other clients find the entry by its attributes.
    static const SecretSchema schema = {
        "dev.fernwick.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorFree {
    void operator()(GError* p) const { g_error_free(p); }
};
struct ValueFree {
    void operator()(SecretValue* p) const { secret_value_unref(p); }
};
struct HashFree {
    void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using HashPtr = std::unique_ptr<GHashTable, HashFree>;
template <class T>
struct ObjectFree {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectFree<T>>;

HashPtr attributes_of(const CredentialTarget& target) {
    HashPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(target.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(target.user.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(target.target.c_str()));
    return attributes;
}

// Cancels its operation once the write limit has passed.
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new()) {
        watch_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, kCredentialWriteLimit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        watch_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_.get(); }

private:
    ObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread watch_;
};

class SecretServiceStore final : public CredentialStore {
public:
    CredentialResult<void> open() override {
        auto service = connect(nullptr);
        if (!service) return std::unexpected(service.error());
        return {};
    }

    CredentialResult<void> unlock() override {
        auto service = connect(nullptr);
        if (!service) return std::unexpected(service.error());
        auto collection = default_collection(service->get(), nullptr);
        if (!collection) return std::unexpected(collection.error());
        if (!secret_collection_get_locked(collection->get())) return {};
        GList objects{collection->get(), nullptr, nullptr};
        GError* raw = nullptr;
        const gint unlocked = secret_service_unlock_sync(service->get(), &objects, nullptr, nullptr, &raw);
        ErrorPtr error(raw);
        if (error || unlocked < 1) return std::unexpected(CredentialFailure::locked);
        return {};
    }

    CredentialResult<std::optional<std::string>> read(const CredentialTarget& target) override {
        if (auto reached = open(); !reached) return std::unexpected(reached.error());
        GError* raw = nullptr;
        auto attributes = attributes_of(target);
        ValuePtr value(secret_password_lookupv_binary_sync(credential_schema(), attributes.get(), nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return std::unexpected(CredentialFailure::failed);
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    CredentialResult<void> write(const CredentialTarget& target, std::string_view text) override {
        Deadline deadline;
        auto collection = unlocked_collection(deadline.get());
        if (!collection) return std::unexpected(collection.error());
        ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
        auto attributes = attributes_of(target);
        GError* raw = nullptr;
        ObjectPtr<SecretItem> item(secret_item_create_sync(collection->get(), credential_schema(), attributes.get(),
                                                           target.target.c_str(), value.get(),
                                                           SECRET_ITEM_CREATE_REPLACE, deadline.get(), &raw));
        ErrorPtr error(raw);
        if (error || !item) return std::unexpected(CredentialFailure::failed);
        return remove_others(collection->get(), attributes.get(), item.get(), deadline.get());
    }

    CredentialResult<void> remove(const CredentialTarget& target) override {
        Deadline deadline;
        auto collection = unlocked_collection(deadline.get());
        if (!collection) return std::unexpected(collection.error());
        auto attributes = attributes_of(target);
        GError* raw = nullptr;
        secret_password_clearv_sync(credential_schema(), attributes.get(), deadline.get(), &raw);
        ErrorPtr error(raw);
        if (error) return std::unexpected(CredentialFailure::failed);
        return {};
    }

private:
    // Replacing matches the schema's name as well, so an item that another client stored under the
    // same attributes without it (or under another schema) survives the write; lookups would then
    // find either. Every such item goes once the new one is stored, in every collection.
    static CredentialResult<void> remove_others(SecretCollection* collection, GHashTable* attributes,
                                                SecretItem* kept, GCancellable* cancellable) {
        GError* raw = nullptr;
        GList* found = secret_service_search_sync(secret_collection_get_service(collection), credential_schema(),
                                                  attributes, SECRET_SEARCH_ALL, cancellable, &raw);
        ErrorPtr error(raw);
        if (error) return std::unexpected(CredentialFailure::failed);
        const std::string_view kept_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(kept));
        bool removed = true;
        for (GList* entry = found; entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)) == kept_path) continue;
            GError* failed = nullptr;
            if (!secret_item_delete_sync(item, cancellable, &failed)) removed = false;
            ErrorPtr(failed).reset();
        }
        g_list_free_full(found, g_object_unref);
        if (!removed) return std::unexpected(CredentialFailure::failed);
        return {};
    }

    static CredentialResult<ObjectPtr<SecretService>> connect(GCancellable* cancellable) {
        GError* raw = nullptr;
        ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw));
        ErrorPtr error(raw);
        if (error || !service) return std::unexpected(CredentialFailure::unavailable);
        return service;
    }

    static CredentialResult<ObjectPtr<SecretCollection>> default_collection(SecretService* service,
                                                                            GCancellable* cancellable) {
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(
            secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw));
        ErrorPtr error(raw);
        if (error || !collection) return std::unexpected(CredentialFailure::failed);
        return collection;
    }

    // The default collection for a write or a delete, which never prompt: a locked one fails.
    static CredentialResult<ObjectPtr<SecretCollection>> unlocked_collection(GCancellable* cancellable) {
        auto service = connect(cancellable);
        if (!service) return std::unexpected(service.error());
        auto collection = default_collection(service->get(), cancellable);
        if (!collection) return std::unexpected(collection.error());
        if (secret_collection_get_locked(collection->get())) return std::unexpected(CredentialFailure::locked);
        return collection;
    }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace fernwick::platform
