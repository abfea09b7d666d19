// A blocking call that its caller can stop waiting for: a read of a device node that may never answer,
// even when opened non-blocking. The calls of one key run on one thread of their own; when a call is still
// under way at the caller's limit, the caller goes on and the call is left to end on that thread. A later
// call with the same key joins that one instead of starting another, so a device that never answers holds
// one thread, not one per call. The limit belongs to the call, set by the caller that started it: one who
// joins waits only for what is left of it, and not at all once it has passed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kora_installer/utils/core/commands.hpp"

namespace kora_installer::utils::core {

// The call's result; absent when `limit` seconds passed, or the end of the limit of a call joined under
// way, or the user's interrupt came, before it ended.
// A call that throws gives its error text with status 1. A result that no caller was waiting for when it
// came is dropped.
std::optional<CommandResult> call_within(const std::string& key, const std::function<CommandResult()>& call,
                                         double limit);

}  // namespace kora_installer::utils::core
