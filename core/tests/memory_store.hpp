// A test fixture holding an in-memory shared-deck store with the current schema.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_test {

class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto memory = fernwick_core::sqlite::Connection::open(":memory:");
        ASSERT_TRUE(memory.has_value());
        db_ = std::move(*memory);
        ASSERT_TRUE(fernwick_core::managed::set_up_shared_store(*db_).has_value());
    }

    fernwick_core::sqlite::Connection& db() { return *db_; }

    std::optional<fernwick_core::sqlite::Connection> db_;
};

}  // namespace fernwick_test
