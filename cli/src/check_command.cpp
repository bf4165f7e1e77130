// `fernctl check`: one report per deck file, for the whole library or for the files given, as
// text for people or as JSON for programs; exit 1 when any finding is an error.
#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "fernctl.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/library.hpp"
#include "library_loading.hpp"

namespace fernctl {

namespace check = fernwick_core::check;
namespace files = fernwick_core::files;
namespace library = fernwick_core::library;

namespace {

// One row of the output for one file. An empty `cards` means the file was not accepted as a deck,
// which differs from a deck with zero cards; `problems` can be filled in both cases, because a
// loaded deck still carries its findings.
struct CheckReport {
    std::string file;
    std::optional<std::size_t> cards;
    std::vector<check::Problem> problems;
};

// An empty `path` stands for the file as a whole; print_text shows it as "file".
check::Problem error_finding(std::string path, std::string message) {
    return check::Problem::make(check::Severity::error, std::move(path), std::move(message));
}

// --- The whole library ---------------------------------------------------------------------

std::expected<std::vector<CheckReport>, std::string> library_reports(Context& context) {
    auto view = load_library_view(context);
    if (!view) return std::unexpected(std::move(view.error()));
    const auto& index = view->index;
    std::vector<CheckReport> reports;
    // Two passes split the entries so that none is reported twice. This one takes loaded decks
    // without a conflict; the next takes those for which not_loaded_problems returns a list,
    // meaning a conflict or a failed load. A loaded deck in conflict therefore appears only in the
    // second pass, without a card count.
    for (const auto& [path, entry] : index.entries) {
        const auto* loaded = library::loaded_deck(entry);
        if (loaded && !index.conflicts.contains(path)) {
            reports.push_back({library::display_path_in_library(index.root, path), loaded->deck.cards.size(),
                               loaded->findings});
        }
    }
    for (const auto& [path, entry] : index.entries) {
        if (auto problems = not_loaded_problems(index, path)) {
            reports.push_back({library::display_path_in_library(index.root, path), std::nullopt, std::move(*problems)});
        }
    }
    // These come from the index's managed decks rather than from its entries, since such a deck
    // may have no entry at all.
    for (const auto& shared : unconfirmed_shared_decks(index)) {
        reports.push_back({shared_deck_display_path(index, shared.path), std::nullopt,
                           {error_finding("", "this shared deck has no confirmed copy yet; open Fernwick and sync it")}});
    }
    // An unreadable folder does not stop the command here: the reports gathered so far are kept
    // and this one is added, so the exit code becomes 1. file_reports treats the same condition as
    // a failure, which ends in exit code 2.
    if (index.folder_error) {
        reports.push_back({path_text(index.root), std::nullopt,
                           {error_finding("", fmt::format("the library folder could not be read: {}; private decks "
                                                          "could not be checked",
                                                          index.folder_error->render()))}});
    }
    // Sorts by the displayed name, since the passes above appended in groups. Being stable, it
    // keeps reports with equal names in the order they were added.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const CheckReport& a, const CheckReport& b) { return a.file < b.file; });
    return reports;
}

// --- The files given -------------------------------------------------------------------------

// A file outside the library (or with no library at all): read it and load it as a deck.
std::expected<CheckReport, std::string> standalone_report(Context& context, const std::string& argument,
                                                          const std::filesystem::path& path) {
    namespace deck_file = fernwick_core::deck_file;
    // A file that cannot be opened, measured or read is a failure of the command, not a finding
    // about the deck, so it leaves through the error side and check_decks prints no reports at
    // all. Wrong content is returned as a normal report instead.
    auto failed = [&](const files::Error& error) { return std::unexpected(fmt::format("{}: {}", argument, error.render())); };
    auto file = context.file_system.open_for_reading(path);
    if (!file) return failed(file.error());
    // The length comes from the open file's metadata, so an oversized deck is reported with its
    // real size while no more than the limit is ever read.
    auto size = (*file)->size();
    if (!size) return failed(size.error());
    if (*size > deck_file::max_deck_file_bytes) {
        return CheckReport{argument, std::nullopt, {error_finding("", deck_file::oversized_file_message(*size))}};
    }
    // One byte over the limit, so that a file that grew meanwhile is still recognised as oversized.
    auto bytes = (*file)->read(deck_file::max_deck_file_bytes + 1);
    if (!bytes) return failed(bytes.error());
    auto loaded = deck_file::read_deck_file(*bytes);
    // The error of read_deck_file is already a list of problems, so it becomes the report's
    // findings unchanged.
    if (!loaded) return CheckReport{argument, std::nullopt, std::move(loaded.error())};
    return CheckReport{argument, loaded->deck.cards.size(), std::move(loaded->findings)};
}

// A file inside the scanned library: what the scan made of it.
CheckReport library_file_report(const library::LibraryIndex& index, const std::string& argument,
                                const std::filesystem::path& path) {
    // `path` must be the canonical path, as file_reports passes it, because entries are looked up
    // by exact path.
    auto entry = index.entries.find(path);
    const auto* loaded = entry != index.entries.end() ? library::loaded_deck(entry->second) : nullptr;
    if (loaded && !index.conflicts.contains(path)) {
        CheckReport report{argument, loaded->deck.cards.size(), loaded->findings};
        // Adds one error for every other loaded deck with the same id. If decks A, B and C share
        // an id, no conflict is recorded for A and only A is given, its report gains two errors,
        // one naming B and one naming C.
        for (const auto& [other, other_entry] : index.entries) {
            const auto* other_deck = library::loaded_deck(other_entry);
            if (other == path || !other_deck || other_deck->deck.id != loaded->deck.id) continue;
            report.problems.push_back(error_finding(
                "id", fmt::format("the deck id \"{}\" is also used by {}; each deck needs its own id",
                                  loaded->deck.id.str(), library::display_path_in_library(index.root, other))));
        }
        return report;
    }
    // Order matters: recorded conflicts and load failures explain more than the general message
    // below, which is left for paths the scan has nothing to say about.
    if (auto problems = not_loaded_problems(index, path)) return {argument, std::nullopt, std::move(*problems)};
    return {argument,
            std::nullopt,
            {error_finding("", "not read as a deck: deck files end in .json and live outside hidden folders")}};
}

// Reports follow the order of the arguments and are not sorted; a file named twice is reported
// twice. The first argument that cannot be resolved or read discards the reports already made.
std::expected<std::vector<CheckReport>, std::string> file_reports(Context& context,
                                                                  const std::vector<std::string>& arguments) {
    std::optional<library::LibraryIndex> index;
    // A library that cannot be located or resolved is not an error here: `index` stays empty and
    // every argument is checked on its own. The scan covers the folder only and does not consult
    // the shared-deck store, unlike load_library_view.
    if (auto folder = locate_library_folder(context)) {
        if (auto canonical = context.file_system.canonical(*folder)) {
            index.emplace(*canonical, context.file_system);
            library::rescan_library(*index);
            if (index->folder_error) {
                return std::unexpected("the files could not be read: " + index->folder_error->render());
            }
        }
    }
    std::vector<CheckReport> reports;
    for (const auto& argument : arguments) {
        auto canonical = context.file_system.canonical(argument);
        if (!canonical) return std::unexpected(fmt::format("{}: {}", argument, canonical.error().render()));
        // Both sides are canonical, so a symlink or a relative argument that leads into the
        // library is still recognised as a library file.
        if (index && library::relative_to_root(index->root, *canonical)) {
            reports.push_back(library_file_report(*index, argument, *canonical));
            continue;
        }
        auto report = standalone_report(context, argument, *canonical);
        if (!report) return std::unexpected(std::move(report.error()));
        reports.push_back(std::move(*report));
    }
    return reports;
}

// --- Output ----------------------------------------------------------------------------------

std::string plural(std::size_t count, std::string_view noun) {
    // Only adds an "s", so the noun must have a regular plural. Zero takes the plural too: "0
    // errors".
    return count == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", count, noun);
}

void print_text(std::ostream& out, const std::vector<CheckReport>& reports) {
    if (reports.empty()) {
        out << "no decks found\n";
        return;
    }
    // Indexed by the numeric value of Severity and read back below as error, warning, hint. The
    // enum's order and this array's size have to change together.
    std::array<std::size_t, 3> totals{};
    for (const auto& report : reports) {
        if (report.problems.empty()) {
            out << printable(report.file) << ": ok (" << report.cards.value_or(0) << " cards)\n";
            continue;
        }
        out << printable(report.file) << ":\n";
        for (const auto& problem : report.problems) {
            ++totals[static_cast<std::size_t>(problem.severity)];
            out << "  " << pad_right(check::severity_name(problem.severity), 8)
                << (problem.path.empty() ? std::string("file") : printable(problem.path)) << ": "
                << printable(problem.message) << "\n";
        }
    }
    // The closing line counts findings, not files: two errors and one hint give "2 errors · 0
    // warnings · 1 hint".
    if (totals == std::array<std::size_t, 3>{}) {
        out << "ok\n";
    } else {
        out << plural(totals[0], "error") << " · " << plural(totals[1], "warning") << " · "
            << plural(totals[2], "hint") << "\n";
    }
}

// No reports give an empty array, so a program reading the output gets valid JSON where print_text
// would write "no decks found".
void print_json(std::ostream& out, const std::vector<CheckReport>& reports) {
    std::string text;
    fernwick_core::json::Writer writer(text, fernwick_core::json::Layout::pretty);
    writer.begin_array();
    for (const auto& report : reports) {
        writer.begin_object();
        writer.key("file");
        // File names on Linux can hold arbitrary bytes, while JSON text must be valid Unicode.
        writer.string(fernwick_core::text::to_valid_utf8(report.file));
        writer.key("cards");
        if (report.cards) {
            writer.number(static_cast<std::uint64_t>(*report.cards));
        } else {
            writer.null();
        }
        writer.key("problems");
        check::write_problems(writer, report.problems);
        writer.end_object();
    }
    writer.end_array();
    out << text << "\n";
}

}  // namespace

// Exit code 1 needs at least one finding of severity error; warnings and hints alone leave it at
// 0. The output format has no influence on the code, and a Failure is returned before anything is
// printed.
Outcome check_decks(Context& context, const std::vector<std::string>& files, bool json) {
    auto reports = files.empty() ? library_reports(context) : file_reports(context, files);
    if (!reports) return Failure{std::move(reports.error())};
    json ? print_json(context.out, *reports) : print_text(context.out, *reports);
    for (const auto& report : *reports) {
        for (const auto& problem : report.problems) {
            if (problem.severity == check::Severity::error) return 1;
        }
    }
    return 0;
}

}  // namespace fernctl
