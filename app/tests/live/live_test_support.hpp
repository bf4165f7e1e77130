// What the live store tests share: the fixed answers as the page receives them, a data folder of
// the test's own, and an executor whose behaviour each `instances` request's account chooses.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fernwick/live/live_storage.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::testing {

inline constexpr char kStorageReply[] = R"({"code":"storage","message":"Changes could not be saved on this device."})";
inline constexpr char kStalePageReply[] =
    R"({"code":"stale-page","message":"This page no longer owns its live storage requests."})";
inline constexpr char kPermissionDeniedReply[] =
    R"({"code":"permission-denied","message":"You no longer have permission to edit this deck."})";

// The JSON text of a string.
inline std::string quoted(std::string_view text) { return fernwick_core::json::to_text(fernwick_core::json::Value(text)); }

inline std::string live_store_arguments(std::string_view page, std::string_view method, std::string_view args) {
    return "{\"page\":" + quoted(page) + ",\"method\":" + quoted(method) + ",\"args\":" + std::string(args) + "}";
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder removed with the test.
class TemporaryFolder {
public:
    TemporaryFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("fernwick-live-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // The storage thread may still be closing its databases, which removes their "-wal" and
    // "-shm" files under our feet: a removal that races with it is tried again.
    ~TemporaryFolder() {
        std::error_code error;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::remove_all(path_, error);
            if (!error) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};

// Runs `instances` requests by their account: every one records its account and inserts an
// instance row under it; "hold" then waits until released, a name starting with "fail" answers
// the storage failure after its insert, one starting with "commit-fails" makes its commit fail,
// "settings" answers the connection's settings; every other answers its account. Other methods
// record their name and answer "done" without writing.
struct ScriptedStore {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool holding = false;
    std::vector<std::string> order;
    std::string thread_name;

    void release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
    void wait_until_holding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }

    live_store::LiveExecutor executor() {
        return [this](fernwick_core::sqlite::Connection& connection, live_store::Request request) -> live_store::LiveAnswer {
            using fernwick_core::json::Value;
            sqlite3_commit_hook(connection.handle(), nullptr, nullptr);
            const auto* instances = std::get_if<live_store::Request::Instances>(&request.method);
            if (instances == nullptr) {
                std::lock_guard lock(mutex);
                order.emplace_back(live_store::kMethodNames[request.method.index()]);
                return Value("done");
            }
            const std::string account = instances->account;
            {
                std::unique_lock lock(mutex);
                order.push_back(account);
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                thread_name = name;
                if (account == "hold") {
                    holding = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return !hold; });
                }
            }
            if (account == "settings") {
                Value settings = Value::object();
                for (const char* pragma : {"max_page_count", "page_size", "journal_size_limit", "synchronous"}) {
                    auto statement = connection.prepare(std::string("PRAGMA ") + pragma);
                    if (statement && statement->step().value_or(false)) settings[pragma] = statement->column_int64(0);
                }
                return settings;
            }
            auto insert = connection.prepare("INSERT INTO instances(account,id,created,data) VALUES(?,'id',1,'{}')");
            if (!insert || !insert->bind_text(1, account) || !insert->run()) return std::unexpected(live_store::kStorageError);
            if (account.starts_with("fail")) return std::unexpected(live_store::kStorageError);
            if (account.starts_with("commit-fails")) {
                sqlite3_commit_hook(connection.handle(), [](void*) { return 1; }, nullptr);
            }
            return Value(account);
        };
    }
};

}  // namespace fernwick::testing
