/*
 * Checks the interface files embedded in the program against the build directory they came from,
 * and the way they are looked up and served. The first tests walk the embedded table and compare
 * paths, decompressed bytes and content types; the host page is then searched for the script and
 * stylesheet it loads, which must be in the table too. The last tests go through serve(), which
 * looks a path up, decompresses the body and attaches the policy to HTML pages, or answers with an
 * error.
 */
#include "fernwick/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "fernwick/app_config.hpp"

namespace fernwick::assets {
namespace {

namespace fs = std::filesystem;

// The build defines FERNWICK_UI_DIST as a path, and the directory must still exist when the tests
// run, because its files are read then.
const fs::path kDist = FERNWICK_UI_DIST;

// Binary mode keeps line endings as they are on disk; a translated newline would make the byte
// comparison fail. A file that can't be opened reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const EmbeddedAsset& host_page() {
    const EmbeddedAsset* page = embedded_interface().find("/native.html");
    EXPECT_NE(page, nullptr);
    return *page;
}

TEST(EmbeddedInterface, HoldsEveryBuiltFileAndEachDecompressesToItsBytes) {
    std::map<std::string, fs::path> built;
    for (const auto& item : fs::recursive_directory_iterator(kDist)) {
        if (item.is_regular_file()) {
            // Keys take the form of the table's paths, with a leading slash and forward slashes on
            // each platform: assets/a.js below the directory becomes "/assets/a.js".
            built.emplace("/" + item.path().lexically_relative(kDist).generic_string(), item.path());
        }
    }
    const auto entries = embedded_interface().entries();
    // Equal counts, together with the lookup of each entry below, show that the two sets match in
    // both directions, provided no path is embedded twice. A count alone would miss a renamed
    // file.
    ASSERT_EQ(entries.size(), built.size());
    for (const auto& entry : entries) {
        SCOPED_TRACE(std::string(entry.path));
        ASSERT_TRUE(built.contains(std::string(entry.path)));
        const auto body = decompress(entry);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, read_file(built.at(std::string(entry.path))));
    }
}

TEST(EmbeddedInterface, ContentTypesFollowTheExtension) {
    // A build that emits a file with another extension fails here until its type is added to this
    // map.
    const std::map<std::string, std::string> types = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},   {".txt", "text/plain"},
    };
    for (const auto& entry : embedded_interface().entries()) {
        SCOPED_TRACE(std::string(entry.path));
        const auto extension = fs::path(entry.path).extension().string();
        ASSERT_TRUE(types.contains(extension));
        EXPECT_EQ(entry.content_type, types.at(extension));
    }
}

// The page loads exactly one module script and one stylesheet, both from the table and both with
// crossorigin (the asset scheme serves them as CORS requests).
TEST(EmbeddedInterface, HostPageNamesItsScriptAndStylesheetFromTheTable) {
    const auto page = decompress(host_page());
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_EQ(page->find("<script>"), std::string::npos) << "no inline script may run under the policy";

    // Returns the address that follows `opening`, up to the closing quote, as a table path. The
    // openings end in "./", so src="./assets/native-x.js" gives "/assets/native-x.js". If the tag
    // is missing the result is empty, which the prefix checks below reject.
    const auto named = [&](std::string_view opening) -> std::string {
        const auto start = page->find(opening);
        if (start == std::string::npos) {
            return {};
        }
        const auto from = start + opening.size();
        return "/" + page->substr(from, page->find('"', from) - from);
    };
    const std::string script = named(R"(<script type="module" crossorigin src="./)");
    const std::string style = named(R"(<link rel="stylesheet" crossorigin href="./)");
    EXPECT_TRUE(script.starts_with("/assets/native-") && script.ends_with(".js")) << script;
    EXPECT_TRUE(style.starts_with("/assets/native-") && style.ends_with(".css")) << style;
    EXPECT_NE(embedded_interface().find(script), nullptr);
    EXPECT_NE(embedded_interface().find(style), nullptr);
    EXPECT_NE(embedded_interface().find("/icon.svg"), nullptr);
}

// Lookup does no normalizing: case, a query, a doubled slash, a dot segment or a trailing slash
// each make a different path, and a directory is not an entry.
TEST(AssetLookup, FindsOnlyTheExactPath) {
    const AssetTable& table = embedded_interface();
    ASSERT_NE(table.find("/native.html"), nullptr);
    for (const std::string_view path :
         {"", "/", "native.html", "/native.htm", "/native.html/", "/NATIVE.HTML", "/native.html?x=1", "//native.html",
          "/./native.html", "/assets", "/assets/", "/src/main.ts"}) {
        EXPECT_EQ(table.find(path), nullptr) << path;
    }
}

TEST(AssetServing, PagesCarryThePolicyAndNothingElseDoes) {
    const std::string policy = content_security_policy();
    for (const auto& entry : embedded_interface().entries()) {
        SCOPED_TRACE(std::string(entry.path));
        const auto response = serve(embedded_interface(), entry.path, policy);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->content_type, entry.content_type);
        EXPECT_EQ(response->content_security_policy, entry.content_type == "text/html" ? policy : "");
    }
}

TEST(AssetServing, RootAndUnknownPathsAreNotFound) {
    for (const std::string_view path : {"/", "", "/index.html", "/licenses/unknown.txt"}) {
        EXPECT_EQ(serve(embedded_interface(), path, "policy").error(), AssetError::not_found) << path;
    }
}

// A body that does not decompress to exactly its recorded size is refused, never served cut
// short or padded.
TEST(AssetServing, DamagedBodiesAreRefused) {
    const EmbeddedAsset& page = host_page();
    const std::string_view stream = page.compressed;
    // In order: a stream short of its last byte, an intact stream recorded one byte too small and
    // one too large, text that is no Brotli stream although 17 is its length, and an empty stream.
    // The last is refused even with size 0, since Brotli needs at least one byte to encode empty
    // content.
    const EmbeddedAsset damaged[] = {
        {"/a.html", "text/html", stream.substr(0, stream.size() - 1), page.size},
        {"/b.html", "text/html", stream, page.size - 1},
        {"/c.html", "text/html", stream, page.size + 1},
        {"/d.html", "text/html", "not brotli at all", 17},
        {"/e.html", "text/html", "", 0},
    };
    const AssetTable table(damaged);
    for (const auto& entry : damaged) {
        EXPECT_EQ(serve(table, entry.path, "policy").error(), AssetError::corrupt) << entry.path;
    }
    EXPECT_EQ(describe(AssetError::corrupt), "the embedded file is damaged");
}

}  // namespace
}  // namespace fernwick::assets
