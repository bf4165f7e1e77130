// The proxy choice shared by the HTTP client and the live transport, over a made-up environment.
#include <gtest/gtest.h>

#include <map>

#include "fernwick/service/proxy.hpp"

namespace fernwick::service {
namespace {

EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end() || found->second.empty()) return std::nullopt;
        return found->second;
    };
}

struct ProxyCase {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string scheme;
    std::string host;
    std::optional<std::string> expected;
};

TEST(ProxyChoice, FollowsTheEnvironmentVariablesInTheirOrder) {
    const std::vector<ProxyCase> cases = {
        {"nothing set", {}, "https", "api.example.com", std::nullopt},
        {"https_proxy first", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:1"}}, "https", "api.example.com", "http://a:1"},
        {"HTTPS_PROXY next", {{"HTTPS_PROXY", "http://b:1"}, {"all_proxy", "http://c:1"}}, "https", "api.example.com", "http://b:1"},
        {"an empty one counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:1"}}, "https", "x.example", "http://b:1"},
        {"all_proxy last", {{"http_proxy", "http://h:1"}, {"all_proxy", "http://c:1"}}, "https", "api.example.com", "http://c:1"},
        {"ALL_PROXY too", {{"ALL_PROXY", "http://C:1"}}, "https", "api.example.com", "http://C:1"},
        {"http_proxy for http", {{"http_proxy", "http://h:1"}, {"https_proxy", "http://a:1"}}, "http", "x.example", "http://h:1"},
        {"never HTTP_PROXY", {{"HTTP_PROXY", "http://H:1"}}, "http", "x.example", std::nullopt},
        {"loopback never", {{"https_proxy", "http://a:1"}}, "https", "127.0.0.1", std::nullopt},
        {"localhost never", {{"all_proxy", "http://a:1"}}, "https", "LocalHost", std::nullopt},
        {"no_proxy star", {{"https_proxy", "http://a:1"}, {"no_proxy", "*"}}, "https", "api.example.com", std::nullopt},
        {"no_proxy whole name", {{"https_proxy", "http://a:1"}, {"no_proxy", "other.org, API.example.com"}}, "https",
         "api.example.com", std::nullopt},
        {"no_proxy suffix", {{"https_proxy", "http://a:1"}, {"NO_PROXY", "example.com"}}, "https", "api.example.com", std::nullopt},
        {"no_proxy leading dot", {{"https_proxy", "http://a:1"}, {"no_proxy", ".example.com"}}, "https", "example.com", std::nullopt},
        {"no_proxy part of a label", {{"https_proxy", "http://a:1"}, {"no_proxy", "ample.com"}}, "https", "api.example.com",
         "http://a:1"},
        {"no_proxy another host", {{"https_proxy", "http://a:1"}, {"no_proxy", "example.org"}}, "https", "api.example.com",
         "http://a:1"},
        {"no_proxy before NO_PROXY", {{"https_proxy", "http://a:1"}, {"no_proxy", "example.org"}, {"NO_PROXY", "*"}}, "https",
         "api.example.com", "http://a:1"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(proxy_for(item.scheme, item.host, environment_of(item.environment)), item.expected) << item.name;
    }
}

TEST(ProxyChoice, TakesTheProxyAddressApart) {
    const auto full = parse_proxy_address("http://ann:p%40ss@proxy.example:3128/");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->scheme, "http");
    EXPECT_EQ(full->host, "proxy.example");
    EXPECT_EQ(full->port, "3128");
    EXPECT_EQ(full->authorization, std::optional<std::string>("Basic YW5uOnBAc3M="));

    const auto bare = parse_proxy_address("proxy.example");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->scheme, "http");
    EXPECT_EQ(bare->port, "1080");
    EXPECT_EQ(bare->authorization, std::nullopt);

    const auto socks = parse_proxy_address("socks5://[::1]:1081");
    ASSERT_TRUE(socks);
    EXPECT_EQ(socks->scheme, "socks5");
    EXPECT_EQ(socks->host, "::1");
    EXPECT_EQ(socks->port, "1081");

    for (const char* broken : {"http://ann:%4@proxy:1", "http://:1", "http://[::1:1", "http://proxy:"}) {
        EXPECT_FALSE(parse_proxy_address(broken)) << broken;
    }
}

}  // namespace
}  // namespace fernwick::service
