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

// What a bounded call gave its caller.
struct BoundedCall {
    // Absent when the limit passed, or the end of the limit of a call joined under way, or the user's
    // interrupt came, before the call ended. A call that throws gives its error text with status 1.
    std::optional<CommandResult> result;
    // The caller found the key's call under way, started by an earlier caller, and waited on that one for
    // no more than what was left of its limit, perhaps not at all.
    bool joined_earlier_call = false;
};

// Runs `call` on the key's thread, or joins the key's call still under way. A result that no caller was
// waiting for when it came is dropped.
BoundedCall call_within(const std::string& key, const std::function<CommandResult()>& call, double limit);

// Why a call gave no result, as its caller tells it: "no answer within <limit> seconds" where the caller
// waited its own limit; where it joined an earlier caller's call, that the device is still not answering
// that one, since "within" a limit would claim a wait the caller may not have made.
std::string no_answer_text(const BoundedCall& call, double limit);

}  // namespace kora_installer::utils::core
