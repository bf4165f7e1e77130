#include "fernwick/platform/credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

#include "fernwick/app_handle.hpp"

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

// The attribute that orders this program's items of one entry: when the item was written, in
// nanoseconds since 1970, as decimal text. Lookups leave it out, so every client (an earlier
// version of this program too) still finds the entry by the other three.
constexpr char kWrittenAttribute[] = "written";

const SecretSchema* credential_schema() {
    // Matched without the schema's name, so that other clients find the entry by its attributes.
    static const SecretSchema schema = {
        "dev.fernwick.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kWrittenAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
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
struct ItemListFree {
    void operator()(GList* p) const { g_list_free_full(p, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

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

// When an item was written: its `written` attribute, or for an item without one (stored by another
// client, or by an earlier version of this program) the store's own modification time, which
// counts whole seconds.
std::uint64_t written_at(SecretItem* item) {
    HashPtr attributes(secret_item_get_attributes(item));
    const auto* text = static_cast<const char*>(g_hash_table_lookup(attributes.get(), kWrittenAttribute));
    if (text != nullptr) {
        const std::string_view digits(text);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) return value;
    }
    return secret_item_get_modified(item) * 1'000'000'000;
}

std::uint64_t nanoseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count(), 0));
}

// Every item under the entry's attributes, in every collection, locked ones included; or the
// store's message.
std::expected<ItemList, std::string> find_items(SecretService* service, GHashTable* attributes,
                                                GCancellable* cancellable) {
    GError* raw = nullptr;
    ItemList found(secret_service_search_sync(service, credential_schema(), attributes, SECRET_SEARCH_ALL,
                                              cancellable, &raw));
    ErrorPtr error(raw);
    if (error) return std::unexpected(std::string(error->message));
    return found;
}

// The item written last, or null when there is none.
SecretItem* newest_item(GList* items) {
    SecretItem* newest = nullptr;
    std::uint64_t newest_at = 0;
    for (GList* entry = items; entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        const std::uint64_t at = written_at(item);
        if (newest == nullptr || at > newest_at) {
            newest = item;
            newest_at = at;
        }
    }
    return newest;
}

// Asks the store to unlock `objects` (items or collections), which may ask the learner; true when
// every one of them is unlocked.
bool unlock_objects(SecretService* service, GList* objects) {
    GError* raw = nullptr;
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &raw);
    ErrorPtr error(raw);
    return !error && unlocked >= 0 && static_cast<guint>(unlocked) == g_list_length(objects);
}

// One line on standard error, as the program reports failures in the background: the store has
// no application handle, and it may outlive one.
void report(std::string_view line) {
    std::string text = clean_report_line(line);
    text.push_back('\n');
    std::fputs(text.c_str(), stderr);
}

class SecretServiceStore final : public CredentialStore {
public:
    CredentialResult<void> open() override {
        auto service = connect(nullptr);
        if (!service) return std::unexpected(service.error());
        return {};
    }

    // The default collection, which writes go to, and every locked item of the entry, in whatever
    // collection: a removal takes them all, and a write the older ones.
    CredentialResult<void> unlock(const CredentialTarget& target) override {
        auto service = connect(nullptr);
        if (!service) return std::unexpected(service.error());
        auto collection = default_collection(service->get(), nullptr);
        if (!collection) return std::unexpected(collection.error());
        auto attributes = attributes_of(target);
        auto items = find_items(service->get(), attributes.get(), nullptr);
        if (!items) return std::unexpected(CredentialFailure::failed);
        GList* locked = nullptr;
        for (GList* entry = items->get(); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (secret_item_get_locked(item)) locked = g_list_prepend(locked, item);
        }
        if (secret_collection_get_locked(collection->get())) locked = g_list_prepend(locked, collection->get());
        const bool unlocked = locked == nullptr || unlock_objects(service->get(), locked);
        g_list_free(locked);
        if (!unlocked) return std::unexpected(CredentialFailure::locked);
        return {};
    }

    // The item written last: an older one that a write could not remove (in a collection that was
    // locked then) may be found beside it. A locked item is unlocked first, which may ask the
    // learner, as a lookup of a locked item always did.
    CredentialResult<std::optional<std::string>> read(const CredentialTarget& target) override {
        auto service = connect(nullptr);
        if (!service) return std::unexpected(service.error());
        auto attributes = attributes_of(target);
        auto items = find_items(service->get(), attributes.get(), nullptr);
        if (!items) return std::unexpected(CredentialFailure::failed);
        SecretItem* item = newest_item(items->get());
        if (item == nullptr) return std::optional<std::string>();
        if (secret_item_get_locked(item)) {
            GList objects{item, nullptr, nullptr};
            if (!unlock_objects(service->get(), &objects)) return std::unexpected(CredentialFailure::locked);
        }
        GError* raw = nullptr;
        const bool loaded = secret_item_load_secret_sync(item, nullptr, &raw) != FALSE;
        ErrorPtr error(raw);
        if (error || !loaded) return std::unexpected(CredentialFailure::failed);
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return std::unexpected(CredentialFailure::failed);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    CredentialResult<void> write(const CredentialTarget& target, std::string_view text) override {
        Deadline deadline;
        auto collection = unlocked_collection(deadline.get());
        if (!collection) return std::unexpected(collection.error());
        SecretService* service = secret_collection_get_service(collection->get());
        auto attributes = attributes_of(target);
        auto earlier = find_items(service, attributes.get(), deadline.get());
        if (!earlier) return std::unexpected(CredentialFailure::failed);
        // Later than every item found, whatever the clock did meanwhile.
        std::uint64_t written = nanoseconds_now();
        if (SecretItem* newest = newest_item(earlier->get())) written = std::max(written, written_at(newest) + 1);
        const std::string written_text = std::to_string(written);
        g_hash_table_insert(attributes.get(), const_cast<char*>(kWrittenAttribute),
                            const_cast<char*>(written_text.c_str()));

        ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
        GError* raw = nullptr;
        ObjectPtr<SecretItem> item(secret_item_create_sync(collection->get(), credential_schema(), attributes.get(),
                                                           target.target.c_str(), value.get(),
                                                           SECRET_ITEM_CREATE_NONE, deadline.get(), &raw));
        ErrorPtr error(raw);
        if (error || !item) return std::unexpected(CredentialFailure::failed);
        g_hash_table_remove(attributes.get(), kWrittenAttribute);
        remove_others(service, target, attributes.get(), item.get(), deadline.get());
        return {};
    }

    // Every item of the entry goes, in every collection: one left behind would be read back as the
    // session once its collection is unlocked. An item still locked (its unlock was refused) fails
    // the removal before any item goes. The newest goes last, so that a removal failing half-way
    // still leaves the value that reads take.
    CredentialResult<void> remove(const CredentialTarget& target) override {
        Deadline deadline;
        auto service = connect(deadline.get());
        if (!service) return std::unexpected(service.error());
        auto attributes = attributes_of(target);
        auto items = find_items(service->get(), attributes.get(), deadline.get());
        if (!items) return std::unexpected(CredentialFailure::failed);
        std::vector<SecretItem*> oldest_first;
        for (GList* entry = items->get(); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (secret_item_get_locked(item)) return std::unexpected(CredentialFailure::locked);
            oldest_first.push_back(item);
        }
        std::ranges::stable_sort(oldest_first, {}, written_at);
        for (SecretItem* item : oldest_first) {
            GError* raw = nullptr;
            const bool removed = secret_item_delete_sync(item, deadline.get(), &raw) != FALSE;
            ErrorPtr error(raw);
            if (!removed) return std::unexpected(CredentialFailure::failed);
        }
        return {};
    }

private:
    // A write stores a new item beside the entry's older ones (its own, other clients', in any
    // collection), and every older item goes once the new one is stored. One that cannot go (in a
    // collection that is locked, say) is reported and left: the new item is stored, and reads take
    // it, as the one written last.
    static void remove_others(SecretService* service, const CredentialTarget& target, GHashTable* attributes,
                              SecretItem* kept, GCancellable* cancellable) {
        auto found = find_items(service, attributes, cancellable);
        if (!found) {
            report(fmt::format("fernwick: older copies of credential {} could not be looked up: {}", target.target,
                               found.error()));
            return;
        }
        const std::string_view kept_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(kept));
        for (GList* entry = found->get(); entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)) == kept_path) continue;
            GError* raw = nullptr;
            const bool removed = secret_item_delete_sync(item, cancellable, &raw) != FALSE;
            ErrorPtr error(raw);
            if (removed) continue;
            report(fmt::format("fernwick: an older copy of credential {} could not be removed: {}", target.target,
                               error ? error->message : "no reason given"));
        }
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

    // The default collection for a write, which never prompts: a locked one fails.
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
