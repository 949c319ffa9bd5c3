#include "capture/x11/client_pids.h"

#include <set>

#include "capture/x11/xcb_connection.h"

namespace capture::x11 {

namespace {

// The id base of the client that created `resource`: every id a client
// makes carries its base in the bits outside the server's resource-id mask.
std::uint32_t client_base(std::uint32_t resource, std::uint32_t mask) { return resource & ~mask; }

}  // namespace

void prefetch_client_ids(xcb_connection_t* c) { xcb_prefetch_extension_data(c, &xcb_res_id); }

ClientPidQuestion ask_client_pids(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
    ClientPidQuestion q;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (res == nullptr || !res->present) {
        return q;
    }
    q.resource_id_mask = xcb_get_setup(c)->resource_id_mask;
    std::set<std::uint32_t> bases;
    for (xcb_window_t w : windows) {
        // Base 0 is the server's own; as a spec it would mean every client.
        if (const std::uint32_t base = client_base(w, q.resource_id_mask); base != 0) {
            bases.insert(base);
        }
    }
    if (bases.empty()) {
        return q;
    }
    std::vector<xcb_res_client_id_spec_t> specs;
    specs.reserve(bases.size());
    for (std::uint32_t base : bases) {
        specs.push_back({base, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    }
    q.cookie = xcb_res_query_client_ids(c, static_cast<std::uint32_t>(specs.size()), specs.data());
    q.sent = true;
    return q;
}

ClientPids collect_client_pids(xcb_connection_t* c, const ClientPidQuestion& q) {
    if (!q.sent) {
        return {};
    }
    auto a = answer(c, xcb_res_query_client_ids_reply, q.cookie);
    if (!a) {
        return {};
    }
    // One value per client the server could name a process for; a client
    // that has gone, or whose process it does not know, has none.
    std::map<std::uint32_t, std::int32_t> pids;
    for (auto it = xcb_res_query_client_ids_ids_iterator(a.reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_value_t* value = it.data;
        if ((value->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
            xcb_res_client_id_value_value_length(value) < 1) {
            continue;
        }
        const std::uint32_t pid = *xcb_res_client_id_value_value(value);
        if (pid == 0 || pid > 0x7fffffffu) {
            continue;
        }
        pids[client_base(value->spec.client, q.resource_id_mask)] = static_cast<std::int32_t>(pid);
    }
    return ClientPids(q.resource_id_mask, std::move(pids));
}

std::optional<std::int32_t> ClientPids::of(xcb_window_t window) const {
    auto it = pids_.find(client_base(window, mask_));
    if (it == pids_.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace capture::x11
