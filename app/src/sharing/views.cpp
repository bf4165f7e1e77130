#include "fernwick/sharing/views.hpp"

#include "fernwick/sharing/edit_role.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;

json::Value local_sharing_view() {
    json::Value view = json::Value::object();
    view["state"] = "local";
    view["remote"] = nullptr;
    view["live"] = false;
    view["role"] = nullptr;
    view["owner"] = nullptr;
    view["people"] = json::Value::array();
    view["invites"] = json::Value::array();
    view["file"] = nullptr;
    view["leaving"] = nullptr;
    view["sync"] = json::Value{{"state", "saved"}, {"pending", 0u}, {"message", nullptr}};
    return view;
}

json::Value replica_sharing_view(const fernwick_core::managed::Replica& replica) {
    // The store only ever keeps objects here; anything else is read as a view that says nothing.
    json::Value view = replica.view.is_object() ? replica.view : json::Value::object();
    // The service's description of a share need not say that it is one; a placed replica always is,
    // and the interface shows a deck's sharing only for a view that says so.
    view["state"] = "shared";
    view["remote"] = replica.remote;
    const auto role = view.find("role");
    const bool may_edit = view_allows_editing(view);
    const auto live = view.find("live");
    view["live"] = may_edit && live != view.end() && *live == true;
    const bool has_role = role != view.end() && (may_edit || *role == "study");
    if (!has_role) clear_member_photos(view);
    return view;
}

void clear_member_photos(json::Value& view) {
    if (!view.is_object()) return;
    if (const auto owner = view.find("owner"); owner != view.end() && owner->is_object()) {
        (*owner)["photo"] = nullptr;
    }
    if (const auto people = view.find("people"); people != view.end() && people->is_array()) {
        for (auto& person : *people) {
            if (person.is_object()) person["photo"] = nullptr;
        }
    }
}

}  // namespace fernwick::sharing
