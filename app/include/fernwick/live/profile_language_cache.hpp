// The language-defaults store: `language-defaults.sqlite` beside `live.sqlite`, holding for each
// account the page names one record of where the synchronisation of its language defaults with
// the profile service stands. Only the storage thread opens it, at the first language job, and
// keeps the connection; an opening that fails is tried again by the next language job.
//
// The page reaches it through two methods on the live store's channel, recognised by name before
// any live request is decoded:
// - "profileLanguagesRead" [account]: the account's record, or null when it has none;
// - "profileLanguagesWrite" [account, record]: stores the record and answers null.
// At most 32 accounts are kept: a new account evicts the one written longest ago without waiting
// changes; when every kept account has waiting changes the new one is refused ("storage-full").
// Every other failure answers the one storage error and changes nothing.
//
// Thread-safety: the storage thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/language_records.hpp"
#include "fernwick/live/live_executor.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick::live_store {

inline constexpr char kLanguageDefaultsFileName[] = "language-defaults.sqlite";
inline constexpr std::size_t kLanguageRecordLimit = 32'768;
inline constexpr std::size_t kLanguageAccountLimit = 128;
inline constexpr std::int64_t kLanguageAccountsKept = 32;
inline constexpr FixedCommandError kLanguageStorageFull{
    "storage-full",
    "Language changes are waiting for other accounts. Sync them before adding another account on this device."};

// The synchronisation record of one account.
struct LanguageRecord {
    std::optional<DefaultsReply> confirmed;
    std::optional<Sending> sending;
    std::optional<LanguageDefaults> next;
    std::optional<LanguageDefaults> held;
    bool settled = false;
    bool operator==(const LanguageRecord&) const = default;
    // Whether a change still waits: `sending`, `next` or `held` is set.
    bool pending() const { return sending || next || held; }
};

// A whole text holding one record (white space around it allowed): an object with "confirmed",
// "sending", "next" and "settled" and optionally "held", each once and no other key, or an array
// of the five values in that order.
fernwick_core::json::Result<LanguageRecord> language_record_from_text(std::string_view text);
// {"confirmed":…,"sending":…,"next":…,"held":…,"settled":…}, compact, every null written.
std::string language_record_text(const LanguageRecord& record);
// `confirmed` passes language_defaults_valid; `sending` has valid defaults and a null or canonical
// base; `next` and `held` have valid defaults.
bool profile_language_record_valid(const LanguageRecord& record);

// Whether a job's method belongs to this store.
bool is_language_method(std::string_view method);

// Runs one language job, opening the store in the folder of `live_path` first when `connection`
// holds none.
LiveAnswer run_language_job(std::optional<fernwick_core::sqlite::Connection>& connection,
                            const std::filesystem::path& live_path, std::string_view method,
                            const fernwick_core::json::Value& args);

}  // namespace fernwick::live_store
