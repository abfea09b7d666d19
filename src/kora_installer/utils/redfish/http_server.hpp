// The throw-away HTTP file server from which the BMC pulls a local OS image during an install: plain
// HTTP/1.0, one request per connection, GET and HEAD of exactly the registered files, each under its
// registered name. It listens only on the local address through which this host reaches the BMC, the
// address it advertises, and streams every file from its descriptor, so a multi-gigabyte image never sits
// in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kora_installer/utils/core/ordered_map.hpp"

struct MHD_Daemon;

namespace kora_installer::utils::redfish {

inline constexpr std::string_view HTTP_SERVER_LOGGER = "kora_installer.utils.redfish.http_server";

// A client that sends nothing for this long loses its connection, so a stalled BMC cannot hold a
// connection thread for ever.
inline constexpr unsigned HTTP_SERVER_CONNECTION_TIMEOUT_S = 120;

class EphemeralISOServer {
  public:
    // `files`: registered name -> local path; relative paths are made absolute against the working
    // directory of this moment. Opens no socket.
    EphemeralISOServer(const core::OrderedMap<std::string, std::string>& files, std::string dpu_bmc,
                       unsigned connection_timeout_s = HTTP_SERVER_CONNECTION_TIMEOUT_S);
    ~EphemeralISOServer();
    EphemeralISOServer(const EphemeralISOServer&) = delete;
    EphemeralISOServer& operator=(const EphemeralISOServer&) = delete;

    // Listens on the address towards the BMC, at a port the system picks, and serves. A failure to
    // listen throws std::runtime_error and leaves the server stopped.
    EphemeralISOServer& start();
    // "<ip>:<port>" while running; std::runtime_error "server not started" otherwise.
    std::string base() const;
    // Stops serving and closes the listening socket; connections still open are closed. Any number of
    // calls; never throws.
    void stop() noexcept;

    const core::OrderedMap<std::string, std::string>& files() const { return files_; }

  private:
    struct State;
    core::OrderedMap<std::string, std::string> files_;
    std::string dpu_bmc_;
    unsigned connection_timeout_s_;
    std::unique_ptr<State> state_;  // what the library's callbacks read; lives as long as the daemon
    MHD_Daemon* httpd_ = nullptr;
    std::string advertise_ip_;
    unsigned port_ = 0;
};

namespace detail {

// The local IPv4 address whose route reaches `host` (learnt by connecting a UDP socket, which sends
// nothing); when the host does not resolve or has no route, the address of this machine's own name, else
// "127.0.0.1". Throws std::system_error only when no UDP socket can be opened.
std::string local_ip_towards(const std::string& host);

// The registered name a request path asks for: leading "/" removed, the query dropped, the last path
// component kept; nothing is percent-decoded.
std::string requested_name(std::string_view path);

}  // namespace detail

}  // namespace kora_installer::utils::redfish
