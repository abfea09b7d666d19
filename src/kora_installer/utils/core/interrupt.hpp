// Ctrl-C, SIGTERM and a terminal's hang-up. The handlers only raise a flag; the waits that can last long
// (the command runner) look at it, end what they started and throw Interrupted, so that every clean-up on
// the way to the entry point runs before the process exits.
#pragma once

namespace kora_installer::utils::core {

// Not derived from std::exception, so that no "catch (const std::exception&)" swallows the user's
// request to stop.
struct Interrupted {};

// Undoes what the process may have inherited from whoever started it that would break the command
// runner and the interrupt: an ignored SIGCHLD becomes the default again, and SIGINT, SIGTERM and SIGHUP
// are unblocked. Called at start-up, before any thread exists.
void reset_inherited_signal_state();

// SIGINT, SIGTERM and SIGHUP set the flag from then on; nothing else happens in the handler. A SIGHUP
// ignored at start-up (a run under nohup) stays ignored.
void install_interrupt_handler();

// True once SIGINT, SIGTERM or SIGHUP arrived after install_interrupt_handler(); it stays set for the
// rest of the run, so every thread that waits gives up.
bool interrupt_requested();

// Waits `seconds`, looking at the flag in short slices: throws Interrupted as soon as it is raised, so a
// long pause between retries does not hold the user's Ctrl-C back.
void sleep_unless_interrupted(double seconds);

}  // namespace kora_installer::utils::core
