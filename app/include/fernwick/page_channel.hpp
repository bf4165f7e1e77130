// The channels a page makes for events of its own, and the command arguments that carry them.
//
// The page passes a channel as {"channel": n}, n a number from 1 to 2^53-1 that it chose. The host
// registers `PageChannels` as a managed state and hands texts to such a channel its own way: the
// window calls `globalThis.__fernwickChannel(n, text)` in the page, the test host writes an
// event-stream message {"channel": n, "message": text}. Texts arrive in the order they were handed
// over; a hand-over fails once that page has started to load again or its window is gone.
//
// Thread-safety: a sink may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick {

// Hands one text to a page's channel; true when it was handed over.
using ChannelSink = std::function<bool(std::string_view text)>;

struct PageChannels {
    std::function<ChannelSink(std::string_view webview, std::uint64_t id)> open;
};

// The sink of channel `id` of the page in `webview`; one that hands nothing over when the host
// registered no channels.
ChannelSink open_page_channel(AppHandle& app, std::string_view webview, std::uint64_t id);

struct PageChannel {
    std::uint64_t id = 0;
};

// Arguments of the live commands: a page's channel, a sequence (u64) and a close code (u16). A
// value out of range is refused as "invalid value", like the other integer arguments.
template <>
struct ArgDecoder<PageChannel> {
    static std::expected<PageChannel, std::string> decode(const fernwick_core::json::Value& value);
};
template <>
struct ArgDecoder<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> decode(const fernwick_core::json::Value& value);
};
template <>
struct ArgDecoder<std::uint16_t> {
    static std::expected<std::uint16_t, std::string> decode(const fernwick_core::json::Value& value);
};

}  // namespace fernwick
