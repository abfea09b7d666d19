// A secret registered for the life of the object: every sink shows it as "***".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kora_installer/utils/infrastructure/secret_registry.hpp"

namespace kora_installer::testing {

class RegisteredSecret {
  public:
    // The secret moves into the redactor, which is registered in the constructor body, once it is
    // fully built.
    explicit RegisteredSecret(std::string secret)
        : redactor_(std::make_shared<WordRedactor>(std::move(secret))) {
        utils::infrastructure::register_redactor(redactor_);
    }
    // Unregisters by address; redactor_ still owns the object here, since members are destroyed
    // after this body.
    ~RegisteredSecret() { utils::infrastructure::unregister_redactor(redactor_.get()); }
    // A copy would share the redactor, and the first one destroyed would end the redaction for
    // both.
    RegisteredSecret(const RegisteredSecret&) = delete;
    RegisteredSecret& operator=(const RegisteredSecret&) = delete;

  private:
    class WordRedactor final : public utils::infrastructure::Redactor {
      public:
        explicit WordRedactor(std::string secret) : Redactor({{std::move(secret), "***"}}) {}
    };

    std::shared_ptr<WordRedactor> redactor_;
};

}  // namespace kora_installer::testing
