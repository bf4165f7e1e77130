// The checks a live store request passes before it touches the store: the live text rule (1 to
// 512 bytes of UTF-8 without a zero byte), the key check, the document and command input checks,
// the ranges of times and seq lists, a pending value's slot, and strict bounded Base64.
//
// Every check answers success or the one storage error, whatever failed; none reads the store.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fernwick/live/live_request.hpp"

namespace fernwick::live_store {

using Checked = std::expected<void, FixedCommandError>;

inline constexpr std::size_t kLiveTextLimit = 512;
inline constexpr std::int64_t kLatestLiveTime = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::size_t kSeqListLimit = 65'536;
inline constexpr std::size_t kIntentLimit = 65'536;
inline constexpr std::size_t kDocumentBaseLimit = 4'194'304;

Checked check_live_text(std::string_view text);
// The account, then the instance, then the document.
Checked check_live_key(const Key& key);
// The key, the generation when given, the allocation, the base as Base64 of at most 4 MiB, then
// the recovery's allocation, code and generation.
Checked check_live_document(const Document& document);
// The operation, generation and base; then the intent, which must be an object whose compact JSON
// text has at most 65,536 bytes.
Checked check_command_input(const CommandInput& input);
// 0 to 2^53 - 1.
Checked check_live_time(std::int64_t time);
// At most 65,536 seqs, each from 1 to 2^53 - 1.
Checked check_live_seqs(std::span<const std::int64_t> seqs);
// The row, then the field, then the language when one is given.
Checked check_pending_slot(std::string_view row, std::string_view field, const std::optional<std::string>& language);

// The argument checks of the request's method, in the method's order, that need nothing but the
// request: its texts, keys, records, times, seq lists, slots, the draft count of `rebuild` and
// the Base64 bytes of `append` (1 MiB for a local row, 4 MiB for a remote one) and `movePending`
// (1 MiB). The checks that read the store (generations, the kept bound) come with the methods.
Checked check_request_arguments(const Request& request);

inline constexpr std::size_t kLocalRowLimit = 1'048'576;
inline constexpr std::size_t kRemoteRowLimit = 4'194'304;
inline constexpr std::size_t kRebuildDraftLimit = 4'096;

// The bytes of `text` read as Base64 (standard alphabet, "=" padding required, no other
// characters, zero trailing bits), when they are at most `limit`; none otherwise. A text longer
// than any encoding of `limit` bytes is refused before it is read. The empty text is no bytes.
std::optional<std::string> decode_bounded_base64(std::string_view text, std::size_t limit);
// Standard Base64 with "=" padding. Table-driven and not constant-time: it encodes the stored
// bytes of whole documents, none of them secret enough to need that.
std::string encode_live_base64(std::string_view bytes);

}  // namespace fernwick::live_store
