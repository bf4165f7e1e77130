// The records of profile requests: what the page asks (`Request`, with the photo's `Crop`), what
// the service answers (`Descriptor` for the profile state, `Answer` with its `Person` list for a
// people lookup) and what the command answers the page (`Outcome`).
//
// `Request` is read from the argument value the page sent: an object tagged by "kind", each kind
// with exactly its own keys. `Descriptor` is lenient (unknown keys are skipped with their values);
// `Answer` and `Person` are strict. Integers are unsigned JSON numbers without fraction or
// exponent. Range checks are the command's, not the readers'. An outcome is written as compact
// JSON with its keys in a fixed order.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick/dispatcher.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::profile {

// The square of the uploaded image that becomes the photo, in pixels.
struct Crop {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t size = 0;
    bool operator==(const Crop&) const = default;
};

struct Request {
    // The signed-in learner's own profile state.
    struct Get {
        bool operator==(const Get&) const = default;
    };
    // The profile revision and photo of several accounts.
    struct People {
        std::vector<std::string> users;
        bool operator==(const People&) const = default;
    };
    // A new photo: the image file in Base64, forwarded as it is.
    struct Save {
        std::uint64_t expected_revision = 0;
        Crop crop;
        std::string image;
        bool operator==(const Save&) const = default;
    };
    struct Remove {
        std::uint64_t expected_revision = 0;
        bool operator==(const Remove&) const = default;
    };
    // The published photo of one account under one revision.
    struct Read {
        std::string user;
        std::uint64_t revision = 0;
        bool operator==(const Read&) const = default;
    };

    std::variant<Get, People, Save, Remove, Read> kind;

    // Photo changes; the others only read.
    bool is_write() const { return std::holds_alternative<Save>(kind) || std::holds_alternative<Remove>(kind); }

    static fernwick_core::json::Result<Request> deserialize(const fernwick_core::json::Value& value);
    bool operator==(const Request&) const = default;
};

// The profile state as the service describes it.
struct Descriptor {
    std::uint64_t revision = 0;
    std::string contract;
    std::optional<std::uint64_t> photo;
    std::optional<std::string> intent_digest;
    bool replayed = false;

    // The whole body: one JSON value with only white space around it.
    static fernwick_core::json::Result<Descriptor> deserialize(std::string_view body);
    bool operator==(const Descriptor&) const = default;
};

struct Person {
    std::string user;
    std::optional<std::uint64_t> revision;
    std::optional<std::uint64_t> photo;
    bool operator==(const Person&) const = default;
};

// The service's answer to a people lookup.
struct Answer {
    std::vector<Person> people;

    static fernwick_core::json::Result<Answer> deserialize(std::string_view body);
    bool operator==(const Answer&) const = default;
};

// What the command answers: the profile state, a photo's bytes, or the people looked up.
struct Outcome {
    struct Photo {
        std::string bytes;
    };
    std::variant<Descriptor, Photo, std::vector<Person>> value;

    // {"kind":"state","state":{"revision","photo","intent_digest","contract","replayed"}},
    // {"kind":"photo","bytes":[numbers]} or {"kind":"people","people":[{"user","revision","photo"}]}.
    std::string to_json_text() const;
};

}  // namespace fernwick::profile

namespace fernwick {

template <>
struct ArgDecoder<profile::Request> {
    static std::expected<profile::Request, std::string> decode(const fernwick_core::json::Value& value);
};

}  // namespace fernwick
