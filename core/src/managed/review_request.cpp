/*
 * Reads a review request from text or from a parsed JSON value, and writes one back as text with
 * the members of each object sorted by key. Both readers go through the record codec of Request.
 * The writer starts at that same codec and descends through the Canonical specialisations, picked
 * by codec type at compile time, all appending to one json::Writer. Canonical has no general
 * definition, so a field whose codec lacks a specialisation fails to compile instead of being
 * written unsorted.
 */
#include "fernwick_core/managed/review_request.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "../deck_codecs.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick_core::managed {

using deck_json::detail::Link;
using deck_json::detail::PathRecord;
using deck_json::detail::RecordCodec;
using deck_json::detail::Source;

namespace {

namespace detail = deck_json::detail;

// Writes a value as its codec does, but with the members of every object in ascending byte order
// of their keys: the text that writing the codec's JSON value would give, without building it.
template <class C>
struct Canonical;

// Values without members are written as their codec writes them.
template <class C>
    requires(std::is_same_v<C, detail::PlainStringCodec> || std::is_same_v<C, detail::TextCodec> ||
             std::is_same_v<C, detail::IdCodec> || std::is_same_v<C, detail::LangCodec> ||
             std::is_same_v<C, detail::BoolCodec> || std::is_same_v<C, detail::U32Codec> ||
             std::is_same_v<C, detail::U64Codec>)
struct Canonical<C> {
    static void write(json::Writer& writer, const typename C::type& value) { C::write(writer, value); }
};

template <class E>
struct Canonical<detail::EnumCodec<E>> {
    static void write(json::Writer& writer, E value) { detail::EnumCodec<E>::write(writer, value); }
};

template <class C>
struct Canonical<detail::OptionalCodec<C>> {
    static void write(json::Writer& writer, const typename detail::OptionalCodec<C>::type& value) {
        if (value) {
            Canonical<C>::write(writer, *value);
        } else {
            // Whether an empty optional field appears at all is settled earlier, in write_field;
            // one that gets this far becomes an explicit null.
            writer.null();
        }
    }
};

template <class C>
struct Canonical<detail::ListCodec<C>> {
    static void write(json::Writer& writer, const typename detail::ListCodec<C>::type& list) {
        writer.begin_array();
        // Elements keep their order, since position in an array carries meaning; only objects
        // inside them are sorted.
        for (const auto& element : list) Canonical<C>::write(writer, element);
        writer.end_array();
    }
};

template <>
struct Canonical<detail::LocalizedCodec> {
    static void write(json::Writer& writer, const lang::Localized& value) {
        // Pointers are sorted, so the entries are neither copied nor moved. The fill below relies
        // on the value holding at most max_localized_entries.
        std::array<const lang::LocalizedEntry*, lang::max_localized_entries> sorted{};
        std::size_t count = 0;
        for (const auto& entry : value) sorted[count++] = &entry;
        // The sort stops at count because the slots after it are null and the comparison
        // dereferences both sides.
        std::sort(sorted.begin(), sorted.begin() + count,
                  [](const auto* a, const auto* b) { return a->lang.view() < b->lang.view(); });
        writer.begin_object();
        for (std::size_t i = 0; i < count; ++i) {
            writer.key(sorted[i]->lang.view());
            writer.string(sorted[i]->text.view());
        }
        writer.end_object();
    }
};

// The positions of a record's fields in ascending byte order of their keys.
template <class R>
constexpr auto key_order() {
    // Positions are sorted rather than the rules, because a position also selects the member in
    // write_field. Keys "b", "c", "a" at 0, 1, 2 give {2, 0, 1}.
    constexpr auto& rules = model::RecordRules<R>::fields;
    std::array<std::size_t, rules.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rules[a].key < rules[b].key; });
    return order;
}

template <class R>
struct Canonical<detail::RecordCodec<R>> {
    static void write(json::Writer& writer, const R& record) {
        static constexpr auto order = key_order<R>();
        writer.begin_object();
        // order[P] is a template argument, so the order must be a compile-time constant. The comma
        // fold runs left to right, which makes the sorted order the written order.
        [&]<std::size_t... P>(std::index_sequence<P...>) {
            (write_field<order[P]>(writer, record), ...);
        }(std::make_index_sequence<order.size()>{});
        writer.end_object();
    }

    template <std::size_t I>
    static void write_field(json::Writer& writer, const R& record) {
        using F = std::tuple_element_t<I, typename detail::Descriptor<R>::fields>;
        const auto& rule = model::RecordRules<R>::fields[I];
        const auto& member = record.*F::member;
        // This must come before the key is written, or a skipped field would leave a key without a
        // value.
        if (!detail::is_written(rule.presence, member)) return;
        writer.key(rule.key);
        // Going through Canonical again, not the codec's own write, keeps nested objects sorted
        // too.
        Canonical<typename F::codec>::write(writer, member);
    }
};

// The map is ordered by the bytes of its ids already.
template <>
struct Canonical<detail::CustomLanguagesCodec> {
    static void write(json::Writer& writer, const lang::CustomLanguages& value) {
        writer.begin_object();
        for (const auto& [id, definition] : value) {
            writer.key(id.view());
            Canonical<detail::RecordCodec<lang::Definition>>::write(writer, definition);
        }
        writer.end_object();
    }
};

}  // namespace

json::Result<Request> read_review_request(std::string_view bytes) {
    Source source(bytes, false);
    auto request = RecordCodec<Request>::read(source, Link{});
    if (!request) return request;
    // Reading the record is not enough: the request is returned only if the reader also finishes
    // without error.
    if (auto end = source.reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return request;
}

// Consumes the value. check_payload turns to this after read_review_request has failed, to report
// the fault in this reader's wording.
json::Result<Request> request_from_value(nlohmann::json&& value) {
    PathRecord paths(false);
    return RecordCodec<Request>::from_value(std::move(value), paths, Link{});
}

std::string encode_review_request(const Request& request) {
    std::string out;
    json::Writer writer(out);
    Canonical<RecordCodec<Request>>::write(writer, request);
    return out;
}

}  // namespace fernwick_core::managed
