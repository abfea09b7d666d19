// demo_host: lays out a simulated host of four VT3 cards for scripts/demo.sh and prints its directory, the
// directory of the run to enter and the bundle's path inside the host, one per line. The cards' boot
// channels are there at the first look and each card comes up a moment after its bundle is pushed, so
// the whole install runs in seconds.
#include <iostream>

#include "install_scenario.hpp"

int main() {
    using namespace kora_installer::e2e;
    try {
        SimulatedHost host;
        lay_install_host(host);
        for (int index = 0; index < 4; ++index)
            host.add_card(installable_vt3(0x03 + index, index, 1.0 + 0.5 * index));
        const std::string bundle = "/tmp/kora-demo-bundle.vtb";
        if (const std::string complaint = make_bundle(host, bundle); !complaint.empty()) {
            std::cerr << "demo_host: " << complaint;
            return 1;
        }
        host.keep();
        std::cout << host.dir().string() << "\n" << host.stage_run().string() << "\n" << bundle << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "demo_host: " << error.what() << "\n";
        return 1;
    }
}
