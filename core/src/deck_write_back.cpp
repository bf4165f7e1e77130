// The end of every deck edit: the format a deck needs, the backup before a format rises, and the
// write-back sequence.
#include <fmt/format.h>

#include <algorithm>

#include "fernwick_core/check.hpp"
#include "fernwick_core/deck_edits.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"

namespace fernwick_core::library {
namespace stdfs = std::filesystem;

namespace {

// One tag outside format 2 is enough, whether it is the deck's own language or the language of a
// single entry in a card's localized field. The search stops at the first one found.
bool needs_language_settings_format(const model::Deck& deck) {
    if (model::has_language_settings(deck) || !lang::is_format2_language_tag(deck.language)) return true;
    return std::ranges::any_of(deck.cards, [](const model::Card& card) {
        return std::ranges::any_of(check::card_localized_fields(card), [](const check::LocalizedField& field) {
            return std::ranges::any_of(*field.value, [](const lang::LocalizedEntry& entry) {
                return !lang::is_format2_language_tag(entry.lang);
            });
        });
    });
}

}  // namespace

// The first test that holds decides, so a deck with both language settings and basic cards gets
// language_settings_format.
std::uint32_t required_deck_format(const model::Deck& deck) {
    if (needs_language_settings_format(deck)) return model::language_settings_format;
    if (std::ranges::any_of(deck.cards, [](const model::Card& card) { return card.kind == model::Kind::basic; })) {
        return model::basic_cards_format;
    }
    return model::oldest_format;
}

files::Result<void> backup_before_format_change(files::FileSystem& file_system, const stdfs::path& root,
                                                const stdfs::path& path, std::string_view old_bytes,
                                                std::uint32_t old_format) {
    auto relative = relative_to_root(root, path);
    if (!relative) return std::unexpected(files::Error::refused("prefix not found"));
    stdfs::path backup = root / ".backup" / *relative;
    // "verbs.json" of format 1 becomes "verbs.before-format-1-" plus 16 hexadecimal digits and
    // ".json". The hash ties the name to the content, so the same old bytes lead to the same
    // backup name.
    backup.replace_extension(fmt::format("before-format-{}-{:016x}.json", old_format, hash::fnv1a_64(old_bytes)));
    if (auto made = file_system.create_directories(backup.parent_path()); !made) return made;

    auto created = files::create_file_without_replacing(file_system, backup, old_bytes);
    if (created || !created.error().is_already_existing()) return created;
    // The same backup may have been made before, when an outside program restored the old file.
    auto existing = files::read_limited_file(file_system, backup);
    if (!existing) return std::unexpected(std::move(existing.error()));
    // Equal bytes count as success. Otherwise the error below stops write_back_deck before it
    // touches the deck.
    if (*existing == old_bytes) return {};
    return std::unexpected(files::Error::refused(
        fmt::format("{} is not a complete copy of this deck; the original was left unchanged", backup.string())));
}

Result<void> write_back_deck(LibraryIndex& index, const stdfs::path& path, std::string_view old_bytes,
                             std::uint32_t old_format, model::Deck edited) {
    // The format does not fall: a format 2 deck whose edit leaves it needing just format 1 stays
    // at 2.
    edited.format = std::max(old_format, required_deck_format(edited));
    auto bytes = deck_file::write_deck_file(edited);
    if (!bytes) return std::unexpected(invalid_deck_error("", bytes.error().message()));
    // Reads the new bytes back before anything on disk changes. A deck that the reader would
    // refuse is not written, and the index later receives this parsed result rather than the
    // edited model.
    auto loaded = deck_file::read_deck_file(*bytes);
    if (!loaded) return std::unexpected(LibraryError{LibraryError::Invalid{std::move(loaded.error())}});

    // The backup comes before the write, while the old content is still in place; if it fails, the
    // deck keeps its old bytes.
    if (edited.format > old_format) {
        auto backed_up = backup_before_format_change(*index.file_system, index.root, path, old_bytes, old_format);
        if (!backed_up) return std::unexpected(LibraryError{LibraryError::Io{std::move(backed_up.error())}});
    }
    if (auto written = files::write_file_atomically(*index.file_system, path, *bytes); !written) {
        return std::unexpected(LibraryError{LibraryError::Io{std::move(written.error())}});
    }
    // Comes last, so a failed backup or write leaves the index as it was.
    record_written_deck(index, path, *bytes, std::move(*loaded));
    return {};
}

}  // namespace fernwick_core::library
