/*
 * Runs one live store request: its arguments are checked first, then the live_method overload for
 * the variant it holds is called with the connection and a proof seal.
 */
#include "fernwick/live/live_executor.hpp"

#include "fernwick/live/live_checks.hpp"
#include "fernwick/live/live_methods.hpp"

namespace fernwick::live_store {

namespace {

LiveAnswer run_live_method(Connection& connection, ProofSeal& proof, Request request) {
    if (auto checked = check_request_arguments(request); !checked) return std::unexpected(checked.error());
    const LiveCall call{connection, proof};
    return std::visit([&](const auto& method) { return live_method(call, method); }, request.method);
}

}  // namespace

LiveAnswer execute_live_store_request(Connection& connection, Request request) {
    ProofSeal none;
    return run_live_method(connection, none, std::move(request));
}

LiveExecutor live_store_executor(std::shared_ptr<platform::CredentialStore> credentials,
                                 platform::CredentialTarget proof_key) {
    // The seal is held by shared pointer, so copies of the returned function use the same one and
    // keep it alive between requests.
    auto proof = std::make_shared<ProofSeal>(std::move(credentials), std::move(proof_key));
    return [proof](Connection& connection, Request request) {
        return run_live_method(connection, *proof, std::move(request));
    };
}

}  // namespace fernwick::live_store
