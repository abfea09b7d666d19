// A host on which the program's install can run to its end: the boot-channel service and the bundle
// unpacking tool stand-ins, the fake install tool, and VT3 cards that take the bundle of make_bundle()
// and come up with its versions. Shared by the install tests and the demonstration host.
#pragma once

#include <map>
#include <string>

#include "card_host.hpp"
#include "simulated_host.hpp"

namespace kora_installer::e2e {

// The versions the bundle carries, as the card tools report them once it is in.
std::map<std::string, SlotVersions> bundle_firmware(bool pending = false);

// The fakes every install run needs; the cards are added by the caller.
void lay_install_host(SimulatedHost& host);

// A VT3 DPU card on `bus` that comes up `ready_after` seconds after the push, with the bundle's versions.
CardSpec installable_vt3(int bus, int index, double ready_after = 0.3);

// Writes a bundle into the host at `host_path` (under /tmp) whose information document carries the
// versions of bundle_firmware(), or, without `with_versions`, a bundle that has no information document;
// empty on success, else the maker's complaint.
std::string make_bundle(SimulatedHost& host, const std::string& host_path, bool with_versions = true);

}  // namespace kora_installer::e2e
