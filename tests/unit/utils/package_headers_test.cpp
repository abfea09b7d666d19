// The package headers bring in the names their users take from them.
#include <gtest/gtest.h>

#include "kora_installer/utils/core.hpp"
#include "kora_installer/utils/device.hpp"
#include "kora_installer/utils/firmware.hpp"
#include "kora_installer/utils/infrastructure.hpp"

namespace kora_installer::utils {
namespace {

TEST(PackageHeaders, ExposeTheSharedNames) {
    EXPECT_EQ(core::VTB_INSTALL_PATH, "/usr/sbin/vtb-install");
    EXPECT_EQ(core::CONST_SEPERATOR_LENGTH, 80);
    EXPECT_EQ(core::format_value(std::nullopt), "N/A");
    EXPECT_EQ(infrastructure::BASE_LOG_DIR, "/var/log/kora_installer_logs");
    EXPECT_EQ(firmware::NIC_FW_COMPONENT_ID, 1);
    EXPECT_EQ(device::VTDevice("0000:03:00.0", "vt2").device_type(), device::DEVICE_TYPE_MAP.at("vt2"));
}

}  // namespace
}  // namespace kora_installer::utils
