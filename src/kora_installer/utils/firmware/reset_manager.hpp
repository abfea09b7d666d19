// The reset-capability manager that every card object owns. The capability query and its records are
// filled in beside it; the card object only needs to make one and to destroy it.
#pragma once

namespace kora_installer::utils::firmware {

class ResetManager {
  public:
    ResetManager() = default;
};

}  // namespace kora_installer::utils::firmware
