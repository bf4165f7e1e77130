// fernwick-embed-assets DIST OUT.cpp OUT.bin
//
// Build step that turns the built web interface (every file under DIST) into the asset table of
// fernwick/assets.hpp: each file is Brotli-compressed into OUT.bin, and OUT.cpp holds the table
// sorted by path, pulling OUT.bin into the program's read-only data with `.incbin` (much faster
// to compile than megabytes of array initialisers). A file whose type has no content type here
// stops the build, so nothing is served with a guessed type.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FileType {
    std::string_view extension;
    std::string_view content_type;
    BrotliEncoderMode mode;
    int quality;
};

// Fonts are compressed already: Brotli gains nothing on them, so they get a quick setting.
constexpr FileType kFileTypes[] = {
    {".html", "text/html", BROTLI_MODE_TEXT, BROTLI_MAX_QUALITY},
    {".js", "text/javascript", BROTLI_MODE_TEXT, BROTLI_MAX_QUALITY},
    {".css", "text/css", BROTLI_MODE_TEXT, BROTLI_MAX_QUALITY},
    {".svg", "image/svg+xml", BROTLI_MODE_TEXT, BROTLI_MAX_QUALITY},
    {".txt", "text/plain", BROTLI_MODE_TEXT, BROTLI_MAX_QUALITY},
    {".woff2", "font/woff2", BROTLI_MODE_FONT, 1},
};

struct Entry {
    std::string path;  // "/" + the path under DIST, with forward slashes
    const FileType* type = nullptr;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0;
};

const FileType* type_of(const fs::path& file) {
    const std::string extension = file.extension().string();
    for (const auto& type : kFileTypes) {
        if (type.extension == extension) {
            return &type;
        }
    }
    return nullptr;
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> compress(std::string_view body, const FileType& type) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(type.quality, BROTLI_DEFAULT_WINDOW, type.mode, body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(out_size);
    return out;
}

// A C++ string literal of `text` (paths and content types: printable ASCII).
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + '"';
}

int fail(const std::string& message) {
    std::fprintf(stderr, "fernwick-embed-assets: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return fail("usage: fernwick-embed-assets DIST OUT.cpp OUT.bin");
    }
    const fs::path dist = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);
    if (out_bin.string().find_first_of("\"\\\n") != std::string::npos) {
        return fail("the output path cannot be named in assembly: " + out_bin.string());
    }

    std::error_code error;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (error) {
        return fail("cannot read " + dist.string() + ": " + error.message());
    }

    std::vector<Entry> entries;
    std::string blob;
    for (const auto& file : files) {
        Entry entry;
        entry.path = "/" + file.lexically_relative(dist).generic_string();
        entry.type = type_of(file);
        if (entry.type == nullptr) {
            return fail("no content type for " + entry.path);
        }
        const auto body = read_file(file);
        if (!body) {
            return fail("cannot read " + file.string());
        }
        const auto compressed = compress(*body, *entry.type);
        if (!compressed) {
            return fail("cannot compress " + entry.path);
        }
        entry.offset = blob.size();
        entry.compressed_size = compressed->size();
        entry.size = body->size();
        blob += *compressed;
        entries.push_back(std::move(entry));
    }
    std::ranges::sort(entries, {}, &Entry::path);
    if (std::ranges::find(entries, std::string("/native.html"), &Entry::path) == entries.end()) {
        return fail("the built interface has no /native.html");
    }

    std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
    bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!bin.flush()) {
        return fail("cannot write " + out_bin.string());
    }

    std::ostringstream cpp;
    cpp << "// Generated by fernwick-embed-assets from the built web interface. Do not edit.\n"
        << "#include \"fernwick/assets.hpp\"\n\n"
        << "asm(\".section .rodata\\n\"\n"
        << "    \".balign 16\\n\"\n"
        << "    \".globl fernwick_embedded_interface\\n\"\n"
        << "    \".hidden fernwick_embedded_interface\\n\"\n"
        << "    \"fernwick_embedded_interface:\\n\"\n"
        << "    \".incbin \\\"" << out_bin.string() << "\\\"\\n\"\n"
        << "    \".previous\\n\");\n\n"
        << "extern \"C\" const char fernwick_embedded_interface[];\n\n"
        << "namespace fernwick::assets {\n\n"
        << "namespace {\n\n"
        << "const EmbeddedAsset kEntries[] = {\n";
    for (const auto& entry : entries) {
        cpp << "    {" << quoted(entry.path) << ", " << quoted(entry.type->content_type)
            << ", {fernwick_embedded_interface + " << entry.offset << ", " << entry.compressed_size << "}, "
            << entry.size << "},\n";
    }
    cpp << "};\n\n"
        << "}  // namespace\n\n"
        << "const AssetTable& embedded_interface() {\n"
        << "    static const AssetTable table(kEntries);\n"
        << "    return table;\n"
        << "}\n\n"
        << "}  // namespace fernwick::assets\n";
    std::ofstream out(out_cpp, std::ios::trunc);
    out << cpp.str();
    if (!out.flush()) {
        return fail("cannot write " + out_cpp.string());
    }
    return 0;
}
