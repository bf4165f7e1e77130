/*
 * Identifies a folder by its canonical path together with its file id, and turns file ids into
 * JSON and back. An id has one of three forms, written as an object whose single key names the
 * form and whose value holds two numbers. The Linux implementation here produces the inode form;
 * the other two are just read and written. The third form holds a 128-bit number, for which the
 * code has its own digit reader and writer.
 */
#include "fernwick_core/managed/folder_identity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "managed/json_records.hpp"

namespace fernwick_core::managed {
namespace {

// The position here is the case number in read_variant: 0 inode, 1 lowres, 2 highres. Reordering
// one without the other would read a record as the wrong form.
constexpr std::string_view kVariants[] = {"inode", "lowres", "highres"};
// In these field lists, position 0 is read into `first` and position 1 into `second`.
constexpr std::string_view kInodeFields[] = {"device", "inode"};
constexpr std::string_view kLowResFields[] = {"volume", "index"};
constexpr std::string_view kHighResFields[] = {"volume", "file"};

constexpr uint128 kMaxUint128 = ~uint128(0);

// A plain non-negative integer of up to 128 bits. The pull reader turns integers beyond 64 bits
// into doubles, so the digits are taken from the text itself.
json::Result<uint128> read_uint128(json::Reader& reader) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    // Taken after the peek, so that the slice begins at the number itself; a blank in it would
    // fail the digit test below.
    std::size_t start = reader.offset();
    auto number = reader.read_number("u128");
    if (!number) return std::unexpected(std::move(number.error()));
    if (std::holds_alternative<std::int64_t>(*number)) {
        return std::unexpected(reader.fix_position(json::invalid_value(json::describe_number(*number), "u128")));
    }
    std::string_view digits = reader.text().substr(start, reader.offset() - start);
    // A fraction or an exponent, such as 1.5 or 1e3, is read as a number but holds characters
    // other than digits, so it is refused here.
    if (!std::ranges::all_of(digits, [](char d) { return d >= '0' && d <= '9'; })) {
        return std::unexpected(reader.fix_position(json::invalid_type(json::describe_number(*number), "u128")));
    }
    uint128 value = 0;
    for (char d : digits) {
        auto digit = static_cast<unsigned>(d - '0');
        // Tested before multiplying, as the product could wrap. With a largest value of 255, 25
        // followed by 5 passes, since (255 - 5) / 10 is 25, while 25 followed by 6 is refused,
        // since (255 - 6) / 10 is 24.
        if (value > (kMaxUint128 - digit) / 10)
            return std::unexpected(reader.error_here(json::Syntax::number_out_of_range));
        value = value * 10 + digit;
    }
    return value;
}

json::Result<FileId> read_variant(json::Reader& reader, std::size_t variant) {
    // Shared by all three forms; `second` has 128 bits because the highres file number needs them.
    std::uint64_t first = 0;
    uint128 second = 0;
    // `max` must fit the field the number ends up in, since the casts below would cut off a larger
    // one without an error.
    auto read_u64 = [&](std::uint64_t max, std::string_view expected, auto& out) -> json::Result<void> {
        auto number = json_records::read_unsigned(reader, max, expected);
        if (!number) return std::unexpected(std::move(number.error()));
        out = *number;
        return {};
    };
    json::Result<void> read;
    switch (variant) {
        case 0:
            read = json_records::read_record(
                reader, {"struct variant FileId::Inode", "struct variant FileId::Inode with 2 elements", kInodeFields},
                [&](std::size_t i) {
                    return i == 0 ? read_u64(UINT64_MAX, "u64", first) : read_u64(UINT64_MAX, "u64", second);
                });
            if (!read) return std::unexpected(std::move(read.error()));
            return FileId{FileId::Inode{first, static_cast<std::uint64_t>(second)}};
        case 1:
            read = json_records::read_record(
                reader,
                {"struct variant FileId::LowRes", "struct variant FileId::LowRes with 2 elements", kLowResFields},
                [&](std::size_t i) {
                    return i == 0 ? read_u64(UINT32_MAX, "u32", first) : read_u64(UINT64_MAX, "u64", second);
                });
            if (!read) return std::unexpected(std::move(read.error()));
            return FileId{FileId::LowRes{static_cast<std::uint32_t>(first), static_cast<std::uint64_t>(second)}};
        // The index comes from a search in kVariants, so highres is the one form left here.
        default:
            read = json_records::read_record(
                reader,
                {"struct variant FileId::HighRes", "struct variant FileId::HighRes with 2 elements", kHighResFields},
                [&](std::size_t i) -> json::Result<void> {
                    if (i == 0) return read_u64(UINT64_MAX, "u64", first);
                    auto file = read_uint128(reader);
                    if (!file) return std::unexpected(std::move(file.error()));
                    second = *file;
                    return {};
                });
            if (!read) return std::unexpected(std::move(read.error()));
            return FileId{FileId::HighRes{first, second}};
    }
}

class LinuxFolderIdentities final : public FolderIdentities {
public:
    files::Result<std::filesystem::path> canonical_path(const std::filesystem::path& folder) override {
        return files::linux_file_system().canonical(folder);
    }

    files::Result<FileId> file_id(const std::filesystem::path& folder) override {
        struct stat status {};
        // stat follows symbolic links, so the id belongs to the folder a link leads to. errno is
        // read at once, before another call can change it.
        if (stat(folder.c_str(), &status) != 0) return std::unexpected(files::Error::from_errno(errno));
        return FileId{
            FileId::Inode{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}};
    }
};

}  // namespace

std::string uint128_decimal(uint128 value) {
    // The largest 128-bit value has 39 digits, so 40 characters are enough. They are filled from
    // the end, as the lowest digit comes first: 507 gives 7, then 0, then 5.
    char digits[40];
    char* end = digits + sizeof digits;
    char* start = end;
    // The loop runs at least once, so that 0 gives "0" and not an empty text.
    do {
        *--start = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(start, end);
}

// An inode id with device 1 and inode 2 gives {"inode":{"device":1,"inode":2}}. The keys must
// match kVariants and the field lists, or parse_file_id_json refuses the text.
std::string file_id_json(const FileId& id) {
    std::string text;
    text.reserve(128);
    json::Writer writer(text);
    writer.begin_object();
    if (const auto* inode = std::get_if<FileId::Inode>(&id.value)) {
        writer.key("inode");
        writer.begin_object();
        writer.key("device");
        writer.number(inode->device);
        writer.key("inode");
        writer.number(inode->inode);
    } else if (const auto* low = std::get_if<FileId::LowRes>(&id.value)) {
        writer.key("lowres");
        writer.begin_object();
        writer.key("volume");
        writer.number(low->volume);
        writer.key("index");
        writer.number(low->index);
    } else {
        const auto& high = std::get<FileId::HighRes>(id.value);
        writer.key("highres");
        writer.begin_object();
        writer.key("volume");
        writer.number(high.volume);
        writer.key("file");
        // Written as bare digits without quotes, which read_uint128 takes back in full even beyond
        // 64 bits.
        writer.raw(uint128_decimal(high.file));
    }
    // The first call closes the object opened in the branch taken, the second the outer one.
    writer.end_object();
    writer.end_object();
    return text;
}

// Takes exactly one JSON value: another kind of value than an object, an empty object, an unknown
// form or text after the end gives an error.
json::Result<FileId> parse_file_id_json(std::string_view text) {
    json::Reader reader(text);
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{') return std::unexpected(reader.invalid_type_here("enum FileId"));
    std::optional<FileId> id;
    auto read = json_records::within_container(reader, true, [&]() -> json::Result<void> {
        bool first = true;
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return std::unexpected(json::invalid_length(0, "map with a single key"));
        auto variant = std::ranges::find(kVariants, **key);
        if (variant == std::end(kVariants)) return std::unexpected(json::unknown_variant(**key, kVariants));
        if (auto colon = reader.expect_colon(); !colon) return colon;
        auto value = read_variant(reader, static_cast<std::size_t>(variant - std::begin(kVariants)));
        if (!value) return std::unexpected(std::move(value.error()));
        // Each successful way through the reader sets `id`, which is why it can be used below
        // without a test.
        id = std::move(*value);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return std::move(*id);
}

FolderIdentities& linux_folder_identities() {
    // Created on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static LinuxFolderIdentities identities;
    return identities;
}

// Both parts are needed, so a failure of either gives none, and the reason for it is dropped.
std::optional<FolderIdentity> read_folder_identity(FolderIdentities& identities, const std::filesystem::path& folder) {
    auto canonical = identities.canonical_path(folder);
    if (!canonical) return std::nullopt;
    auto id = identities.file_id(folder);
    if (!id) return std::nullopt;
    return FolderIdentity{std::move(*canonical), std::move(*id)};
}

}  // namespace fernwick_core::managed
