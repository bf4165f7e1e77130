// The updater: where the application stands with updates, the check of the update feed, and the
// signed download of an offered release into the update folder.
//
// - `UpdateState` is the one shared record (idle, checking, available, downloading, ready,
//   installing, failed, disabled). It changes only through `set_update_state`, which emits
//   "update-changed" with the compact `UpdateStatus` JSON while it holds the state lock, so the
//   page receives the changes in order.
// - `check_for_update` fetches the feed ({service origin}/updates/stable.json) and turns it into
//   an offer (`make_update_offer`); `download_offered_update` fetches the offered archive, checks
//   its size and minisign signature and stores it with its release record.
// - The update permit lets one check, download or install run at a time; another fails at once
//   with busy.
//
// Linux decisions:
// - The update folder is $XDG_DATA_HOME/dev.fernwick/updates (else ~/.local/share/...);
//   FERNWICK_DATA does not move it. It is created 0700 by the first write into it; files are
//   written through O_CREAT|O_EXCL|O_NOFOLLOW temporaries, fsynced and renamed into place.
// - A release is a signed gzip tar archive of the program's files: platform key "linux-x86_64",
//   address path exactly "/downloads/Fernwick-{version}-linux-x64.tar.gz" on the download
//   origin (scheme, host and port exactly; plain http only for loopback hosts), kept as
//   "installer.tar.gz".
// - The download origin is a setting beside the service origin (FERNWICK_DOWNLOAD_ORIGIN).
// - "Registering the update installer" is parsing the configured minisign public key; when that
//   fails the updater stays disabled for the run.
// - The archive download has no overall time-out (a 300 s limit fails every download on links
//   slower than about 440 KB/s); it fails as offline once fewer than 1,024 bytes arrive per
//   second over 60 s. The feed request keeps its 20 s limit.
//
// Thread-safety: every function may be called from any thread; the record's locks are taken in
// the order permit, state lock; no lock is held across a request or a blocking job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/installation.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick/sync.hpp"
#include "fernwick/updates/minisign.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick {

// FERNWICK_DOWNLOAD_ORIGIN when set and not empty, else the maker's download host; read once.
std::string default_download_origin();

}  // namespace fernwick

namespace fernwick::updates {

inline constexpr std::string_view kUpdaterUserAgent = "Fernwick/0.6.27 updater";
inline constexpr std::string_view kFeedPath = "/updates/stable.json";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kInstallerFile = "installer.tar.gz";
inline constexpr std::string_view kReleaseFile = "release.json";
inline constexpr std::uint64_t kFeedLimit = 65'536;
inline constexpr std::uint64_t kInstallerLimit = 134'217'728;
inline constexpr std::size_t kTextLimit = 4'096;
inline constexpr std::string_view kUpdaterUnavailableLine =
    "fernwick: updater initialization failed; studying remains available";

// The release that the feed offers: its version, notes, date, archive address and signature, and
// the parsed release record they came from.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
    fernwick_core::json::Value record;
    bool operator==(const UpdateOffer&) const = default;
};

// Two offers are the same release when their versions and signatures are equal.
bool same_release(const UpdateOffer& a, const UpdateOffer& b);

// What the page sees of a release.
struct ReleaseView {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::uint64_t> size;
    bool operator==(const ReleaseView&) const = default;
};

// The notes without control characters other than tab and line feed (C0, DEL and C1 removed).
std::string clean_release_notes(std::string_view notes);
ReleaseView release_view_of(const UpdateOffer& offer);

namespace state {
struct Disabled {
    bool operator==(const Disabled&) const = default;
};
struct Idle {
    std::optional<std::int64_t> checked_at;  // ms since 1970
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct Available {
    std::optional<UpdateErrorKind> problem;
    UpdateOffer release;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    std::uint64_t received = 0;
    ReleaseView release;
    std::optional<std::uint64_t> total;
    bool operator==(const Downloading&) const = default;
};
struct Ready {
    std::optional<UpdateErrorKind> problem;
    UpdateOffer release;
    bool operator==(const Ready&) const = default;
};
struct Installing {
    ReleaseView release;
    bool operator==(const Installing&) const = default;
};
struct Failed {
    UpdateErrorKind kind;
    bool operator==(const Failed&) const = default;
};
}  // namespace state

using UpdateState = std::variant<state::Disabled, state::Idle, state::Checking, state::Available,
                                 state::Downloading, state::Ready, state::Installing, state::Failed>;

// The public form of the state: what the page reads and what "update-changed" carries.
struct UpdateStatus {
    std::string_view state;  // "disabled", "idle", ...
    std::optional<std::int64_t> checked_at;
    std::optional<ReleaseView> release;
    std::optional<UpdateErrorKind> problem;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    UpdateErrorKind code = UpdateErrorKind::io;  // "failed" only

    // Compact JSON, "state" first, each state's keys in their fixed order.
    std::string to_json() const;
    bool operator==(const UpdateStatus&) const = default;
};

UpdateStatus update_status_of(const UpdateState& state);

// The archive download counts as stalled, and fails as offline, when fewer than
// `bytes_per_second` arrive on average over one `window`.
struct ByteRateFloor {
    std::uint64_t bytes_per_second = 1'024;
    Duration window = std::chrono::seconds(60);
};

struct UpdaterSettings {
    // The service origin the feed address is built from, and the origin archives must come from.
    std::string service_origin;
    std::string download_origin;
    std::filesystem::path update_folder;
    // The minisign public key: Base64 of its file.
    std::string public_key;
    Duration feed_timeout = std::chrono::seconds(20);
    Duration connect_timeout = std::chrono::seconds(10);
    Duration progress_interval = std::chrono::milliseconds(250);
    ByteRateFloor floor;
    // Tests hand in the double's certificate authority.
    std::string ca_pem;
};

// Hands a checked release's archive to the system and starts it; on success the process ends
// inside. Answers update_install when the release cannot be started (or nothing when it returned
// without ending the process).
using InstallOperation = std::function<std::expected<void, UpdateErrorKind>(const UpdateOffer& offer,
                                                                            std::string_view archive)>;

// The system's install operation for the running program (/proc/self/exe) with `key`.
InstallOperation system_install_operation(MinisignKey key);

// The shared record of the updater.
class UpdateServiceRecord {
public:
    UpdateServiceRecord(AppHandle& app, fernwick_core::files::FileSystem& file_system, UpdaterSettings settings,
                        std::optional<MinisignKey> key, std::unique_ptr<service::HttpClient> client,
                        InstallationView installation);

    AppHandle& app;
    fernwick_core::files::FileSystem& file_system;
    const UpdaterSettings settings;
    const std::string feed_address;
    // None when the key could not be read: the updater is then disabled.
    const std::optional<MinisignKey> key;
    const std::unique_ptr<service::HttpClient> client;
    // Raised by a cancel; the running download stops when it changes.
    Watched<std::uint64_t> download_cancel{0};
    Semaphore permit{1};
    // What install_update hands the archive to; the system's unless a test replaces it before use.
    InstallOperation install;
    WakeSignal download_signal;
    WakeSignal wake_signal;

    std::mutex state_mutex;
    UpdateState state;  // under state_mutex

    std::mutex installation_mutex;
    InstallationView installation;  // under installation_mutex

    std::mutex timing_mutex;
    std::optional<SteadyTime> last_check;  // under timing_mutex
};

// The managed state: the record, or why there is none (io: no local data folder; server: no HTTP
// client).
struct UpdateService {
    std::variant<UpdateErrorKind, std::shared_ptr<UpdateServiceRecord>> service;
};

// Replaces the state and emits "update-changed" with its status, under the state lock.
void set_update_state(UpdateServiceRecord& record, UpdateState state);
UpdateStatus read_update_status(UpdateServiceRecord& record);
InstallationView read_installation_view(UpdateServiceRecord& record);

// The folder's files: read whole up to `limit` (io when unreadable, invalid_response when longer).
std::expected<std::string, UpdateErrorKind> read_file_limited(fernwick_core::files::FileSystem& file_system,
                                                              const std::filesystem::path& path, std::uint64_t limit);
// Removes "release.json", then the archive; a missing file counts as removed.
std::expected<void, UpdateErrorKind> delete_downloaded_files(fernwick_core::files::FileSystem& file_system,
                                                             const std::filesystem::path& folder);
// Creates the folder (0700) and puts the archive, then the record, in place atomically.
std::expected<void, UpdateErrorKind> store_downloaded_update(fernwick_core::files::FileSystem& file_system,
                                                             const std::filesystem::path& folder,
                                                             std::string_view archive, std::string_view record);

// Whether `json_text` is an object that names one of its own members twice (the value readers
// keep only the last, which would hide the repeat).
bool has_repeated_member(std::string_view json_text);

// The offer of a release record's bytes: none when it is not newer than the running version.
std::expected<std::optional<UpdateOffer>, UpdateErrorKind> make_update_offer(const UpdateServiceRecord& record,
                                                                             std::string_view bytes);

// Deletes the downloaded files; on failure sets "failed" with io and answers io.
std::expected<void, UpdateErrorKind> discard_download_or_fail(UpdateServiceRecord& record);

// Whether the scheduler may start a download by itself: "available" with no problem, or with
// offline or server.
bool auto_download_allowed(UpdateServiceRecord& record);

using UpdateDone = std::function<void(std::expected<UpdateStatus, UpdateErrorKind>)>;

// One feed check; `done` runs on the runtime.
void check_for_update(std::shared_ptr<UpdateServiceRecord> record, UpdateDone done);
// One download of the offered archive; `done` runs on the runtime. A change of download_cancel
// ends it with cancelled.
void download_offered_update(std::shared_ptr<UpdateServiceRecord> record, UpdateDone done);

// The updater's client: its user agent, the connect time-out, no overall time-out (the feed sets
// its own; the archive download has the byte-rate floor); fails when the origin is unusable.
std::expected<std::unique_ptr<service::HttpClient>, std::string> build_updater_client(const UpdaterSettings& settings,
                                                                                      Clock& clock);

// Set-up: reads the key ("registering"), chooses the installation view from the receipts in the
// update folder, builds the updater's client, and manages `UpdateService`. Lines go to `report`.
struct UpdaterSetup {
    std::optional<std::filesystem::path> local_data_folder;
    UpdaterSettings settings;  // update_folder is filled in from local_data_folder
    fernwick_core::files::FileSystem* file_system = &fernwick_core::files::linux_file_system();
};
void register_update_service(AppHandle& app, UpdaterSetup setup);

}  // namespace fernwick::updates
