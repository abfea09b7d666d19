// The base of every end-to-end test: a fresh simulated host per test, and one skip line where this machine
// cannot enter simulated hosts (not root, no unshare, no overlay mounts). Under CI=true that is a failure.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "simulated_host.hpp"

namespace kora_installer::e2e {

// Why simulated hosts cannot be entered here; absent when they can. Probed once per process.
const std::optional<std::string>& simulation_unavailable();

class SimulatedHostTest : public ::testing::Test {
  protected:
    void SetUp() override;

    SimulatedHost host;
};

}  // namespace kora_installer::e2e
