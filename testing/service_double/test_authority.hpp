// A certificate authority made for one test run, and a server certificate it signed for
// 127.0.0.1, localhost and service.test (a name only a test proxy resolves, to 127.0.0.1), so
// that the double can speak TLS and a client that trusts only this authority can check it. Keys are P-256, made fresh each time; nothing is written to disk.
//
// Thread-safety: pure; each call makes a new authority.
#pragma once

#include <string>

namespace fernwick::testing {

struct TestAuthority {
    std::string authority_pem;
    std::string server_certificate_pem;
    std::string server_key_pem;
};

TestAuthority make_test_authority();

}  // namespace fernwick::testing
