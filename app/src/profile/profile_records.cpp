/*
 * Converts profile requests, service replies and outcomes between JSON and C++ types. Tables of
 * fields drive the reading: an entry names a member, says whether it is required and stores the
 * parsed value. A request is first sorted by its "kind" member and the rest is read with that
 * variant's table, while replies are read straight from their body text. Outcomes go the other way
 * and are written by hand under a "kind" of their own.
 */
#include "fernwick/profile/profile_records.hpp"

#include <array>

#include "fernwick/json_records.hpp"

namespace fernwick::profile {

namespace json = fernwick_core::json;
using namespace json_records;

namespace {

// Lists the accepted names for the unknown-variant error. It does not drive the dispatch, so a new
// kind must be added both here and to the comparisons in Request::deserialize.
constexpr std::array<std::string_view, 5> kKinds = {"get", "people", "save", "remove", "read"};

constexpr std::array<Field<Crop>, 3> kCropFields = {{
    {"x", true, [](json::Reader& r, Crop& c) { return store(read_u32(r), c.x); }},
    {"y", true, [](json::Reader& r, Crop& c) { return store(read_u32(r), c.y); }},
    {"size", true, [](json::Reader& r, Crop& c) { return store(read_u32(r), c.size); }},
}};

json::Result<Crop> read_crop(json::Reader& reader) { return read_record(reader, "struct Crop", kCropFields, true); }

// Get carries no data: {"kind":"get"} has become {} by the time this empty table is applied.
constexpr std::array<Field<Request::Get>, 0> kGetFields = {};
constexpr std::array<Field<Request::People>, 1> kPeopleFields = {{
    {"users", true, [](json::Reader& r, Request::People& p) { return store(read_text_list(r), p.users); }},
}};
constexpr std::array<Field<Request::Save>, 3> kSaveFields = {{
    {"expected_revision", true,
     [](json::Reader& r, Request::Save& s) { return store(read_u64(r), s.expected_revision); }},
    {"crop", true, [](json::Reader& r, Request::Save& s) { return store(read_crop(r), s.crop); }},
    {"image", true, [](json::Reader& r, Request::Save& s) { return store(read_text(r), s.image); }},
}};
constexpr std::array<Field<Request::Remove>, 1> kRemoveFields = {{
    {"expected_revision", true,
     [](json::Reader& r, Request::Remove& s) { return store(read_u64(r), s.expected_revision); }},
}};
constexpr std::array<Field<Request::Read>, 2> kReadFields = {{
    {"user", true, [](json::Reader& r, Request::Read& s) { return store(read_text(r), s.user); }},
    {"revision", true, [](json::Reader& r, Request::Read& s) { return store(read_u64(r), s.revision); }},
}};

// Reads the members besides "kind" as the variant's strict record.
template <class R, std::size_t N>
json::Result<Request> read_variant(const json::Value& members, std::string_view name, const std::array<Field<R>, N>& fields) {
    // The field tables read from a json::Reader, which works on text, so the parsed value is
    // written out again. The string is a named local so that it outlives the reader.
    const std::string text = json::to_text(members);
    json::Reader reader(text);
    auto record = read_record(reader, name, fields, true);
    if (!record) return std::unexpected(std::move(record.error()));
    return Request{std::move(*record)};
}

// photo and intent_digest may be left out, and their readers yield optionals. The other three
// members are required.
constexpr std::array<Field<Descriptor>, 5> kDescriptorFields = {{
    {"revision", true, [](json::Reader& r, Descriptor& d) { return store(read_u64(r), d.revision); }},
    {"contract", true, [](json::Reader& r, Descriptor& d) { return store(read_text(r), d.contract); }},
    {"photo", false, [](json::Reader& r, Descriptor& d) { return store(optional_u64(r), d.photo); }},
    {"intent_digest", false, [](json::Reader& r, Descriptor& d) { return store(optional_string(r), d.intent_digest); }},
    {"replayed", true, [](json::Reader& r, Descriptor& d) { return store(r.read_bool("a boolean"), d.replayed); }},
}};

json::Result<Descriptor> read_descriptor(json::Reader& reader) {
    // Passes false where the other records here pass true, so a descriptor is not read as a strict
    // record.
    return read_record(reader, "struct Descriptor", kDescriptorFields, false);
}

// Only user is required; a person may come without a revision, a photo or both.
constexpr std::array<Field<Person>, 3> kPersonFields = {{
    {"user", true, [](json::Reader& r, Person& p) { return store(read_text(r), p.user); }},
    {"revision", false, [](json::Reader& r, Person& p) { return store(optional_u64(r), p.revision); }},
    {"photo", false, [](json::Reader& r, Person& p) { return store(optional_u64(r), p.photo); }},
}};

json::Result<Person> read_person(json::Reader& reader) {
    return read_record(reader, "struct Person", kPersonFields, true);
}

constexpr std::array<Field<Answer>, 1> kAnswerFields = {{
    {"people", true, [](json::Reader& r, Answer& a) { return store(read_list(r, read_person), a.people); }},
}};

json::Result<Answer> read_answer(json::Reader& reader) {
    return read_record(reader, "struct Answer", kAnswerFields, true);
}

// Writes null for an empty value because the caller has already written the key, which must be
// followed by something.
void write_optional(json::Writer& writer, const std::optional<std::uint64_t>& value) {
    if (value) {
        writer.number(*value);
    } else {
        writer.null();
    }
}

}  // namespace

// Errors come in a set order: not an object, no kind, a kind that is not a string, an unknown
// kind, and only then faults in the variant's own members.
json::Result<Request> Request::deserialize(const json::Value& value) {
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "internally tagged enum ProfileRequest"));
    }
    const auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
    if (!kind->is_string()) return std::unexpected(json::invalid_type(json::describe_value(*kind), "variant identifier"));
    const std::string name = kind->get<std::string>();
    // Works on a copy because the input is const. kind has to be removed since the variant tables
    // do not list it and the strict reading would meet it as an unknown member.
    json::Value members = value;
    members.erase("kind");
    if (name == "get") return read_variant(members, "struct variant ProfileRequest::Get", kGetFields);
    if (name == "people") return read_variant(members, "struct variant ProfileRequest::People", kPeopleFields);
    if (name == "save") return read_variant(members, "struct variant ProfileRequest::Save", kSaveFields);
    if (name == "remove") return read_variant(members, "struct variant ProfileRequest::Remove", kRemoveFields);
    if (name == "read") return read_variant(members, "struct variant ProfileRequest::Read", kReadFields);
    // A request such as {"kind":"list"} ends here, and the error is given the five accepted names.
    return std::unexpected(json::unknown_variant(name, kKinds));
}

json::Result<Descriptor> Descriptor::deserialize(std::string_view body) { return read_body(body, read_descriptor); }

json::Result<Answer> Answer::deserialize(std::string_view body) { return read_body(body, read_answer); }

// Produces one of three shapes: {"kind":"state","state":{...}}, {"kind":"photo","bytes":[...]} or
// {"kind":"people","people":[...]}. Empty optionals are written as null, so the set of keys for a
// shape does not vary.
std::string Outcome::to_json_text() const {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("kind");
    if (const auto* state = std::get_if<Descriptor>(&value)) {
        writer.string("state");
        writer.key("state");
        writer.begin_object();
        writer.key("revision");
        writer.number(state->revision);
        writer.key("photo");
        write_optional(writer, state->photo);
        writer.key("intent_digest");
        if (state->intent_digest) {
            writer.string(*state->intent_digest);
        } else {
            writer.null();
        }
        writer.key("contract");
        writer.string(state->contract);
        writer.key("replayed");
        writer.boolean(state->replayed);
        writer.end_object();
    } else if (const auto* photo = std::get_if<Photo>(&value)) {
        writer.string("photo");
        writer.key("bytes");
        writer.begin_array();
        // The step through unsigned char keeps values in 0 to 255. Where char is signed, byte 0xFF
        // is -1, and converting that directly to 64 bits would write 18446744073709551615 in place
        // of 255.
        for (const char byte : photo->bytes) writer.number(static_cast<std::uint64_t>(static_cast<unsigned char>(byte)));
        writer.end_array();
    } else {
        writer.string("people");
        writer.key("people");
        writer.begin_array();
        // The two tests above have ruled out a descriptor and a photo, so std::get expects the
        // list of people here and throws if the variant holds something else. An empty list is
        // written as [].
        for (const auto& person : std::get<std::vector<Person>>(value)) {
            writer.begin_object();
            writer.key("user");
            writer.string(person.user);
            writer.key("revision");
            write_optional(writer, person.revision);
            writer.key("photo");
            write_optional(writer, person.photo);
            writer.end_object();
        }
        writer.end_array();
    }
    writer.end_object();
    return out;
}

}  // namespace fernwick::profile

namespace fernwick {

// Adapts Request::deserialize to the argument decoder, whose error type is a plain string, so only
// the message of the JSON error is kept.
std::expected<profile::Request, std::string> ArgDecoder<profile::Request>::decode(const fernwick_core::json::Value& value) {
    auto request = profile::Request::deserialize(value);
    if (!request) return std::unexpected(std::move(request.error().message));
    return std::move(*request);
}

}  // namespace fernwick
