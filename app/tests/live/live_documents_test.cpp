// Instances and document records: ordering, time bounds, sealed proofs, listing bounds, stored
// texts, and what an unreadable record does.
#include "live_methods_fixture.hpp"

namespace fernwick::testing {
namespace {

std::string instance_json(std::string_view account, std::string_view id, std::string_view proof, bool registered,
                          std::string_view created) {
    return fmt::format(R"([{{"account":"{}","id":"{}","proof":"{}","registered":{},"created":{}}}])", account, id, proof,
                       registered, created);
}
// The answer form: members in byte order.
std::string listed(std::string_view account, std::string_view id, std::string_view proof, bool registered,
                   std::string_view created) {
    return fmt::format(R"({{"account":"{}","created":{},"id":"{}","proof":"{}","registered":{}}})", account, created,
                       id, proof, registered);
}

TEST_F(LiveMethodsTest, InstancesAreListedByCreatedThenIdAndReplacedWhole) {
    expect_all({
        {"instances", R"(["a"])", "[]"},
        {"putInstance", instance_json("a", "i2", "p2", false, "5"), "null"},
        {"putInstance", instance_json("a", "i1", "p1", true, "5"), "null"},
        {"putInstance", instance_json("a", "i0", "p0", false, "9"), "null"},
        {"putInstance", R"([["b","i1","other",true,1]])", "null"},
        {"instances", R"(["a"])",
         "[" + listed("a", "i1", "p1", true, "5") + "," + listed("a", "i2", "p2", false, "5") + "," +
             listed("a", "i0", "p0", false, "9") + "]"},
        // Replaced under the same account and id, registered going back to false.
        {"putInstance", instance_json("a", "i1", "p1b", false, "1"), "null"},
        {"instances", R"(["a"])",
         "[" + listed("a", "i1", "p1b", false, "1") + "," + listed("a", "i2", "p2", false, "5") + "," +
             listed("a", "i0", "p0", false, "9") + "]"},
        {"instances", R"(["b"])", "[" + listed("b", "i1", "other", true, "1") + "]"},
    });
}

TEST_F(LiveMethodsTest, PutInstanceChecksItsTextsAndTime) {
    expect_all({
        {"putInstance", instance_json("a", "max", "p", false, "9007199254740991"), "null"},
        {"putInstance", instance_json("a", "over", "p", false, "9007199254740992"), kStorageReply},
        {"putInstance", instance_json("a", "negative", "p", false, "-1"), kStorageReply},
        {"putInstance", instance_json("a", "empty-proof", "", false, "1"), kStorageReply},
        {"putInstance", instance_json("a", std::string(513, 'i'), "p", false, "1"), kStorageReply},
        {"putInstance", instance_json("a", std::string(512, 'i'), "p", false, "1"), "null"},
        {"instances", R"(["a"])",
         "[" + listed("a", std::string(512, 'i'), "p", false, "1") + "," +
             listed("a", "max", "p", false, "9007199254740991") + "]"},
    });
    EXPECT_EQ(column("SELECT id FROM instances ORDER BY id").size(), 2u);
}

TEST_F(LiveMethodsTest, TheProofIsSealedOnTheDeviceAndNeverStoredInTheClear) {
    const std::string proof = "proof-7c1e4b0f-clear-text-never-stored";
    EXPECT_EQ(run("putInstance", instance_json("a", "i", proof, true, "3")), "null");
    EXPECT_EQ(run("instances", R"(["a"])"), "[" + listed("a", "i", proof, true, "3") + "]");
    const std::string stored = single("SELECT data FROM instances");
    EXPECT_EQ(stored.find(proof), std::string::npos);
    EXPECT_TRUE(stored.starts_with(R"({"account":"a","id":"i","proof":")")) << stored;
    for (const char* suffix : {"", "-wal"}) {
        const auto path = live_file().string() + suffix;
        if (!std::filesystem::exists(path)) continue;
        EXPECT_EQ(file_bytes(path).find(proof), std::string::npos) << path;
    }
    // The key is one random 32-byte key in the credential store.
    const auto key = credentials_->value("dev.fernwick/live/proof-key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 44u);
}

TEST_F(LiveMethodsTest, ASealedProofCannotMoveToAnotherInstance) {
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "secret", false, "1")), "null");
    EXPECT_EQ(run("putInstance", instance_json("a", "j", "other", false, "2")), "null");
    // j's row now carries i's sealed proof under j's name.
    const std::string sealed_i = single("SELECT data FROM instances WHERE id='i'");
    std::string moved = sealed_i;
    moved.replace(moved.find(R"("id":"i")"), 8, R"("id":"j")");
    execute("UPDATE instances SET data='" + moved + "' WHERE id='j'");
    EXPECT_EQ(run("instances", R"(["a"])"), "[" + listed("a", "i", "secret", false, "1") + "]");
}

TEST_F(LiveMethodsTest, WithoutItsKeyAnInstanceIsLeftOutAndStillCleared) {
    EXPECT_EQ(run("putInstance", instance_json("a", "old", "p", false, "1")), "null");
    ASSERT_TRUE(credentials_->remove(live_store::live_proof_key_target("dev.fernwick")));
    restart();  // the new thread fetches the key again
    expect_all({
        {"instances", R"(["a"])", "[]"},
        // A new instance seals under a new key and is listed; the old one stays left out.
        {"putInstance", instance_json("a", "new", "q", false, "2"), "null"},
        {"instances", R"(["a"])", "[" + listed("a", "new", "q", false, "2") + "]"},
        {"clearAccount", R"(["a"])", "null"},
    });
    EXPECT_TRUE(column("SELECT id FROM instances").empty());
}

TEST_F(LiveMethodsTest, AFailingCredentialStoreStoresNothing) {
    credentials_->fail_next(platform::MemoryCredentialStore::Operation::read);
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "p", false, "1")), kStorageReply);
    EXPECT_TRUE(column("SELECT id FROM instances").empty());
    EXPECT_FALSE(credentials_->value("dev.fernwick/live/proof-key"));
    credentials_->fail_next(platform::MemoryCredentialStore::Operation::write);
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "p", false, "1")), kStorageReply);
    EXPECT_TRUE(column("SELECT id FROM instances").empty());
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "p", false, "1")), "null");
}

TEST_F(LiveMethodsTest, InstancesReadAtMost32MiBOfStoredText) {
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "p", false, "1")), "null");
    const std::string data = single("SELECT data FROM instances");
    // Two copies of the row padded with blanks after the value bring the total to exactly 32 MiB.
    const std::size_t total = 33'554'432;
    const std::size_t rest = total - data.size();
    const std::size_t first = rest / 2;
    const std::size_t second = rest - first;
    {
        auto connection = live_connection();
        for (auto [id, pad] : {std::pair{"x1", first - data.size()}, std::pair{"x2", second - data.size()}}) {
            auto insert = connection.prepare("INSERT INTO instances VALUES('a',?1,2,?2)");
            ASSERT_TRUE(insert);
            ASSERT_TRUE(insert->bind_text(1, id));
            ASSERT_TRUE(insert->bind_text(2, data + std::string(pad, ' ')));
            ASSERT_TRUE(insert->run());
        }
    }
    const std::string one = listed("a", "i", "p", false, "1");
    EXPECT_EQ(run("instances", R"(["a"])"), "[" + one + "," + one + "," + one + "]");
    execute("UPDATE instances SET data=data||' ' WHERE id='x2'");
    EXPECT_EQ(run("instances", R"(["a"])"), kStorageReply);
}

TEST_F(LiveMethodsTest, AnUnreadableInstanceFailsTheListingUntilReplaced) {
    EXPECT_EQ(run("putInstance", instance_json("a", "i", "p", false, "1")), "null");
    execute("INSERT INTO instances VALUES('a','bad',2,'not json')");
    expect_all({
        {"instances", R"(["a"])", kStorageReply},
        {"instances", R"(["b"])", "[]"},
        {"putInstance", instance_json("a", "bad", "q", false, "2"), "null"},
        {"instances", R"(["a"])",
         "[" + listed("a", "i", "p", false, "1") + "," + listed("a", "bad", "q", false, "2") + "]"},
    });
}

TEST_F(LiveMethodsTest, DocumentRecordsAreStoredInTheirCompactForm) {
    const std::string k = key_members("a", "i", "d/c");
    const std::string without =
        R"({"account":"a","instance":"i","document":"d/c","generation":null,"allocation":"al","replica":null,"base":""})";
    EXPECT_EQ(run("putDocument", "[{" + k + R"(,"allocation":"al","base":"","recovery":null,"extra":1}])"), "null");
    EXPECT_EQ(single("SELECT data FROM documents"), without);
    EXPECT_EQ(run("putDocument", "[{" + k + R"(,"allocation":"al","base":""}])"), "null");
    EXPECT_EQ(single("SELECT data FROM documents"), without);
    expect_all({
        {"putDocument", "[{" + k + R"(,"allocation":"al","base":"","replica":4294967296}])", kStorageReply},
        {"putDocument", "[{" + k + R"(,"allocation":"al","base":"","replica":-1}])", kStorageReply},
        {"putDocument", "[{" + k + R"(,"allocation":"al","base":"","recovery":["x","refused",null]}])", kStorageReply},
        {"putDocument", "[{" + k + R"(,"allocation":"al","base":"QQ","generation":"g"}])", kStorageReply},
    });
    EXPECT_EQ(single("SELECT data FROM documents"), without);
    EXPECT_EQ(run("putDocument", "[{" + k +
                                     R"(,"generation":"g","allocation":"al","replica":4294967295,"base":"QQ==",)"
                                     R"("recovery":{"allocation":"r","why":{"collision":null}}}])"),
              "null");
    EXPECT_EQ(single("SELECT data FROM documents"),
              R"({"account":"a","instance":"i","document":"d/c","generation":"g","allocation":"al",)"
              R"("replica":4294967295,"base":"QQ==","recovery":{"allocation":"r","why":"collision","code":null,)"
              R"("generation":null}})");
    EXPECT_EQ(single("SELECT generation FROM documents"), "g");
    EXPECT_EQ(run("load", "[" + key_json("a", "i", "d/c") + "]"),
              R"({"commands":[],"pending":[],"record":{"account":"a","allocation":"al","base":"QQ==",)"
              R"("document":"d/c","generation":"g","instance":"i","recovery":{"allocation":"r","code":null,)"
              R"("generation":null,"why":"collision"},"replica":4294967295},"rows":[]})");
}

TEST_F(LiveMethodsTest, AnUnreadableRecordFailsLoadAndChecksUntilReplaced) {
    EXPECT_EQ(run("putDocument", "[" + document_json("a", "i", "d/c", R"("g")") + "]"), "null");
    execute("UPDATE documents SET data='[]'");
    const std::string k = key_json("a", "i", "d/c");
    expect_all({
        {"load", "[" + k + "]", kStorageReply},
        {"append", "[" + k + R"(,"g","remote","QQ=="])", kStorageReply},
        {"putDocument", "[" + document_json("a", "i", "d/c", R"("g")") + "]", "null"},
        {"append", "[" + k + R"(,"g","remote","QQ=="])", "1"},
    });
}

}  // namespace
}  // namespace fernwick::testing
