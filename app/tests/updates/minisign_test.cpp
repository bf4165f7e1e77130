/*
 * Checks the minisign key parser and signature verifier from two sides. The first tests use keys
 * and signatures from the release kit and alter one part at a time, so that each error value is
 * tied to its own cause. The interop tests exchange files with the external minisign program: its
 * signatures go to our verifier, and ours go to it. On our side, keys and signatures are passed as
 * the base64 of the whole minisign file, while the external program reads the plain files.
 */
#include "fernwick/updates/minisign.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "read_all.hpp"
#include "release_kit.hpp"

namespace fernwick::updates {
namespace {

namespace fs = std::filesystem;
using testing::SignatureForm;
using testing::SigningKey;

const std::string kArchive = testing::tar_gz({{"fernwick", "#!/bin/sh\necho new\n"}, {"fernctl", "binary"}});

// Reads the key through the same setting text the parser takes. On a parse failure it records the
// failure and returns an empty key, so the caller goes on without dereferencing a missing value.
MinisignKey key_of(const SigningKey& key) {
    auto parsed = parse_minisign_key(key.public_key_setting());
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(MinisignKey{});
}

TEST(Minisign, BothSigningFormsVerifyAndEveryForgeryIsTold) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    for (const auto form : {SignatureForm::legacy, SignatureForm::prehashed}) {
        SCOPED_TRACE(form == SignatureForm::legacy ? "Ed" : "ED");
        const std::string file = testing::sign_release(key, kArchive, form);
        EXPECT_TRUE(verify_minisign(key_of(key), testing::base64(file), kArchive).has_value());

        std::string changed = kArchive;
        // Flipping the lowest bit of the last byte changes the content but keeps the length; the
        // appended x below changes the length too.
        changed.back() ^= 1;
        EXPECT_EQ(verify_minisign(key_of(key), testing::base64(file), changed).error(), MinisignError::bad_signature);
        EXPECT_EQ(verify_minisign(key_of(key), testing::base64(file), kArchive + "x").error(),
                  MinisignError::bad_signature);

        // Another key with this key's id still fails on the signature itself.
        MinisignKey impostor = key_of(other);
        // With the id copied, the key id comparison passes and only the signature check can fail.
        // Without the copy, as in the second check below, the differing id is told as wrong_key.
        impostor.key_id = key.key_id;
        EXPECT_EQ(verify_minisign(impostor, testing::base64(file), kArchive).error(), MinisignError::bad_signature);
        EXPECT_EQ(verify_minisign(key_of(other), testing::base64(file), kArchive).error(), MinisignError::wrong_key);

        // A trusted comment edited after signing.
        std::string edited = file;
        // Only the comment text changes, so the signature over the archive still holds and the
        // failure comes from the second signature, which covers the comment. If the comment had no
        // file: in it, replace would throw instead of testing nothing.
        edited.replace(edited.find("file:"), 5, "FILE:");
        EXPECT_EQ(verify_minisign(key_of(key), testing::base64(edited), kArchive).error(),
                  MinisignError::bad_trusted_comment);
    }
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
    const auto key = SigningKey::generate();
    const std::string good = testing::sign_release(key, kArchive);
    // A good setting is the base64 of a comment line followed by a base64 key line. The short key
    // decodes to ten bytes, two for the algorithm and eight for the key id, which leaves none for
    // the public key.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"empty", ""},
        {"not base64", "not base64!"},
        {"no comment line", testing::base64(key.public_key_file().substr(key.public_key_file().find('\n') + 1))},
        {"key file itself, not its base64", key.public_key_file()},
        {"short key", testing::base64("untrusted comment: x\n" + testing::base64("Ed12345678") + "\n")},
    };
    for (const auto& [name, text] : keys) {
        EXPECT_EQ(parse_minisign_key(text).error(), MinisignError::malformed_key) << name;
    }
    std::string other_algorithm = good;
    // The second line of a signature file is base64 of the algorithm, key id and signature. It is
    // decoded, its first two bytes become EX, and it is encoded again at the same length, so only
    // the algorithm is wrong.
    const auto second = other_algorithm.find('\n') + 1;
    const auto packed = decode_base64(other_algorithm.substr(second, other_algorithm.find('\n', second) - second));
    ASSERT_TRUE(packed);
    other_algorithm.replace(second, other_algorithm.find('\n', second) - second, testing::base64("EX" + packed->substr(2)));
    // For the three-line case, rfind starts before the final newline and so finds the one ending
    // line three. With a, b, c and d on four lines, the size is 8, the search from index 6 finds
    // index 5, and the first 6 characters are kept.
    const std::vector<std::pair<std::string, std::string>> signatures = {
        {"empty", ""},
        {"signature file itself", good},
        {"three lines", testing::base64(good.substr(0, good.rfind('\n', good.size() - 2) + 1))},
        {"unknown algorithm", testing::base64(other_algorithm)},
    };
    for (const auto& [name, text] : signatures) {
        EXPECT_EQ(verify_minisign(key_of(key), text, kArchive).error(), MinisignError::malformed_signature) << name;
    }
    // CRLF line ends are read like LF.
    std::string crlf;
    // The comment was signed without carriage returns, so this passes only if they are dropped
    // before the signature is checked.
    for (const char c : good) {
        if (c == '\n') crlf += "\r\n";
        else crlf.push_back(c);
    }
    EXPECT_TRUE(verify_minisign(key_of(key), testing::base64(crlf), kArchive).has_value());
}

// Runs Debian's minisign with `arguments`; its exit status.
int run_minisign(const std::vector<std::string>& arguments) {
    std::string command = FERNWICK_MINISIGN;
    for (const auto& argument : arguments) command += " '" + argument + "'";
    // Standard input is empty, so a prompt from the program gets end of file instead of holding up
    // the test.
    command += " >/dev/null 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using testing::read_all;

// Gives each test a folder holding kArchive as release.tar.gz. The name depends only on the
// process id, so tests in one process reuse it, and the destructor must remove it between them.
class MinisignInterop : public ::testing::Test {
protected:
    MinisignInterop() : folder_(fs::temp_directory_path() / ("fernwick-minisign-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "release.tar.gz", std::ios::binary) << kArchive;
    }
    ~MinisignInterop() override { fs::remove_all(folder_); }

    fs::path folder_;
};

TEST_F(MinisignInterop, ItsSignaturesPassOurVerifierInBothForms) {
    // The -W option makes a secret key without a password, so the later signing calls need no
    // input.
    ASSERT_EQ(run_minisign({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()}), 0);
    const auto key = parse_minisign_key(testing::base64(read_all(folder_ / "key.pub")));
    ASSERT_TRUE(key.has_value());
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::vector<std::string> sign = {"-S", "-s", (folder_ / "key.sec").string(), "-m",
                                         (folder_ / "release.tar.gz").string(), "-t", "release 1.0.0"};
        if (legacy) sign.push_back("-l");
        ASSERT_EQ(run_minisign(sign), 0);
        const std::string signature = read_all(folder_ / "release.tar.gz.minisig");
        const auto second = signature.find('\n') + 1;
        const auto packed = decode_base64(signature.substr(second, signature.find('\n', second) - second));
        ASSERT_TRUE(packed);
        // Confirms that the program really wrote the form meant for this round; otherwise both
        // rounds could test the same one.
        EXPECT_EQ(packed->substr(0, 2), legacy ? "Ed" : "ED");
        EXPECT_TRUE(verify_minisign(*key, testing::base64(signature), kArchive).has_value());
        EXPECT_EQ(verify_minisign(*key, testing::base64(signature), kArchive + " ").error(),
                  MinisignError::bad_signature);
    }
}

TEST_F(MinisignInterop, OurSignaturesPassItsVerifierInBothForms) {
    const auto key = SigningKey::generate();
    std::ofstream(folder_ / "key.pub", std::ios::binary) << key.public_key_file();
    for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
        SCOPED_TRACE(form == SignatureForm::legacy ? "Ed" : "ED");
        // The program looks for the signature beside the file, under its name plus .minisig, and
        // reads it as plain text, so no base64 is added here.
        std::ofstream(folder_ / "release.tar.gz.minisig", std::ios::binary | std::ios::trunc)
            << testing::sign_release(key, kArchive, form);
        const std::vector<std::string> verify = {"-V", "-p", (folder_ / "key.pub").string(), "-m",
                                                 (folder_ / "release.tar.gz").string()};
        EXPECT_EQ(run_minisign(verify), 0);
        // And it refuses a changed file, so the pass above means something.
        std::ofstream(folder_ / "release.tar.gz", std::ios::binary | std::ios::app) << "x";
        EXPECT_NE(run_minisign(verify), 0);
        // Puts the signed bytes back, or the next round would verify an archive that still ends in
        // x.
        std::ofstream(folder_ / "release.tar.gz", std::ios::binary | std::ios::trunc) << kArchive;
    }
}

}  // namespace
}  // namespace fernwick::updates
