// Runs the real fernctl program with a chosen command line and environment in a scratch home, and
// captures its exit code and both streams.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct FernctlRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// A private home for one test: HOME, XDG folders and FERNWICK_DATA point inside it.
class ToolHome {
public:
    ToolHome();
    ~ToolHome();
    ToolHome(const ToolHome&) = delete;
    ToolHome& operator=(const ToolHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path library() const { return root_ / "Documents" / "Fernwick"; }

    /// Writes a file (creating its folders) relative to the home, or at an absolute path.
    void write(const std::filesystem::path& path, std::string_view bytes) const;

    /// The environment the tool runs with; tests may change it.
    std::map<std::string, std::string> environment;

    FernctlRun run(const std::vector<std::string>& arguments, const std::string& program = FERNCTL_PATH) const;

private:
    std::filesystem::path root_;
};

/// `first` followed by `rest`.
inline std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}
