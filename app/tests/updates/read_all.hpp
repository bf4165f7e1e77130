// The bytes of a file the updater's tests read back: a release it downloaded or installed.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fernwick::testing {

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace fernwick::testing
