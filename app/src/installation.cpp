/*
 * Reads, checks and writes the records that say which version is installed and where it was
 * updated from. Text goes through parse_installation_record, which walks the JSON with read_record
 * and read_view and then checks the values; installation_record_text writes the same shape back.
 * settle_installation_receipts reads the installed and the pending receipt, turns a finished
 * pending one into the installed one and returns the resulting view. When a receipt cannot be
 * read, written or removed there, it sends one report and falls back to a default view.
 */
#include "fernwick/installation.hpp"

#include <cctype>

#include "fernwick_core/json.hpp"

namespace fernwick {

namespace files = fernwick_core::files;
namespace json = fernwick_core::json;

namespace {

constexpr std::size_t kNotesLimit = 4096;

// Works on the digits as text, so a long number cannot overflow. "0" and "10" pass; "", "01" and
// "1a" do not.
bool is_numeric_identifier(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) {
        return false;
    }
    for (const char c : part) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when asked.
bool are_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // An empty part covers empty text, a leading or trailing dot and two dots in a row: "rc."
        // leaves "" after its dot and fails.
        if (part.empty()) {
            return false;
        }
        bool all_digits = true;
        for (const char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
                return false;
            }
            all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
        }
        if (numeric_without_leading_zero && all_digits && !is_numeric_identifier(part)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

// A string or null into `out`; false for any other value.
bool read_optional_string(json::Reader& reader, std::optional<std::string>& out) {
    auto is_null = reader.read_null();
    if (!is_null) {
        return false;
    }
    if (*is_null) {
        out.reset();
        return true;
    }
    auto text = reader.read_string("a string");
    if (!text) {
        return false;
    }
    out = std::string(*text);
    return true;
}

// Reads a record in object or array form. `field` reads the value of field `index` (declaration
// order); unknown keys are skipped, a repeated or missing one fails.
template <std::size_t N>
bool read_record(json::Reader& reader, const std::array<std::string_view, N>& keys, const std::array<bool, N>& required,
                 const std::function<bool(std::size_t index)>& field) {
    const auto open = reader.peek();
    if (open != '{' && open != '[') {
        return false;
    }
    if (!reader.enter_container()) {
        return false;
    }
    std::array<bool, N> seen{};
    bool first = true;
    if (*open == '[') {
        // The array form has no names to tell what is absent, so all N positions must be there and
        // `required` plays no part.
        for (std::size_t i = 0; i < N; ++i) {
            auto more = reader.next_element(first);
            if (!more || !*more || !field(i)) {
                return false;
            }
            seen[i] = true;
        }
        auto more = reader.next_element(first);
        return more && !*more && reader.end_array();
    }
    while (true) {
        auto key = reader.next_key(first);
        if (!key) {
            return false;
        }
        if (!*key) {
            break;
        }
        const std::string name(**key);
        if (!reader.expect_colon()) {
            return false;
        }
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            index = name == keys[i] ? i : index;
        }
        if (index == N) {
            // The value must still be consumed, or the next next_key call would start in the
            // middle of this member.
            if (!reader.skip_value()) {
                return false;
            }
            continue;
        }
        // `seen` is tested first, so a repeated key fails before its value could overwrite the
        // earlier one.
        if (seen[index] || !field(index)) {
            return false;
        }
        seen[index] = true;
    }
    if (!reader.end_object()) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !seen[i]) {
            return false;
        }
    }
    return true;
}

// The case numbers follow the order of `keys`, so both must change together. In object form notes
// and updated_from may be missing and keep what `view` held; in array form all four must stand in
// order, as in ["1.2.0", null, null, true].
bool read_view(json::Reader& reader, InstallationView& view) {
    static constexpr std::array<std::string_view, 4> keys = {"version", "notes", "updated_from", "unread"};
    return read_record<4>(reader, keys, {true, false, false, true}, [&](std::size_t index) {
        switch (index) {
            case 0: {
                auto text = reader.read_string("a string");
                if (text) {
                    view.version = std::string(*text);
                }
                return text.has_value();
            }
            case 1:
                return read_optional_string(reader, view.notes);
            case 2:
                return read_optional_string(reader, view.updated_from);
            default: {
                auto flag = reader.read_bool("a boolean");
                if (flag) {
                    view.unread = *flag;
                }
                return flag.has_value();
            }
        }
    });
}

}  // namespace

InstallationView current_installation_view() {
    return InstallationView{std::string(kRunningVersion), std::nullopt, std::nullopt, false};
}

bool is_semantic_version(std::string_view text) {
    // The build part is cut off first because it may itself contain a hyphen.
    // "1.2.0-rc.1+build.05" first loses "build.05", where leading zeros are allowed, then "rc.1",
    // where they are not, and "1.2.0" remains for the loop.
    const std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!are_identifiers(text.substr(plus + 1), false)) {
            return false;
        }
        text = text.substr(0, plus);
    }
    const std::size_t minus = text.find('-');
    if (minus != std::string_view::npos) {
        if (!are_identifiers(text.substr(minus + 1), true)) {
            return false;
        }
        text = text.substr(0, minus);
    }
    for (int part = 0; part < 3; ++part) {
        const std::size_t dot = text.find('.');
        if ((part < 2) == (dot == std::string_view::npos)) {
            return false;
        }
        if (!is_numeric_identifier(text.substr(0, dot))) {
            return false;
        }
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

namespace {

// Absent texts are written as null rather than left out, so all four keys are there, in the order
// read_view lists them.
void write_view(json::Writer& writer, const InstallationView& view) {
    writer.begin_object();
    writer.key("version");
    writer.string(view.version);
    writer.key("notes");
    view.notes ? writer.string(*view.notes) : writer.null();
    writer.key("updated_from");
    view.updated_from ? writer.string(*view.updated_from) : writer.null();
    writer.key("unread");
    writer.boolean(view.unread);
    writer.end_object();
}

}  // namespace

// Wraps the view as {"format":1,"installation":{...}}; 1 is the only format number
// parse_installation_record accepts.
std::string installation_record_text(const InstallationView& view) {
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    writer.key("format");
    writer.number(1);
    writer.key("installation");
    write_view(writer, view);
    writer.end_object();
    return text;
}

std::string installation_view_text(const InstallationView& view) {
    std::string text;
    json::Writer writer(text);
    write_view(writer, view);
    return text;
}

std::optional<InstallationView> parse_installation_record(std::string_view text) {
    json::Reader reader(text);
    std::optional<std::uint64_t> format;
    InstallationView view;
    static constexpr std::array<std::string_view, 2> keys = {"format", "installation"};
    const bool read = read_record<2>(reader, keys, {true, true}, [&](std::size_t index) {
        if (index == 1) {
            return read_view(reader, view);
        }
        auto number = reader.read_number("an unsigned integer");
        if (!number || !std::holds_alternative<std::uint64_t>(*number)) {
            return false;
        }
        format = std::get<std::uint64_t>(*number);
        return true;
    });
    if (!read || !reader.finish()) {
        return std::nullopt;
    }
    // An unset `format` compares unequal to 1. Notes are measured in bytes, and exactly 4096 still
    // pass; absent notes or an absent updated_from are fine.
    const bool valid = format == 1u && is_semantic_version(view.version) &&
                       (!view.notes || view.notes->size() <= kNotesLimit) &&
                       (!view.updated_from || is_semantic_version(*view.updated_from));
    return valid ? std::optional(view) : std::nullopt;
}

std::expected<std::optional<InstallationView>, UpdateErrorKind> read_installation_record(
    files::FileSystem& file_system, const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / name;
    if (auto status = file_system.status(path); !status) {
        if (status.error().is_not_found()) {
            return std::nullopt;
        }
        return std::unexpected(UpdateErrorKind::io);
    }
    // One byte above the limit is asked for, so that a file of exactly the limit passes while a
    // longer one shows up as too large.
    auto bytes = file_system.read_file(path, kReceiptSizeLimit + 1);
    if (!bytes) {
        return std::unexpected(UpdateErrorKind::io);
    }
    if (bytes->size() > kReceiptSizeLimit) {
        return std::unexpected(UpdateErrorKind::invalid_response);
    }
    auto view = parse_installation_record(*bytes);
    if (!view) {
        // Text that does not parse is an error, not nullopt, so a damaged record is not mistaken
        // for a missing one.
        return std::unexpected(UpdateErrorKind::io);
    }
    return view;
}

std::expected<void, UpdateErrorKind> ensure_update_folder(files::FileSystem& file_system,
                                                          const std::filesystem::path& folder) {
    // An existing folder is left as it is; the permissions below are set only on one created here.
    if (file_system.status(folder)) {
        return {};
    }
    if (!file_system.create_directories(folder)) {
        return std::unexpected(UpdateErrorKind::io);
    }
    std::error_code error;
    // `replace` sets exactly the owner's rights, so group and others lose what the creation gave
    // them.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    if (error) {
        return std::unexpected(UpdateErrorKind::io);
    }
    return {};
}

std::expected<void, UpdateErrorKind> write_installation_record(files::FileSystem& file_system,
                                                               const std::filesystem::path& folder,
                                                               std::string_view name, const InstallationView& view) {
    if (!ensure_update_folder(file_system, folder)) {
        return std::unexpected(UpdateErrorKind::io);
    }
    if (!files::write_file_atomically(file_system, folder / name, installation_record_text(view))) {
        return std::unexpected(UpdateErrorKind::io);
    }
    return {};
}

InstallationView settle_installation_receipts(files::FileSystem& file_system,
                                              const std::filesystem::path& update_folder,
                                              const std::function<void(std::string_view)>& report) {
    const auto unavailable = [&] {
        report("fernwick: update receipt unavailable");
        return current_installation_view();
    };
    auto installed = read_installation_record(file_system, update_folder, kInstalledReceipt);
    if (!installed) {
        return unavailable();
    }
    std::optional<InstallationView> kept = *installed;
    // A receipt for another version says nothing about the running one. It is dropped only in
    // memory; the file stays until a finished update overwrites it.
    if (kept && kept->version != kRunningVersion) {
        kept.reset();
    }
    auto pending = read_installation_record(file_system, update_folder, kPendingReceipt);
    if (!pending) {
        return unavailable();
    }
    const auto& record = *pending;
    // An update counts as finished when the pending receipt names the running version and came
    // from a different one. With 1.3.0 running, a record for 1.3.0 from 1.2.0 qualifies; a record
    // for 1.4.0 stays pending and its file is left alone.
    const bool finished = record && record->version == kRunningVersion && record->updated_from &&
                          *record->updated_from != kRunningVersion;
    if (finished) {
        // The installed receipt is written before the pending one is removed. If the program stops
        // in between, the next run finds an installed receipt for its version, keeps it unchanged
        // and only has the removal left to do.
        if (!kept) {
            if (!write_installation_record(file_system, update_folder, kInstalledReceipt, *record)) {
                return unavailable();
            }
            kept = *record;
        }
        if (!file_system.remove_file(update_folder / kPendingReceipt)) {
            return unavailable();
        }
    }
    return kept.value_or(current_installation_view());
}

}  // namespace fernwick
