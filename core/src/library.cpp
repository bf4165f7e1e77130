// The library scan: walking the folder, building entries from files, the duplicate-id rules
// and the texts that name files in messages.
#include "fernwick_core/library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::library {
namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A `.json` file in any letter case, other than the schema file the program writes for agents.
bool is_deck_file_name(std::string_view name) {
    constexpr std::string_view kExtension = ".json";
    if (name.size() < kExtension.size()) return false;
    if (!ascii_equal_ignoring_case(name.substr(name.size() - kExtension.size()), kExtension)) return false;
    return !ascii_equal_ignoring_case(name, "deck.schema.json");
}

// What the walk found: the candidate files in the order met, whether the file cap was hit, and
// why the root could not be listed.
struct Walk {
    std::vector<stdfs::path> candidates;
    bool capped = false;
    std::optional<files::Error> root_error;
};

// Lists folders depth first from the most recently found; only the type the listing reports
// is used, and links are never followed, so the walk cannot loop.
Walk walk_library(files::FileSystem& file_system, const stdfs::path& root) {
    Walk walk;
    std::vector<std::pair<stdfs::path, int>> folders{{root, 0}};
    while (!folders.empty()) {
        auto [folder, depth] = std::move(folders.back());
        folders.pop_back();
        auto listing = file_system.list_folder(folder);
        if (!listing) {
            if (depth == 0) walk.root_error = std::move(listing.error());
            continue;
        }
        for (const auto& entry : *listing) {
            if (entry.name.starts_with('.') || entry.name == "node_modules") continue;
            if (entry.type == files::EntryType::Link) continue;
            if (entry.type == files::EntryType::Folder) {
                if (depth + 1 <= kMaxFolderDepth) folders.emplace_back(folder / entry.name, depth + 1);
                continue;
            }
            if (!is_deck_file_name(entry.name)) continue;
            if (walk.candidates.size() == kMaxDeckFiles) {
                walk.capped = true;
                break;  // the rest of this folder is not taken; other folders note the cap again
            }
            walk.candidates.push_back(folder / entry.name);
        }
    }
    return walk;
}

// An entry for a file that cannot be used, explained by one message. It has no stamp, so the
// file is looked at again on every rescan, and counts as changed only when the message does.
LibraryEntry failed_entry(std::string message) {
    LibraryEntry entry;
    entry.hash = hash::fnv1a_64(message);
    entry.state = Failed{{check::Problem::make(check::Severity::error, "", std::move(message))}};
    return entry;
}

LibraryEntry parsed_entry(std::string_view bytes, FileStamp stamp, std::uint64_t hash) {
    LibraryEntry entry;
    entry.stamp = stamp;
    entry.hash = hash;
    auto loaded = deck_file::read_deck_file(bytes);
    if (loaded) {
        entry.state = std::move(*loaded);
    } else {
        entry.state = Failed{std::move(loaded.error())};
    }
    return entry;
}

using Entries = decltype(LibraryIndex::entries);

// Managed places by their lower-case key, for finding a file that is a managed place written
// in another letter case.
using ManagedKeys = std::map<std::string, std::vector<const stdfs::path*>>;

// Whether `file` is one of `places` reached by another form of its path; a failure message
// when that cannot be told.
std::expected<bool, std::string> is_managed_place(files::FileSystem& file_system, const stdfs::path& file,
                                                  const std::vector<const stdfs::path*>& places) {
    constexpr std::string_view kUnverified = "could not verify whether this file is a shared mirror: ";
    auto canonical_file = file_system.canonical(file);
    if (!canonical_file) return std::unexpected(fmt::format("{}{}", kUnverified, canonical_file.error().render()));
    for (const stdfs::path* place : places) {
        auto canonical_place = file_system.canonical(*place);
        if (canonical_place) {
            if (*canonical_place == *canonical_file) return true;
        } else if (!canonical_place.error().is_not_found()) {
            return std::unexpected(fmt::format("{}{}", kUnverified, canonical_place.error().render()));
        }
    }
    return false;
}

// The entry for candidate `file`: its old entry (moved out of `old`, null when there is none)
// when the stamp or the bytes are unchanged; none when the file is a managed place under
// another form of its path. A file that must be parsed comes back with its stamp and hash, and
// its bytes in `unparsed` for parse_pending.
std::optional<LibraryEntry> scan_file(files::FileSystem& file_system, const stdfs::path& file, LibraryEntry* old,
                                      const ManagedKeys& managed_keys, std::optional<std::string>& unparsed) {
    if (!managed_keys.empty()) {
        if (auto same_key = managed_keys.find(lowercase_path_key(file)); same_key != managed_keys.end()) {
            auto managed = is_managed_place(file_system, file, same_key->second);
            if (!managed) return failed_entry(std::move(managed.error()));
            if (*managed) return std::nullopt;
        }
    }
    auto status = file_system.status(file);
    if (!status) return failed_entry(fmt::format("could not be read: {}", status.error().render()));
    if (status->size > files::kFileSizeLimit) {
        return failed_entry(fmt::format("the file is {} MB; decks are limited to {} MB", status->size / kMebibyte,
                                        files::kFileSizeLimit / kMebibyte));
    }
    const FileStamp stamp{status->size, status->modified_ns};
    if (old && old->stamp == stamp) return std::move(*old);

    auto bytes = files::read_limited_file(file_system, file);
    if (!bytes) return failed_entry(fmt::format("could not be read: {}", bytes.error().render()));
    const std::uint64_t hash = hash::fnv1a_64(*bytes);
    if (old && old->hash == hash) {
        old->stamp = stamp;
        return std::move(*old);
    }
    LibraryEntry entry;
    entry.stamp = stamp;
    entry.hash = hash;
    unparsed = std::move(*bytes);
    return entry;
}

// Files read by the scan and waiting to be parsed into their entries.
struct PendingParses {
    // Parsing waits until this many bytes are read, so that a large library is not held in
    // memory whole.
    static constexpr std::size_t kBatchBytes = 32 * 1024 * 1024;
    std::vector<std::pair<LibraryEntry*, std::string>> files;
    std::size_t bytes = 0;
};

// Parses the files read so far, several at once. Parsing is pure work on bytes, so it runs on
// worker threads while every file access stays on the scanning thread; each result goes into its
// own entry, so the index does not depend on which worker finished first.
void parse_pending(PendingParses& pending) {
    auto& files = pending.files;
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&] {
        try {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                auto& [entry, bytes] = files[i];
                *entry = parsed_entry(bytes, *entry->stamp, entry->hash);
                std::string().swap(bytes);
            }
        } catch (...) {
            std::lock_guard guard(failure_mutex);
            if (!failure) failure = std::current_exception();
            next = files.size();
        }
    };
    const std::size_t workers = std::min<std::size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
        work();
    }
    files.clear();
    pending.bytes = 0;
    if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> error_text(const std::optional<files::Error>& error) {
    if (!error) return std::nullopt;
    return error->render();
}

// Whether two paths are one key of the index (see PathOrder).
bool same_place(const stdfs::path& a, const stdfs::path& b) {
    return a.native() == b.native();
}

// Chooses the file that keeps an id held by several files (in path order).
const stdfs::path* file_keeping_id(const LibraryIndex& index, const model::Id& id,
                                   const std::vector<const stdfs::path*>& files,
                                   const std::map<model::Id, stdfs::path>& previous_ids) {
    auto among_files = [&](const stdfs::path& wanted) -> const stdfs::path* {
        auto found = std::ranges::find_if(files, [&](const stdfs::path* file) { return same_place(*file, wanted); });
        return found == files.end() ? nullptr : *found;
    };
    if (auto place = index.managed.find(id); place != index.managed.end()) {
        if (auto* file = among_files(place->second)) return file;
    }
    if (auto before = previous_ids.find(id); before != previous_ids.end()) {
        if (auto* file = among_files(before->second)) return file;
    }
    const std::string own_name = id.str() + ".json";
    for (const stdfs::path* file : files) {
        if (ascii_equal_ignoring_case(file->filename().native(), own_name)) return file;
    }
    return files.front();
}

}  // namespace

bool PathOrder::operator()(const stdfs::path& a, const stdfs::path& b) const {
    const std::string& x = a.native();
    const std::string& y = b.native();
    const std::size_t common = std::min(x.size(), y.size());
    // Paths of one library share a long beginning: skip it eight bytes at a time.
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, x.data() + i, 8);
        std::memcpy(&v, y.data() + i, 8);
        if (u != v) break;
    }
    for (; i < common; ++i) {
        if (x[i] == y[i]) continue;
        auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
        return rank(x[i]) < rank(y[i]);
    }
    return x.size() < y.size();
}

const check::LoadedDeck* loaded_deck(const LibraryEntry& entry) {
    return std::get_if<check::LoadedDeck>(&entry.state);
}

std::string LibraryError::render() const {
    struct Render {
        std::string operator()(const NotFound& e) const { return e.text; }
        std::string operator()(const Conflict& e) const { return e.text; }
        std::string operator()(const SharedDeck&) const { return "shared decks can't be changed this way"; }
        std::string operator()(const SharedUnavailable&) const {
            return "the shared deck has no confirmed content yet";
        }
        std::string operator()(const BrokenDeck&) const { return "the deck file has errors, so it is left as it is"; }
        std::string operator()(const Invalid&) const { return "the result would not be a valid deck"; }
        std::string operator()(const Lang& e) const { return e.error.message(); }
        std::string operator()(const Io& e) const { return e.error.render(); }
    };
    return std::visit(Render{}, cause);
}

bool rescan_library(LibraryIndex& index) {
    files::FileSystem& file_system = *index.file_system;
    const std::optional<std::string> previous_folder_error = error_text(index.folder_error);
    index.folder_error.reset();

    // The rescan changed nothing when the new entries are as many as the old ones and each has
    // an old entry at its path with the same hash. Nodes move from the old map to the new one,
    // so an unchanged entry is neither copied nor its path built again.
    const std::size_t entries_before = index.entries.size();
    std::size_t new_or_changed = 0;

    // Entries at managed places belong to the shared-deck store and are never re-read here.
    Entries fresh;
    ManagedKeys managed_keys;
    std::set<stdfs::path, PathOrder> carried;
    for (const auto& [id, place] : index.managed) {
        if (auto node = index.entries.extract(place)) {
            carried.insert(place);
            fresh.insert(std::move(node));
        }
        managed_keys[lowercase_path_key(place)].push_back(&place);
    }

    Walk walk = walk_library(file_system, index.root);
    index.folder_error = std::move(walk.root_error);
    std::ranges::sort(walk.candidates, PathOrder{});
    PendingParses pending;
    for (auto& file : walk.candidates) {
        if (!carried.empty() && carried.contains(file)) continue;
        auto node = index.entries.extract(file);
        const bool had_entry = !node.empty();
        const std::uint64_t old_hash = had_entry ? node.mapped().hash : 0;
        std::optional<std::string> unparsed;
        auto entry = scan_file(file_system, file, had_entry ? &node.mapped() : nullptr, managed_keys, unparsed);
        if (!entry) continue;
        if (!had_entry || old_hash != entry->hash) ++new_or_changed;
        Entries::iterator placed;
        if (node) {
            node.mapped() = std::move(*entry);
            placed = fresh.insert(fresh.end(), std::move(node));
        } else {
            placed = fresh.emplace_hint(fresh.end(), std::move(file), std::move(*entry));
        }
        if (unparsed) {
            pending.bytes += unparsed->size();
            pending.files.emplace_back(&placed->second, std::move(*unparsed));
            if (pending.bytes >= PendingParses::kBatchBytes) parse_pending(pending);
        }
    }
    parse_pending(pending);
    if (walk.capped) {
        LibraryEntry cap =
            failed_entry(fmt::format("the folder holds more than {} files; only the first were read", kMaxDeckFiles));
        cap.hash = 0;
        stdfs::path cap_path = index.root / kCapEntryName;
        if (!index.entries.contains(cap_path)) ++new_or_changed;
        fresh.insert_or_assign(std::move(cap_path), std::move(cap));
    }

    const bool changed =
        error_text(index.folder_error) != previous_folder_error || fresh.size() != entries_before || new_or_changed > 0;
    index.entries = std::move(fresh);
    index_decks_by_id(index);
    return changed;
}

void index_decks_by_id(LibraryIndex& index) {
    auto previous_ids = std::exchange(index.ids, {});
    index.conflicts.clear();

    // (id, file) pairs in path order; a stable sort by id keeps path order within each id.
    std::vector<std::pair<const model::Id*, const stdfs::path*>> holders;
    holders.reserve(index.entries.size());
    for (const auto& [path, entry] : index.entries) {
        if (const auto* loaded = loaded_deck(entry)) {
            holders.emplace_back(&loaded->deck.id, &path);
        } else if (const auto* unconfirmed = std::get_if<Unconfirmed>(&entry.state)) {
            holders.emplace_back(&unconfirmed->id, &path);
        }
    }
    std::ranges::stable_sort(holders, [](const auto& a, const auto& b) { return *a.first < *b.first; });

    // Most ids stay where they were: their nodes move over instead of being built again.
    auto keep_id = [&](const model::Id& id, const stdfs::path& file) {
        auto node = previous_ids.extract(id);
        if (node && same_place(node.mapped(), file)) {
            index.ids.insert(index.ids.end(), std::move(node));
        } else {
            index.ids.emplace_hint(index.ids.end(), id, file);
        }
    };
    std::vector<const stdfs::path*> files;
    for (auto group = holders.begin(); group != holders.end();) {
        const model::Id& id = *group->first;
        auto group_end = std::find_if(group, holders.end(), [&](const auto& holder) { return *holder.first != id; });
        if (group_end - group == 1) {
            keep_id(id, *group->second);
        } else {
            files.clear();
            for (auto holder = group; holder != group_end; ++holder) files.push_back(holder->second);
            const stdfs::path* keeper = file_keeping_id(index, id, files, previous_ids);
            keep_id(id, *keeper);
            const std::string message =
                fmt::format("the deck id \"{}\" is already used by {}; give this deck its own id", id.str(),
                            display_path_in_library(index.root, *keeper));
            for (const stdfs::path* file : files) {
                if (file != keeper)
                    index.conflicts[*file] = {check::Problem::make(check::Severity::error, "id", message)};
            }
        }
        group = group_end;
    }
}

std::optional<stdfs::path> relative_to_root(const stdfs::path& root, const stdfs::path& path) {
    auto root_part = root.begin();
    auto part = path.begin();
    for (; root_part != root.end(); ++root_part) {
        if (root_part->empty()) continue;  // a trailing separator
        if (part == path.end() || *part != *root_part) return std::nullopt;
        ++part;
    }
    stdfs::path relative;
    for (; part != path.end(); ++part) relative /= *part;
    return relative;
}

std::string display_path_in_library(const stdfs::path& root, const stdfs::path& path) {
    const stdfs::path shown = relative_to_root(root, path).value_or(path);
    std::string text;
    bool first = true;
    for (const auto& part : shown) {
        if (part.empty()) continue;
        if (!first) text += '/';
        first = false;
        // The root folder "/" of a path outside the library shows as the slash that joins.
        if (part != "/") text += text::to_valid_utf8(part.native());
    }
    return text;
}

std::string lowercase_path_key(const stdfs::path& path) {
    return text::to_lower_case(text::to_valid_utf8(path.native()));
}

}  // namespace fernwick_core::library
