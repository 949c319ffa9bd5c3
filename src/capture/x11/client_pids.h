// Which process a window belongs to, as the X server knows it: the local
// process of the client that created the window, from the X-Resource
// extension. A window's own _NET_WM_PID is written by its client, which may
// leave it out or put any number there, so it is never asked.
#pragma once

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace capture::x11 {

// Asks, without waiting, whether the server offers X-Resource; send it early
// so that the answer travels with the other first questions.
void prefetch_client_ids(xcb_connection_t* c);

// One question for the processes of all the windows' clients.
struct ClientPidQuestion {
    bool sent = false;
    std::uint32_t resource_id_mask = 0;
    xcb_res_query_client_ids_cookie_t cookie{};
};

// Sends the question: one request naming each client once. Nothing is sent
// when the server has no X-Resource (a request of a missing extension would
// close the connection).
ClientPidQuestion ask_client_pids(xcb_connection_t* c, const std::vector<xcb_window_t>& windows);

// The answer: the process of each window's client, where the server knows it.
class ClientPids {
public:
    ClientPids() = default;
    ClientPids(std::uint32_t resource_id_mask, std::map<std::uint32_t, std::int32_t> pids)
        : mask_(resource_id_mask), pids_(std::move(pids)) {}

    // None for a window of a client the server cannot attribute to a local
    // process (a client over the network, one that has gone, a server
    // without X-Resource or one that refused the question).
    std::optional<std::int32_t> of(xcb_window_t window) const;

private:
    std::uint32_t mask_ = 0;
    std::map<std::uint32_t, std::int32_t> pids_;  // by the client's id base
};

ClientPids collect_client_pids(xcb_connection_t* c, const ClientPidQuestion& q);

}  // namespace capture::x11
