/*
 * Finds, downloads, verifies and stores a newer release of the program, and announces each state
 * change as an "update-changed" event. A check fetches the feed, turns its body into an offer and
 * settles the next state. A download starts only from the Available state, collects the archive in
 * memory, verifies its signature and stores it, which leads to Ready. Both kinds of run take the
 * same permit, so one excludes the other, and a started run gives the permit back before it
 * reports its result. The shared state sits in the service record under state_mutex.
 */
#include "fernwick/updates/updates.hpp"

#include <atomic>
#include <cstdlib>
#include <set>
#include <utility>

#include "fernwick/platform/self_install.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/known_folders.hpp"

namespace fernwick {

// The environment is read on the first call only, and the static keeps that answer for the life of
// the process. A variable that is set but empty counts as unset.
std::string default_download_origin() {
    static const std::string origin = [] {
        const char* configured = std::getenv("FERNWICK_DOWNLOAD_ORIGIN");
        return configured != nullptr && *configured != '\0' ? std::string(configured)
                                                             : std::string("https://downloads.fernwick.app");
    }();
    return origin;
}

}  // namespace fernwick

namespace fernwick::updates {

namespace files = fernwick_core::files;
namespace json = fernwick_core::json;
using service::HttpEnd;
using service::HttpHead;

namespace {

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// A clock set before its epoch gives 0 instead of a negative number of milliseconds.
std::int64_t wall_ms(const Clock& clock) {
    const auto since = clock.wall_now().time_since_epoch();
    return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// --- versions -----------------------------------------------------------------------------

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
};

// A semantic version's parts; none unless it is one (numbers above 64 bits included).
std::optional<Version> parse_version(std::string_view text) {
    // The split below relies on this check for the shape of the text and does not test again for
    // missing parts.
    if (!is_semantic_version(text)) {
        return std::nullopt;
    }
    Version version;
    // Build text is cut off first because it may contain a hyphen itself. In "1.2.3+a-b" the build
    // is "a-b" and there is no pre-release; looking for the hyphen first would yield a pre-release
    // "b".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // Only the first hyphen separates, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (const auto minus = text.find('-'); minus != std::string_view::npos) {
        version.pre = std::string(text.substr(minus + 1));
        text = text.substr(0, minus);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (auto* part : parts) {
        const auto dot = text.find('.');
        const auto digits = text.substr(0, dot);
        // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the
        // conversion cannot overflow. Numbers of twenty digits are refused even where they would
        // still fit.
        if (digits.size() > 19) {
            return std::nullopt;
        }
        *part = std::strtoull(std::string(digits).c_str(), nullptr, 10);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

// Orders one dot-separated identifier of a pre-release. Numbers are compared as text, by length
// and then by digits, which avoids any overflow: "9" is shorter than "10" and so ranks lower. This
// is correct only without leading zeros, which semantic versions forbid in numeric identifiers.
int compare_identifiers(std::string_view a, std::string_view b) {
    const auto numeric = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (numeric(a) && numeric(b)) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    // A number ranks below a word, so "1.0.0-1" comes before "1.0.0-alpha".
    if (numeric(a) != numeric(b)) return numeric(a) ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Precedence of pre-release parts: none ranks above any; then identifier by identifier.
int compare_pre(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    }
    while (true) {
        // On the last identifier find gives npos, and substr(0, npos) then takes all that is left.
        const auto da = a.find('.'), db = b.find('.');
        if (const int c = compare_identifiers(a.substr(0, da), b.substr(0, db)); c != 0) return c;
        // All identifiers so far were equal and at least one side has run out, so da == db can
        // only mean that both have. Otherwise the side with fewer identifiers ranks lower: "rc"
        // comes before "rc.1".
        if (da == std::string_view::npos || db == std::string_view::npos) {
            return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
        }
        a = a.substr(da + 1);
        b = b.substr(db + 1);
    }
}

// Order of major, minor, patch, pre-release, then (only with `with_build`) build text.
int compare_versions(const Version& a, const Version& b, bool with_build) {
    // The first differing pair decides. For 1.10.0 against 1.9.9 the majors match, then 10 against
    // 9 gives 1, and the patch numbers are not looked at.
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    if (const int c = compare_pre(a.pre, b.pre); c != 0) return c;
    // Semantic versioning leaves build text out of precedence, so with this flag off "1.2.0+1" and
    // "1.2.0+2" are equal.
    if (!with_build) return 0;
    return a.build.compare(b.build) < 0 ? -1 : (a.build == b.build ? 0 : 1);
}

// --- the archive address ----------------------------------------------------------------

struct OriginParts {
    std::string scheme;
    std::string host;
    std::uint32_t port = 0;
};

// Scheme, host and port of "scheme://host[:port]" followed by `rest` (the path and what follows).
std::optional<OriginParts> split_origin(std::string_view url, std::string_view& rest) {
    OriginParts parts;
    if (url.starts_with("https://")) {
        parts.scheme = "https";
        parts.port = 443;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        parts.scheme = "http";
        parts.port = 80;
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    // User info, a query or a fragment ahead of the first slash would make this text differ from
    // the host a URL parser finds, so such addresses are refused.
    if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto colon = authority.rfind(':');
    // A colon inside the brackets of an IPv6 address does not start a port. In "[::1]" the last
    // colon is followed by "]" and is left alone; in "[::1]:8080" it is not, and the port is 8080.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const auto port = authority.substr(colon + 1);
        // At most five digits, so the value fits the 32-bit port field.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        parts.port = static_cast<std::uint32_t>(std::strtoul(std::string(port).c_str(), nullptr, 10));
        authority = authority.substr(0, colon);
    }
    parts.host = std::string(authority);
    return parts;
}

// A short list of allowed characters, without '%', '?', '#' or '\\', so a path has neither escapes
// nor a query. An empty path passes here and is turned down by the prefix test of the caller.
bool installer_path_chars_ok(std::string_view path) {
    for (const char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Accepts an archive address only if scheme, host and port equal those of the download origin and
// the path is exactly the one built from the version. For 1.4.0 that is
// "/downloads/Fernwick-1.4.0-linux-x64.tar.gz". Hosts are compared byte by byte, so a difference
// in letter case is a mismatch. A path within the origin setting plays no part.
bool installer_address_ok(std::string_view url, std::string_view download_origin, std::string_view version) {
    std::string_view origin_rest;
    std::string_view rest;
    const auto origin = split_origin(download_origin, origin_rest);
    const auto parts = split_origin(url, rest);
    if (!origin || !parts || parts->scheme != origin->scheme || parts->host != origin->host ||
        parts->port != origin->port) {
        return false;
    }
    // Matching the origin is not enough for plain http: the host must be loopback and loopback
    // http must be allowed, even if the origin itself is an http address.
    if (parts->scheme == "http" && !(service::loopback_http_allowed() && service::is_loopback_host(parts->host))) {
        return false;
    }
    return rest.starts_with("/downloads/") && installer_path_chars_ok(rest) &&
           rest == "/downloads/Fernwick-" + std::string(version) + "-linux-x64.tar.gz";
}

// --- the state --------------------------------------------------------------------------

std::optional<UpdateErrorKind> kept_problem(std::optional<UpdateErrorKind> problem) {
    if (!problem) return std::nullopt;
    // Picks the problems that outlive a successful check which found the same release. These four
    // concern the offer or its installation, and auto_download_allowed refuses all of them, so a
    // cancelled download does not restart by itself after the next check. Others, such as offline
    // or server, are dropped because the feed has just answered.
    switch (*problem) {
        case UpdateErrorKind::cancelled:
        case UpdateErrorKind::update_signature:
        case UpdateErrorKind::io:
        case UpdateErrorKind::update_install:
            return problem;
        default:
            return std::nullopt;
    }
}

// Missing notes or size are written as null, so a release has the same three keys each time.
void write_release(json::Writer& writer, const ReleaseView& view) {
    writer.begin_object();
    writer.key("version");
    writer.string(view.version);
    writer.key("notes");
    view.notes ? writer.string(*view.notes) : writer.null();
    writer.key("size");
    view.size ? writer.number(*view.size) : writer.null();
    writer.end_object();
}

// The offer and problem of an "available" or "ready" state, kept while a check runs.
struct KeptOffer {
    // True if the offer came from Ready, where the archive is already stored; false if it came
    // from Available.
    bool ready = false;
    UpdateOffer offer;
    std::optional<UpdateErrorKind> problem;
};

}  // namespace

// Notes, date and address do not count. The same version with another signature is a different
// release, so an archive that was replaced and signed again is not mistaken for the stored one.
bool same_release(const UpdateOffer& a, const UpdateOffer& b) {
    return a.version == b.version && a.signature == b.signature;
}

// Drops control characters but keeps tab and newline, so "a\r\nb" becomes "a\nb". Other bytes pass
// unchanged, including those of longer UTF-8 sequences.
std::string clean_release_notes(std::string_view notes) {
    std::string cleaned;
    cleaned.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto c = static_cast<unsigned char>(notes[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            continue;
        }
        // U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < notes.size() && static_cast<unsigned char>(notes[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(notes[i + 1]) <= 0x9f) {
            // This moves onto the second byte and the loop's own step moves past it, so both bytes
            // of the pair are dropped. Other pairs that begin with C2, such as C2 A9, are kept.
            ++i;
            continue;
        }
        cleaned.push_back(notes[i]);
    }
    return cleaned;
}

// Builds the form of an offer that is shown outside. The offer has no size of its own, so the size
// is taken from the platform entry in the release record whose address equals the offer's.
ReleaseView release_view_of(const UpdateOffer& offer) {
    ReleaseView view{offer.version, std::nullopt, std::nullopt};
    if (offer.notes) {
        view.notes = clean_release_notes(*offer.notes);
    }
    // A record that is not an object is treated like one without platforms: the view goes out with
    // no size.
    const auto platforms = offer.record.is_object() ? offer.record.find("platforms") : offer.record.end();
    if (platforms == offer.record.end() || !platforms->is_object()) {
        return view;
    }
    // The object's members are kept in ascending byte order of their names.
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object()) continue;
        const auto url = entry.find("url");
        if (url == entry.end() || !url->is_string() || url->get_ref<const std::string&>() != offer.url) continue;
        const auto size = entry.find("size");
        if (size != entry.end() && (size->is_number_unsigned() || size->is_number_integer())) {
            // Negative sizes are sorted out before the unsigned read, which would turn -1 into
            // 18446744073709551615.
            const bool negative = size->is_number_integer() && !size->is_number_unsigned() && size->get<std::int64_t>() < 0;
            if (!negative) {
                const auto bytes = size->get<std::uint64_t>();
                // A size of 0 or above the archive limit is treated as unknown rather than as an
                // error.
                if (bytes >= 1 && bytes <= kInstallerLimit) view.size = bytes;
            }
        }
        // The first entry with the offer's address decides, even when its size is missing or
        // unusable.
        break;
    }
    return view;
}

// The keys written depend on the state; "disabled" and "checking" have nothing but "state". The
// states with a release read *release without a test, so whoever fills the status must set it for
// them, as update_status_of does.
std::string UpdateStatus::to_json() const {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("state");
    writer.string(state);
    const auto problem_code = [&] {
        writer.key("problem");
        problem ? writer.string(update_error_code(*problem)) : writer.null();
    };
    if (state == "idle") {
        writer.key("checked_at");
        checked_at ? writer.number(*checked_at) : writer.null();
    } else if (state == "available" || state == "ready") {
        writer.key("release");
        write_release(writer, *release);
        problem_code();
    } else if (state == "downloading") {
        writer.key("release");
        write_release(writer, *release);
        writer.key("received");
        writer.number(received);
        writer.key("total");
        total ? writer.number(*total) : writer.null();
    } else if (state == "installing") {
        writer.key("release");
        write_release(writer, *release);
    } else if (state == "failed") {
        writer.key("code");
        writer.string(update_error_code(code));
    }
    writer.end_object();
    return text;
}

// Turns the internal state into the status that is sent out. A state type without its own branch
// falls into the last one and compiles only if it has a `kind` member, so a new state needs a
// branch here and, if it carries data, one in to_json.
UpdateStatus update_status_of(const UpdateState& state) {
    UpdateStatus status;
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, state::Disabled>) {
                status.state = "disabled";
            } else if constexpr (std::is_same_v<S, state::Idle>) {
                status.state = "idle";
                status.checked_at = s.checked_at;
            } else if constexpr (std::is_same_v<S, state::Checking>) {
                status.state = "checking";
            } else if constexpr (std::is_same_v<S, state::Available>) {
                status.state = "available";
                status.release = release_view_of(s.release);
                // A cancelled download is not shown as a problem. The kind stays in the internal
                // state, where it still holds back automatic downloads.
                if (s.problem != UpdateErrorKind::cancelled) status.problem = s.problem;
            } else if constexpr (std::is_same_v<S, state::Downloading>) {
                status.state = "downloading";
                // Downloading already holds a finished view, so the notes are not cleaned again
                // for each progress event.
                status.release = s.release;
                status.received = s.received;
                status.total = s.total;
            } else if constexpr (std::is_same_v<S, state::Ready>) {
                status.state = "ready";
                status.release = release_view_of(s.release);
                status.problem = s.problem;
            } else if constexpr (std::is_same_v<S, state::Installing>) {
                status.state = "installing";
                status.release = s.release;
            } else {
                status.state = "failed";
                status.code = s.kind;
            }
        },
        state);
    return status;
}

// The parameters named settings and key are moved from early in the list, so later initialisers
// read this->settings and this->key. Members are initialised in order of declaration, so both must
// stay declared ahead of feed_address, install and state. Without a key the service starts out
// Disabled and has no install operation.
UpdateServiceRecord::UpdateServiceRecord(AppHandle& app, files::FileSystem& file_system, UpdaterSettings settings,
                                         std::optional<MinisignKey> key, std::unique_ptr<service::HttpClient> client,
                                         InstallationView installation)
    : app(app),
      file_system(file_system),
      settings(std::move(settings)),
      feed_address(this->settings.service_origin + std::string(kFeedPath)),
      key(std::move(key)),
      client(std::move(client)),
      install(this->key ? system_install_operation(*this->key) : InstallOperation()),
      state(this->key ? UpdateState(state::Idle{}) : UpdateState(state::Disabled{})),
      installation(std::move(installation)) {}

// The returned operation keeps its own copy of the key, so it does not depend on the record that
// holds it.
InstallOperation system_install_operation(MinisignKey key) {
    return [key](const UpdateOffer& offer, std::string_view archive) -> std::expected<void, UpdateErrorKind> {
        std::error_code error;
        // On Linux this link names the executable of the running process, which is the program to
        // be replaced. With the error_code overload a failed read becomes update_install instead
        // of an exception.
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || !platform::install_signed_release(key, offer.signature, offer.version, archive, program,
                                                       kRunningVersion)) {
            return std::unexpected(UpdateErrorKind::update_install);
        }
        return {};
    };
}

// The event is emitted while the lock is held, so events leave in the same order as the state
// changes. Call this without holding state_mutex, and do not read the status from within emit,
// since both would take the same lock again.
void set_update_state(UpdateServiceRecord& record, UpdateState state) {
    std::lock_guard lock(record.state_mutex);
    record.state = std::move(state);
    record.app.emit("update-changed", update_status_of(record.state).to_json());
}

UpdateStatus read_update_status(UpdateServiceRecord& record) {
    std::lock_guard lock(record.state_mutex);
    return update_status_of(record.state);
}

// The installation view has its own mutex, so reading it does not wait for an event being sent
// under state_mutex.
InstallationView read_installation_view(UpdateServiceRecord& record) {
    std::lock_guard lock(record.installation_mutex);
    return record.installation;
}

std::expected<std::string, UpdateErrorKind> read_file_limited(files::FileSystem& file_system,
                                                              const std::filesystem::path& path, std::uint64_t limit) {
    // One byte beyond the limit is requested so that a file of exactly the limit can be told from
    // a longer one. With a limit of 100, a result of 101 bytes means too large.
    auto bytes = file_system.read_file(path, limit + 1);
    if (!bytes) {
        return std::unexpected(UpdateErrorKind::io);
    }
    if (bytes->size() > limit) {
        return std::unexpected(UpdateErrorKind::invalid_response);
    }
    return std::move(*bytes);
}

std::expected<void, UpdateErrorKind> delete_downloaded_files(files::FileSystem& file_system,
                                                             const std::filesystem::path& folder) {
    // The release record goes first. If removing the archive then fails, what remains is an
    // archive without a record, not a record that points at nothing.
    for (const auto name : {kReleaseFile, kInstallerFile}) {
        // A file that is already absent counts as removed, so this can be repeated and works when
        // nothing was ever downloaded.
        if (auto removed = file_system.remove_file(folder / name); !removed && !removed.error().is_not_found()) {
            return std::unexpected(UpdateErrorKind::io);
        }
    }
    return {};
}

std::expected<void, UpdateErrorKind> store_downloaded_update(files::FileSystem& file_system,
                                                             const std::filesystem::path& folder,
                                                             std::string_view archive, std::string_view record) {
    if (auto made = ensure_update_folder(file_system, folder); !made) {
        return made;
    }
    // The archive is written before its record, so on a first download a record in the folder
    // means the archive was written in full. If the record cannot be written, the archive stays
    // behind and the caller gets io.
    for (const auto& [name, bytes] : {std::pair{kInstallerFile, archive}, std::pair{kReleaseFile, record}}) {
        if (!files::write_file_atomically(file_system, folder / name, bytes)) {
            return std::unexpected(UpdateErrorKind::io);
        }
    }
    return {};
}

// A parsed object no longer shows that a name occurred twice, so the raw text is scanned. With
// {"version":"1.0.0","version":"2.0.0"} the second name fails to enter the set and the answer is
// true. Only the outermost object is examined, since nested values are skipped whole. Text that is
// malformed or not an object gives false, so the caller has to check those separately.
bool has_repeated_member(std::string_view json_text) {
    json::Reader reader(json_text);
    if (reader.peek() != '{' || !reader.enter_container()) {
        return false;
    }
    std::set<std::string, std::less<>> names;
    bool first = true;
    while (true) {
        auto key = reader.next_key(first);
        // Both a read error and the end of the object finish the scan with no repeat found.
        if (!key || !*key) return false;
        if (!names.emplace(**key).second) return true;
        if (!reader.expect_colon() || !reader.skip_value()) return false;
    }
}

// Has three outcomes: an offer, no value when the feed's version is not newer than the running
// one, or an error when the document breaks a rule. The order of the tests matters, because an old
// release is answered with "no update" before its platform entry is examined.
std::expected<std::optional<UpdateOffer>, UpdateErrorKind> make_update_offer(const UpdateServiceRecord& record,
                                                                             std::string_view bytes) {
    auto parsed = json::parse_value(bytes);
    if (!parsed || has_repeated_member(bytes)) {
        return std::unexpected(UpdateErrorKind::invalid_response);
    }
    if (!record.key) {
        return std::unexpected(UpdateErrorKind::update_disabled);
    }
    const json::Value& document = *parsed;
    const auto invalid = std::unexpected(UpdateErrorKind::invalid_response);
    // The release format: version, optional notes and date, and the platform entries.
    if (!document.is_object()) return invalid;
    const auto version = document.find("version");
    const auto notes = document.find("notes");
    const auto date = document.find("pub_date");
    const auto platforms = document.find("platforms");
    if (version == document.end() || !version->is_string() || platforms == document.end() || !platforms->is_object()) {
        return invalid;
    }
    // An explicit null is accepted for notes and date and means the same as leaving them out.
    if ((notes != document.end() && !notes->is_string() && !notes->is_null()) ||
        (date != document.end() && !date->is_string() && !date->is_null())) {
        return invalid;
    }
    const std::string& version_text = version->get_ref<const std::string&>();
    const auto parsed_version = parse_version(version_text);
    // kRunningVersion has to be a semantic version, since the comparison below reads *running
    // without testing it.
    const auto running = parse_version(kRunningVersion);
    if (!parsed_version) return invalid;
    // Build text is ignored, so with 1.4.0 running, a feed version of 1.4.0+7 compares as 0 and is
    // no update.
    if (compare_versions(*parsed_version, *running, false) <= 0) {
        return std::nullopt;
    }
    const auto entry = platforms->find(kPlatformKey);
    if (entry == platforms->end() || !entry->is_object()) return invalid;
    const auto url = entry->find("url");
    const auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
        return invalid;
    }
    UpdateOffer offer;
    offer.version = version_text;
    if (notes != document.end() && notes->is_string()) offer.notes = notes->get<std::string>();
    if (date != document.end() && date->is_string()) offer.date = date->get<std::string>();
    offer.url = url->get<std::string>();
    offer.signature = signature->get<std::string>();
    // The whole document is kept: release_view_of finds the size in it, and it is later stored
    // next to the archive as the release record.
    offer.record = document;
    const bool plain_version = parsed_version->pre.empty() && parsed_version->build.empty();
    // Pre-release and build versions are never offered. With 1.9.0 running, 2.0.0-rc.1 passes the
    // comparison above but is refused here as an invalid response.
    if (!installer_address_ok(offer.url, record.settings.download_origin, offer.version) || !plain_version ||
        (offer.notes && offer.notes->size() > kTextLimit) || offer.signature.size() > kTextLimit) {
        return invalid;
    }
    return offer;
}

// On failure the Failed state is already set, so a caller only has to end its run and must not set
// another state.
std::expected<void, UpdateErrorKind> discard_download_or_fail(UpdateServiceRecord& record) {
    if (auto removed = delete_downloaded_files(record.file_system, record.settings.update_folder); !removed) {
        set_update_state(record, state::Failed{removed.error()});
        return removed;
    }
    return {};
}

// Offline and server problems may pass by themselves, so they do not stop an automatic download.
// After any other problem, such as a cancel or a bad signature, the offer waits for an explicit
// request.
bool auto_download_allowed(UpdateServiceRecord& record) {
    std::lock_guard lock(record.state_mutex);
    const auto* available = std::get_if<state::Available>(&record.state);
    return available && (!available->problem || available->problem == UpdateErrorKind::offline ||
                         available->problem == UpdateErrorKind::server);
}

// --- the feed check -----------------------------------------------------------------------

namespace {

// The feed's body, none for 204, or why there is no usable answer.
using FeedAnswer = std::expected<std::optional<std::string>, UpdateErrorKind>;

// Collects the feed's body up to a limit. A refusal is stored by decide, whose false return tells
// the client to stop, and on_end prefers the stored answer to the way the transfer ended. on_end
// moves the callback out, so it can deliver only one answer.
class FeedReader final : public service::HttpReceiver {
public:
    FeedReader(Runtime& runtime, std::function<void(FeedAnswer)> done) : runtime_(runtime), done_(std::move(done)) {}

    bool on_head(const HttpHead& head) override {
        // Status 204 means there is no release. It must be tested before is_success, which would
        // accept it and leave an empty body to be reported as invalid.
        if (head.status == 204) return decide(std::optional<std::string>());
        if (!is_success(head.status)) return decide(std::unexpected(UpdateErrorKind::server));
        if (const auto length = head.content_length(); length && *length > kFeedLimit) {
            return decide(std::unexpected(UpdateErrorKind::invalid_response));
        }
        return true;
    }
    bool on_body(std::string_view piece) override {
        // A length may be absent from the head, so the limit is applied again to the bytes that
        // arrive, and before they are appended.
        if (body_.size() + piece.size() > kFeedLimit) return decide(std::unexpected(UpdateErrorKind::invalid_response));
        body_.append(piece);
        return true;
    }
    void on_end(HttpEnd end) override {
        // Offline stands when the transfer broke off without an earlier decision.
        FeedAnswer answer = std::unexpected(UpdateErrorKind::offline);
        if (decided_) {
            answer = std::move(*decided_);
        } else if (end == HttpEnd::complete) {
            answer = body_.empty() ? FeedAnswer(std::unexpected(UpdateErrorKind::invalid_response))
                                   : FeedAnswer(std::move(body_));
        }
        // The callback runs as a task of its own, not inside the client's call to on_end.
        runtime_.spawn([done = std::move(done_), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    }

private:
    bool decide(FeedAnswer answer) {
        decided_ = std::move(answer);
        return false;
    }

    Runtime& runtime_;
    std::function<void(FeedAnswer)> done_;
    std::string body_;
    std::optional<FeedAnswer> decided_;
};

struct CheckRun {
    std::shared_ptr<UpdateServiceRecord> record;
    Semaphore::Permit permit;
    std::optional<KeptOffer> kept;
    UpdateDone done;
    std::mutex mutex;
    service::HttpRequestHandle handle;  // under mutex
    // Set when the answer arrives, which may happen before send has returned; the handle is then
    // no longer stored.
    bool ended = false;                 // under mutex

    CheckRun(std::shared_ptr<UpdateServiceRecord> record, Semaphore::Permit permit, std::optional<KeptOffer> kept,
             UpdateDone done)
        : record(std::move(record)), permit(std::move(permit)), kept(std::move(kept)), done(std::move(done)) {}
};

// The order matters here. Whoever reacts to the signal or to `done` may start a download at once
// and would be told busy if the permit were still held. The state is examined before the release,
// because afterwards another run could change it.
void end_check(const std::shared_ptr<CheckRun>& run, std::expected<UpdateStatus, UpdateErrorKind> result) {
    auto& record = *run->record;
    const bool signal = result.has_value() && auto_download_allowed(record);
    {
        // The permit is released at the closing brace of this block, ahead of the signal and the
        // callback.
        Semaphore::Permit released = std::move(run->permit);
    }
    if (signal) record.download_signal.signal();
    run->done(std::move(result));
}

// Chooses the state after a check. A failed check does not lose an earlier offer, an answer
// without a release clears the stored files, and a release is compared with the kept one before it
// replaces it.
void settle_check(const std::shared_ptr<CheckRun>& run, std::expected<std::optional<UpdateOffer>, UpdateErrorKind> outcome) {
    auto& record = *run->record;
    const auto& kept = run->kept;
    if (!outcome) {
        const UpdateErrorKind kind = outcome.error();
        if (!kept) {
            set_update_state(record, state::Failed{kind});
        } else if (kept->ready) {
            set_update_state(record, state::Ready{kind, kept->offer});
        } else {
            // An older problem wins over the new one. If the kept problem is cancelled and this
            // check ends offline, replacing it would let auto_download_allowed start the cancelled
            // download again.
            set_update_state(record, state::Available{kept->problem ? kept->problem : kind, kept->offer});
        }
        return end_check(run, std::unexpected(kind));
    }
    if (!*outcome) {
        // Nothing newer is on offer, so files from an earlier download are removed. If that fails,
        // the state is already Failed and only the result is reported.
        if (!discard_download_or_fail(record)) return end_check(run, std::unexpected(UpdateErrorKind::io));
        set_update_state(record, state::Idle{wall_ms(record.app.runtime().clock())});
        return end_check(run, read_update_status(record));
    }
    UpdateOffer& offer = **outcome;
    if (kept) {
        const auto kept_version = parse_version(kept->offer.version);
        const auto new_version = parse_version(offer.version);
        // The feed has gone back to a lower version: with 1.5.0 kept and 1.4.1 offered the
        // comparison gives 1, and the stored files of 1.5.0 are deleted. For a higher version they
        // are left, and the next download writes over them.
        if (kept_version && new_version && compare_versions(*kept_version, *new_version, true) > 0 &&
            !discard_download_or_fail(record)) {
            return end_check(run, std::unexpected(UpdateErrorKind::io));
        }
    }
    // The kept offer stays in place, so a stored archive remains Ready and need not be fetched
    // again.
    if (kept && same_release(kept->offer, offer)) {
        const auto problem = kept_problem(kept->problem);
        kept->ready ? set_update_state(record, state::Ready{problem, kept->offer})
                    : set_update_state(record, state::Available{problem, kept->offer});
    } else {
        // A different release starts without a problem and must be downloaded, even if the earlier
        // one was Ready.
        set_update_state(record, state::Available{std::nullopt, std::move(offer)});
    }
    end_check(run, read_update_status(record));
}

}  // namespace

void check_for_update(std::shared_ptr<UpdateServiceRecord> record, UpdateDone done) {
    auto& runtime = record->app.runtime();
    auto permit = record->permit.try_acquire();
    // This moves `done` away, so it can be used once, and each use returns at once. Answering
    // through a task keeps `done` from running inside this call, which matters below where
    // state_mutex is held.
    const auto answer = [&](UpdateErrorKind kind) {
        runtime.spawn([done = std::move(done), kind] { done(std::unexpected(kind)); });
    };
    if (!permit) {
        return answer(UpdateErrorKind::busy);
    }
    std::optional<KeptOffer> kept;
    {
        std::lock_guard lock(record->state_mutex);
        if (std::holds_alternative<state::Disabled>(record->state)) {
            // On this early return the local permit goes out of scope and is given back.
            return answer(UpdateErrorKind::update_disabled);
        }
        if (const auto* available = std::get_if<state::Available>(&record->state)) {
            kept = KeptOffer{false, available->release, available->problem};
        } else if (const auto* ready = std::get_if<state::Ready>(&record->state)) {
            kept = KeptOffer{true, ready->release, ready->problem};
        }
    }
    {
        std::lock_guard lock(record->timing_mutex);
        // Noted before the request is sent, so a check that fails counts as a check too.
        record->last_check = runtime.clock().now();
    }
    // With an offer at hand the state is left as it is, so the offer stays visible during the
    // check.
    if (!kept) {
        set_update_state(*record, state::Checking{});
    }
    auto run = std::make_shared<CheckRun>(record, std::move(*permit), std::move(kept), std::move(done));
    service::HttpRequest request;
    request.url = record->feed_address;
    request.headers.push_back({"cache-control", "no-cache", false});
    request.timeout = record->settings.feed_timeout;
    auto reader = std::make_shared<FeedReader>(runtime, [run](FeedAnswer answer) {
        {
            std::lock_guard lock(run->mutex);
            run->ended = true;
            run->handle = {};
        }
        if (!answer) return settle_check(run, std::unexpected(answer.error()));
        // An answer without a body becomes an empty offer, which settle_check treats like a feed
        // version that is not newer.
        if (!*answer) return settle_check(run, std::optional<UpdateOffer>());
        settle_check(run, make_update_offer(*run->record, **answer));
    });
    auto handle = record->client->send(std::move(request), std::move(reader));
    std::lock_guard lock(run->mutex);
    // The answer may have come before this point. Storing the handle then would keep it for a
    // request that is over, after the callback has already cleared the field.
    if (!run->ended) run->handle = std::move(handle);
}

// --- the download ---------------------------------------------------------------------------

namespace {

// One download from request to outcome. The end of the transfer, a cancel and the speed watch can
// all try to end it; claim lets exactly one win, and the winner calls finish once.
struct DownloadRun : std::enable_shared_from_this<DownloadRun> {
    std::shared_ptr<UpdateServiceRecord> record;
    Semaphore::Permit permit;
    UpdateOffer offer;
    ReleaseView view;
    UpdateDone done;

    std::mutex mutex;
    bool settled = false;                // under mutex: the outcome is decided
    service::HttpRequestHandle handle;   // under mutex
    WaitHandle cancel_wait;              // under mutex
    std::optional<Clock::TimerId> floor_timer;  // under mutex
    std::optional<std::uint64_t> declared;      // under mutex
    std::string bytes;                          // under mutex until settled
    SteadyTime last_progress{};                 // under mutex
    std::uint64_t window_start = 0;             // under mutex: bytes received when the window began

    // The view is built from this->offer because the parameter has been moved from by then, so
    // `offer` must stay declared before `view`.
    DownloadRun(std::shared_ptr<UpdateServiceRecord> record, Semaphore::Permit permit, UpdateOffer offer,
                UpdateDone done)
        : record(std::move(record)),
          permit(std::move(permit)),
          offer(std::move(offer)),
          view(release_view_of(this->offer)),
          done(std::move(done)) {}

    // Claims the outcome; false when another side decided first. Stops the request and the waits.
    bool claim() {
        // These two are declared before the lock so that they are destroyed after it is released.
        // Dropping a request or a wait may run code that needs this mutex.
        service::HttpRequestHandle dropped;
        WaitHandle cancelled;
        std::lock_guard lock(mutex);
        if (settled) return false;
        settled = true;
        dropped = std::move(handle);
        cancelled = std::move(cancel_wait);
        if (floor_timer) record->app.runtime().clock().cancel(*floor_timer);
        floor_timer.reset();
        return true;
    }

    // Ends the run with `result` (the outcome already claimed).
    void finish(std::expected<void, UpdateErrorKind> result) {
        auto& target = *record;
        std::expected<UpdateStatus, UpdateErrorKind> answer = std::unexpected(UpdateErrorKind::io);
        if (result) {
            // State and answer are both settled while the permit is held, so no check or download
            // can slip in between them.
            set_update_state(target, state::Ready{std::nullopt, offer});
            answer = read_update_status(target);
        } else {
            // A failed download goes back to Available with its problem, so the offer is kept and
            // can be tried again.
            set_update_state(target, state::Available{result.error(), offer});
            answer = std::unexpected(result.error());
        }
        {
            Semaphore::Permit released = std::move(permit);
        }
        done(std::move(answer));
    }

    void fail(UpdateErrorKind kind) {
        if (claim()) finish(std::unexpected(kind));
    }

    // Every window, the bytes that arrived in it must reach the floor.
    void watch_floor() {
        auto& clock = record->app.runtime().clock();
        const auto floor = record->settings.floor;
        std::lock_guard lock(mutex);
        if (settled) return;
        // The timer holds only a weak pointer, so a pending window does not keep a finished run
        // alive.
        floor_timer = clock.call_after(floor.window, [weak = weak_from_this(), floor] {
            const auto run = weak.lock();
            if (!run) return;
            bool slow = false;
            {
                std::lock_guard lock(run->mutex);
                if (run->settled) return;
                // This timer has fired, so its id is cleared and claim will not try to cancel it.
                run->floor_timer.reset();
                const auto window_ms = std::chrono::duration_cast<std::chrono::milliseconds>(floor.window).count();
                // Multiplying before dividing keeps windows shorter than a second exact: 1000
                // bytes per second over 500 ms need 500 bytes.
                const std::uint64_t needed = floor.bytes_per_second * static_cast<std::uint64_t>(window_ms) / 1000;
                // Bytes are only added until the run is settled, so the difference cannot fall
                // below zero.
                slow = run->bytes.size() - run->window_start < needed;
                run->window_start = run->bytes.size();
            }
            if (slow) {
                // Both fail and watch_floor take the mutex themselves, so they are called after
                // the block above has released it.
                run->record->app.runtime().spawn([run] { run->fail(UpdateErrorKind::offline); });
            } else {
                run->watch_floor();
            }
        });
    }
};

// Puts the archive into the run's buffer. A refusal is only noted here; on_end turns it into the
// outcome.
class ArchiveReader final : public service::HttpReceiver {
public:
    explicit ArchiveReader(std::shared_ptr<DownloadRun> run) : run_(std::move(run)) {}

    bool on_head(const HttpHead& head) override {
        if (!is_success(head.status)) return refuse(UpdateErrorKind::server);
        const auto length = head.content_length();
        if (length && *length > kInstallerLimit) return refuse(UpdateErrorKind::invalid_response);
        std::lock_guard lock(run_->mutex);
        run_->declared = length;
        return true;
    }

    bool on_body(std::string_view piece) override {
        auto& record = *run_->record;
        std::lock_guard lock(run_->mutex);
        // The lock is held until after the progress event is set. As finish publishes only after
        // claim has taken this same lock, a late Downloading cannot overwrite the final state.
        if (run_->settled) return false;
        if (run_->bytes.size() + piece.size() > kInstallerLimit) {
            refused_ = UpdateErrorKind::invalid_response;
            return false;
        }
        run_->bytes.append(piece);
        const auto now = record.app.runtime().clock().now();
        const std::uint64_t received = run_->bytes.size();
        // At most one event per interval is sent, plus one when the declared length is reached, so
        // the last piece is shown even if it comes early. Without a declared length only the
        // interval counts.
        if (now - run_->last_progress >= record.settings.progress_interval || run_->declared == received) {
            set_update_state(record, state::Downloading{received, run_->view, run_->declared});
            run_->last_progress = now;
        }
        return true;
    }

    void on_end(HttpEnd end) override {
        const auto run = run_;
        const auto refused = refused_;
        run->record->app.runtime().spawn([run, refused, end] {
            if (refused) return run->fail(*refused);
            if (end != HttpEnd::complete) return run->fail(UpdateErrorKind::offline);
            // A cancel or the speed watch may have decided already; the bytes are then left
            // unused.
            if (!run->claim()) return;
            // Settled: the bytes are this task's alone from here on.
            std::string bytes = std::move(run->bytes);
            if (bytes.empty()) return run->finish(std::unexpected(UpdateErrorKind::invalid_response));
            // A cheap test before the signature is computed. If the release record states a size
            // and the archive differs, it is reported as a signature problem. With no stated size
            // this test is skipped.
            if (run->view.size && *run->view.size != bytes.size()) {
                return run->finish(std::unexpected(UpdateErrorKind::update_signature));
            }
            const std::string record_text = json::to_text(run->offer.record);
            auto& target = *run->record;
            // Verifying and writing a large archive would hold up the runtime, so they run as a
            // blocking job. `target` stays valid meanwhile because the completion callback holds
            // the run, and the run holds the record.
            run_blocking(
                target.app.runtime(),
                [&target, bytes = std::move(bytes), record_text, signature = run->offer.signature]()
                    -> std::expected<void, UpdateErrorKind> {
                    // Verification comes before storing, so an archive that fails it is not
                    // written to disk. The key is present because make_update_offer makes no offer
                    // without one.
                    if (!verify_minisign(*target.key, signature, bytes)) {
                        return std::unexpected(UpdateErrorKind::update_signature);
                    }
                    return store_downloaded_update(target.file_system, target.settings.update_folder, bytes,
                                                   record_text);
                },
                [run](std::expected<std::expected<void, UpdateErrorKind>, JobFailure> stored) {
                    // A job that failed to run at all is reported as io.
                    run->finish(stored ? *stored : std::unexpected(UpdateErrorKind::io));
                });
        });
    }

private:
    bool refuse(UpdateErrorKind kind) {
        refused_ = kind;
        return false;
    }

    std::shared_ptr<DownloadRun> run_;
    std::optional<UpdateErrorKind> refused_;
};

}  // namespace

// Requires the Available state that a check leaves behind. In Ready or Idle, for instance, the
// answer is busy, the same as when another run holds the permit.
void download_offered_update(std::shared_ptr<UpdateServiceRecord> record, UpdateDone done) {
    auto& runtime = record->app.runtime();
    const auto answer = [&](UpdateErrorKind kind) {
        runtime.spawn([done = std::move(done), kind] { done(std::unexpected(kind)); });
    };
    auto permit = record->permit.try_acquire();
    if (!permit) {
        return answer(UpdateErrorKind::busy);
    }
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(record->state_mutex);
        if (std::holds_alternative<state::Disabled>(record->state)) {
            return answer(UpdateErrorKind::update_disabled);
        }
        const auto* available = std::get_if<state::Available>(&record->state);
        if (!available) {
            return answer(UpdateErrorKind::busy);
        }
        offer = available->release;
    }
    auto cancel = record->download_cancel.subscribe();
    cancel.read();
    auto run = std::make_shared<DownloadRun>(record, std::move(*permit), std::move(*offer), std::move(done));
    // Set before the request is sent, so progress from on_body follows it and cannot be
    // overwritten by this zero.
    set_update_state(*record, state::Downloading{0, run->view, std::nullopt});
    {
        std::lock_guard lock(run->mutex);
        // Starting from now makes the first progress event wait a full interval.
        run->last_progress = runtime.clock().now();
        run->cancel_wait = cancel.changed(runtime, [run](bool) { run->fail(UpdateErrorKind::cancelled); });
    }
    // The watch starts before the request, so time spent connecting counts as well and a server
    // that never answers ends the run as offline.
    run->watch_floor();
    service::HttpRequest request;
    request.url = run->offer.url;
    auto handle = record->client->send(std::move(request), std::make_shared<ArchiveReader>(run));
    std::lock_guard lock(run->mutex);
    // If the run was settled while send was working, claim has already cleared the handle, so the
    // new one is dropped instead of stored.
    if (!run->settled) run->handle = std::move(handle);
}

// --- set-up -----------------------------------------------------------------------------------

std::expected<std::unique_ptr<service::HttpClient>, std::string> build_updater_client(const UpdaterSettings& settings,
                                                                                      Clock& clock) {
    service::HttpClient::Options options;
    options.user_agent = std::string(kUpdaterUserAgent);
    // There is no overall time limit, as a large archive may take long on a slow line. The feed
    // request sets its own timeout, and a stalled download is ended by the speed watch.
    options.timeout = std::nullopt;
    options.transport.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.connect_timeout);
    options.transport.ca_pem = settings.ca_pem;
    return service::HttpClient::build(settings.service_origin, clock, std::move(options));
}

// Each path ends by registering an UpdateService, holding either the record or the error that
// explains why there is none. A key that does not parse is reported but is not such an error: the
// record is still made and starts out Disabled.
void register_update_service(AppHandle& app, UpdaterSetup setup) {
    auto key = parse_minisign_key(setup.settings.public_key);
    if (!key) {
        app.report(kUpdaterUnavailableLine);
    }
    if (!setup.local_data_folder) {
        app.states().manage(std::make_shared<UpdateService>(UpdateService{UpdateErrorKind::io}));
        return;
    }
    // This replaces any folder already in the settings. It has to be set before the receipts are
    // settled and before the settings are moved into the record.
    setup.settings.update_folder = *setup.local_data_folder / "dev.fernwick" / "updates";
    auto installation = settle_installation_receipts(*setup.file_system, setup.settings.update_folder,
                                                     [&app](std::string_view line) { app.report(line); });
    auto client = build_updater_client(setup.settings, app.runtime().clock());
    if (!client) {
        app.states().manage(std::make_shared<UpdateService>(UpdateService{UpdateErrorKind::server}));
        return;
    }
    std::optional<MinisignKey> usable_key;
    if (key) usable_key = *key;
    // The settings are moved from here, so the client and the installation view have to be made
    // beforehand.
    auto record = std::make_shared<UpdateServiceRecord>(app, *setup.file_system, std::move(setup.settings),
                                                        std::move(usable_key), std::move(*client),
                                                        std::move(installation));
    app.states().manage(std::make_shared<UpdateService>(UpdateService{std::move(record)}));
}

}  // namespace fernwick::updates
