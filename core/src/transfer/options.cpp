/*
 * Reads the options of an import from a parsed JSON value through the deck model's generic record
 * codec. The options hold a table record and the table holds a columns record; for each of the
 * three, a RecordRules specialization lists the keys and a Descriptor binds the members to codecs.
 * import_options_from_value starts the codec on the outer record, and the RecordCodec fields lead
 * it down into the inner ones. The specializations stand before that function because C++ wants
 * them declared before the codec is instantiated with these types.
 */
#include "fernwick_core/transfer/options.hpp"

#include <tuple>
#include <utility>

#include "deck_codecs.hpp"

namespace fernwick_core::model {

// The keys of the three option records in declaration order; the generic record reader of the deck
// model reads them, with the descriptors below.
template <>
struct RecordRules<transfer::ImportOptions> {
    static constexpr std::string_view name = "ImportOptions";
    // These are the keys that write_import_options writes, so options sent out with a preview can
    // be read back. A new key needs a Field at the same position in the Descriptor, since a Field
    // carries no key name itself.
    static constexpr std::array<FieldRule, 5> fields{{
        {"title", Presence::required},
        {"language", Presence::required},
        {"answer_language", Presence::required},
        {"custom_languages", Presence::defaulted},
        {"table", Presence::optional},
    }};
};

template <>
struct RecordRules<transfer::TableOptions> {
    static constexpr std::string_view name = "TableOptions";
    static constexpr std::array<FieldRule, 6> fields{{
        {"delimiter", Presence::required},
        {"header", Presence::required},
        {"html", Presence::required},
        {"spreadsheet_literals", Presence::required},
        {"kind", Presence::required},
        {"columns", Presence::required},
    }};
};

template <>
struct RecordRules<transfer::Columns> {
    static constexpr std::string_view name = "Columns";
    static constexpr std::array<FieldRule, 6> fields{{
        {"front", Presence::required},
        {"back", Presence::required},
        {"tags", Presence::optional},
        {"note", Presence::optional},
        {"reading", Presence::optional},
        {"examples", Presence::optional},
    }};
};

}  // namespace fernwick_core::model

namespace fernwick_core::deck_json::detail {

using OptionalColumn = OptionalCodec<U32Codec>;

template <>
struct Descriptor<transfer::Columns> {
    using C = transfer::Columns;
    using fields = std::tuple<Field<&C::front, U32Codec>, Field<&C::back, U32Codec>, Field<&C::tags, OptionalColumn>,
                              Field<&C::note, OptionalColumn>, Field<&C::reading, OptionalColumn>,
                              Field<&C::examples, OptionalColumn>>;
    static constexpr std::string_view expected = "struct Columns";
    // The 6 counts the Fields above and the entries of RecordRules<Columns>, so all three change
    // together when a column is added.
    static constexpr std::string_view expected_length = "struct Columns with 6 elements";
    static constexpr bool skips_unknown_keys = true;
};

template <>
struct Descriptor<transfer::TableOptions> {
    using T = transfer::TableOptions;
    using fields = std::tuple<Field<&T::delimiter, EnumCodec<transfer::Delimiter>>, Field<&T::header, BoolCodec>,
                              Field<&T::html, BoolCodec>, Field<&T::spreadsheet_literals, BoolCodec>,
                              Field<&T::kind, EnumCodec<model::Kind>>, Field<&T::columns, RecordCodec<transfer::Columns>>>;
    static constexpr std::string_view expected = "struct TableOptions";
    static constexpr std::string_view expected_length = "struct TableOptions with 6 elements";
    static constexpr bool skips_unknown_keys = true;
};

// `table` is the one optional member: prepare_import wants it absent for a loaded deck and present
// for a text table, and refuses the other two pairings.
template <>
struct Descriptor<transfer::ImportOptions> {
    using O = transfer::ImportOptions;
    using fields = std::tuple<Field<&O::title, TextCodec>, Field<&O::language, LangCodec>,
                              Field<&O::answer_language, LangCodec>,
                              Field<&O::custom_languages, CustomLanguagesCodec>,
                              Field<&O::table, OptionalCodec<RecordCodec<transfer::TableOptions>>>>;
    static constexpr std::string_view expected = "struct ImportOptions";
    static constexpr std::string_view expected_length = "struct ImportOptions with 5 elements";
    static constexpr bool skips_unknown_keys = true;
};

}  // namespace fernwick_core::deck_json::detail

namespace fernwick_core::transfer {

std::expected<ImportOptions, deck_json::ReadFailure> import_options_from_value(json::Value&& value) {
    using namespace deck_json::detail;
    PathRecord paths(true);
    auto read = RecordCodec<ImportOptions>::from_value(std::move(value), paths, Link{});
    // `paths` is filled during the read, so it can be asked for the place of the failure only
    // afterwards; a failure without a path is reported at ".".
    if (!read) return std::unexpected(deck_json::ReadFailure{paths.path().value_or("."), std::move(read.error())});
    return std::move(*read);
}

}  // namespace fernwick_core::transfer
