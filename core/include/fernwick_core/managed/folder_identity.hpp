// The identity of a folder: its canonical path and its `FileId`, the number that names it on its
// volume. The store keeps the identity a library folder had when it was registered, so that a
// folder reached by another path is recognised and a different folder at a known path is not.
//
// `FolderIdentities` is the one way the program asks the system for them. On Linux the canonical
// path comes from realpath(3) and the `FileId` is the `Inode` variant from stat(2)'s st_dev and
// st_ino; the two other variants are the forms other systems report, kept so that identities
// stored there read back. Tests inject absent identities and those of other variants.
//
// Thread-safety: the Linux implementation holds no state and may be used from any thread; the
// functions on values are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick_core::managed {

using uint128 = unsigned __int128;

// The variants' fields have no default member initialisers, so that the variant can be default
// constructed (to its first variant, zeroed) while FileId is still incomplete.
struct FileId {
    // Device and inode numbers.
    struct Inode {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const Inode&) const = default;
    };
    // A 32-bit volume serial number and a 64-bit file index.
    struct LowRes {
        std::uint32_t volume;
        std::uint64_t index;
        bool operator==(const LowRes&) const = default;
    };
    // A 64-bit volume serial number and a 128-bit file identifier.
    struct HighRes {
        std::uint64_t volume;
        uint128 file;
        bool operator==(const HighRes&) const = default;
    };

    std::variant<Inode, LowRes, HighRes> value;

    // Equal only when of the same variant with every field equal.
    bool operator==(const FileId&) const = default;
};

// The stored form: one key naming the variant ("inode", "lowres", "highres") holding the two
// fields in order, compact, every number a plain integer (the 128-bit one in full decimal), e.g.
// {"inode":{"device":2049,"inode":131}}. Equal values give byte-identical text.
std::string file_id_json(const FileId& id);
// Reads the stored form back.
json::Result<FileId> parse_file_id_json(std::string_view text);

// The full decimal digits of a 128-bit number.
std::string uint128_decimal(uint128 value);

struct FolderIdentity {
    std::filesystem::path canonical;
    FileId file_id;
    bool operator==(const FolderIdentity&) const = default;
};

class FolderIdentities {
public:
    virtual ~FolderIdentities() = default;
    // The folder's final path, with every link resolved.
    virtual files::Result<std::filesystem::path> canonical_path(const std::filesystem::path& folder) = 0;
    virtual files::Result<FileId> file_id(const std::filesystem::path& folder) = 0;
};

FolderIdentities& linux_folder_identities();

// The canonical path, then the `FileId`; absent when either cannot be read (the reasons are
// dropped).
std::optional<FolderIdentity> read_folder_identity(FolderIdentities& identities, const std::filesystem::path& folder);

}  // namespace fernwick_core::managed
