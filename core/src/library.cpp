// The library scan: walking the folder, building entries from files, the duplicate-id rules
// and the texts that name files in messages.
#include "fernwick_core/library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/text.hpp"
#include "work_pipeline.hpp"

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

// What the walk found: the candidate files in the order met (as path text: most of them have an
// entry already, whose path is used instead of building one), whether the file cap was hit, and
// why the root could not be listed.
struct Walk {
    std::vector<std::string> candidates;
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
            // The text `folder / entry.name` would have, without splitting it into components.
            std::string& file = walk.candidates.emplace_back();
            file.reserve(folder.native().size() + 1 + entry.name.size());
            file = folder.native();
            if (!file.empty() && file.back() != '/') file += '/';
            file += entry.name;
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

// What scanning a candidate gave.
enum class Scanned {
    Skipped,   // a managed place under another form of its path
    KeepsOld,  // the old entry stands: its stamp is unchanged, or the file was read (below)
    Made,      // a new entry
};

// Scans candidate `file`, whose old entry (null when there is none) is `old`. A file that had to
// be read comes back with its bytes in `unparsed` and its new stamp in the old entry (KeepsOld)
// or in a new entry (Made) that has neither state nor hash yet: ReadFile::settle settles both.
Scanned scan_file(files::FileSystem& file_system, const stdfs::path& file, LibraryEntry* old,
                  const ManagedKeys& managed_keys, LibraryEntry& made, std::optional<std::string>& unparsed) {
    if (!managed_keys.empty()) {
        if (auto same_key = managed_keys.find(lowercase_path_key(file)); same_key != managed_keys.end()) {
            auto managed = is_managed_place(file_system, file, same_key->second);
            if (!managed) {
                made = failed_entry(std::move(managed.error()));
                return Scanned::Made;
            }
            if (*managed) return Scanned::Skipped;
        }
    }
    auto status = file_system.status(file);
    if (!status) {
        made = failed_entry(fmt::format("could not be read: {}", status.error().render()));
        return Scanned::Made;
    }
    if (status->size > files::kFileSizeLimit) {
        made = failed_entry(fmt::format("the file is {} MB; decks are limited to {} MB", status->size / kMebibyte,
                                        files::kFileSizeLimit / kMebibyte));
        return Scanned::Made;
    }
    const FileStamp stamp{status->size, status->modified_ns};
    if (old && old->stamp == stamp) return Scanned::KeepsOld;

    auto bytes = files::read_limited_file(file_system, file);
    if (!bytes) {
        made = failed_entry(fmt::format("could not be read: {}", bytes.error().render()));
        return Scanned::Made;
    }
    unparsed = std::move(*bytes);
    if (old) {
        old->stamp = stamp;
        return Scanned::KeepsOld;
    }
    made = LibraryEntry{};
    made.stamp = stamp;
    return Scanned::Made;
}

// A file that was read, waiting for its entry to be finished from its bytes.
struct ReadFile {
    LibraryEntry* entry;
    bool had_entry;
    std::string bytes;

    // An old entry whose hash equals the bytes' keeps its state (the content did not change and
    // is not parsed again); any other entry is parsed from the bytes. True when the entry is an
    // old one whose content changed.
    bool settle(std::uint64_t hash) const {
        if (had_entry && entry->hash == hash) return false;
        *entry = parsed_entry(bytes, *entry->stamp, hash);
        return had_entry;
    }
};

// Files read and waiting to be hashed and parsed hold at most this many bytes, so that a large
// library is not held in memory whole.
constexpr std::size_t kBytesInFlight = 32 * 1024 * 1024;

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

bool PathOrder::operator()(std::string_view x, std::string_view y) const {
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
    std::ranges::sort(walk.candidates, [](const std::string& a, const std::string& b) {
        return PathOrder{}(std::string_view(a), std::string_view(b));
    });

    // Every file access stays on this thread; the bytes read go to workers for hashing and
    // parsing as soon as they are read. Each result goes into its own entry, so the index does
    // not depend on which worker finished first. Declared after `fresh`, whose entries the
    // workers fill, so that they are joined first.
    std::atomic<std::size_t> changed_content{0};
    work::BoundedPipeline workers(work::usable_cpus(), kBytesInFlight);
    LibraryEntry made;
    // Files go to the workers two at a time, whose hashes are computed side by side; a file read
    // waits here for the next one (outside the bound: at most one file).
    std::optional<ReadFile> waiting;
    // The candidates and the old entries are both in path order: one pass over the old entries
    // beside the candidates finds each candidate's old entry.
    auto old = index.entries.begin();
    const PathOrder before;
    for (auto& file : walk.candidates) {
        if (!carried.empty() && carried.contains(std::string_view(file))) continue;
        while (old != index.entries.end() && before(old->first, std::string_view(file))) ++old;
        Entries::node_type node;
        if (old != index.entries.end() && !before(std::string_view(file), old->first)) {
            node = index.entries.extract(old++);
        }
        const bool had_entry = !node.empty();
        // An old entry's path serves for this one; only a new file's path is built.
        stdfs::path new_path = had_entry ? stdfs::path() : stdfs::path(std::move(file));
        const stdfs::path& path = had_entry ? node.key() : new_path;
        std::optional<std::string> unparsed;
        const Scanned scanned =
            scan_file(file_system, path, had_entry ? &node.mapped() : nullptr, managed_keys, made, unparsed);
        if (scanned == Scanned::Skipped) continue;
        if (scanned == Scanned::Made && (!had_entry || node.mapped().hash != made.hash)) ++new_or_changed;
        Entries::iterator placed;
        if (node) {
            if (scanned == Scanned::Made) node.mapped() = std::move(made);
            placed = fresh.insert(fresh.end(), std::move(node));
        } else {
            placed = fresh.emplace_hint(fresh.end(), std::move(new_path), std::move(made));
        }
        if (!unparsed) continue;
        ReadFile read{&placed->second, had_entry, std::move(*unparsed)};
        if (!waiting) {
            waiting = std::move(read);
            continue;
        }
        const std::size_t size = waiting->bytes.size() + read.bytes.size();
        auto job = [&changed_content, first = std::move(*waiting), second = std::move(read)] {
            const auto [first_hash, second_hash] = hash::fnv1a_64_pair(first.bytes, second.bytes);
            changed_content += static_cast<std::size_t>(first.settle(first_hash)) + second.settle(second_hash);
        };
        waiting.reset();
        if (!workers.submit(size, std::move(job))) break;
    }
    if (waiting) {
        const std::size_t size = waiting->bytes.size();
        auto job = [&changed_content, alone = std::move(*waiting)] {
            changed_content += static_cast<std::size_t>(alone.settle(hash::fnv1a_64(alone.bytes)));
        };
        waiting.reset();
        workers.submit(size, std::move(job));
    }
    workers.wait_for_all();
    new_or_changed += changed_content;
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
