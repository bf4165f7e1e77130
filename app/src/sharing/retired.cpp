// `retired`: the decks this learner left or stopped sharing in the current library folder, with
// whether a copy was kept, a page at a time.

#include <utility>
#include <vector>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/retention.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

// One row more than this is read, which shows whether another page follows without a separate
// count.
constexpr std::int64_t kPageSize = 100;

}  // namespace

void retained_decks_page(std::shared_ptr<SharingRequest> request, std::optional<std::int64_t> before,
                         SharingDone done) {
    // The reference points into the request, which this function's own pointer keeps alive to the
    // end.
    const auto& session = *request->session;
    auto rows = run_guarded_step(request->app, session, [&](AppContext& context) -> Checked<std::vector<managed::RetainedDeck>> {
        auto read = managed::select_retained_decks(context.sharing_store, context.library.root, session.account_id,
                                                   before, kPageSize + 1);
        if (!read) return std::unexpected(managed_error_to_command_error(std::move(read.error())));
        return std::move(*read);
    });
    if (!rows) return done(std::unexpected(std::move(rows.error())));

    json::Value items = json::Value::array();
    json::Value next;
    for (const auto& row : *rows) {
        // Only the extra row gets here. With 101 rows read, 100 are listed and `next` is the
        // sequence of index 99, the last one shown. With exactly 100 rows the loop ends first and
        // `next` stays null.
        if (static_cast<std::int64_t>(items.size()) == kPageSize) {
            next = (*rows)[static_cast<std::size_t>(kPageSize - 1)].sequence;
            break;
        }
        // A missing title is sent as null, so each item has the same keys.
        items.push_back(json::Value{{"account", row.replica.account},
                                    {"action", row.stop ? "stop" : "leave"},
                                    {"copy", row.copy},
                                    {"deck", row.replica.local},
                                    {"remote", row.replica.remote},
                                    {"title", row.title ? json::Value(*row.title) : json::Value()}});
    }
    // An empty result gives an empty array and a null `next`.
    done(json::Value{{"items", std::move(items)}, {"next", std::move(next)}});
}

}  // namespace fernwick::sharing
