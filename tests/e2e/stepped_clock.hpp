// The program's clock under libfaketime, read from a file in the host that a script there rewrites to move
// it. A test that needs a long wait of the program to pass moves the clock once, at a point where that wait
// is the only one under way. A clock that only ran faster would shorten every other time-out of the program
// with it (a connection's set-up, a tool's run, the wait for a killed tool), and those then fire on a busy
// machine.
//
//     const SteppedClock clock(host);
//     host.run_shell(clock.program_env() + "\"$KORA_BINARY\" ... & program=$!\n"
//                    "...wait for the point...\n" + clock.set_to("+4000") + "\nwait $program\n");
#pragma once

#include <filesystem>
#include <string>

#include "shell_command.hpp"
#include "simulated_host.hpp"

namespace kora_installer::e2e {

class SteppedClock {
  public:
    // `setting` as libfaketime reads it: "+0" is the real time, "+4000" 4000 s ahead, "+0 x20" twenty times
    // faster since the program started.
    explicit SteppedClock(SimulatedHost& host, const std::string& setting = "+0") {
        host.write_file(kFile, setting + "\n");
    }

    // Assignments for the front of the program's command line (or card_probe's). Only that program reads
    // this clock: the fakes and the mock BMC keep the real time.
    static std::string program_env(const std::string& program = "kora-installer") {
        return "LD_PRELOAD=" + shell_quoted(library()) + " FAKETIME_TIMESTAMP_FILE=" + kFile +
               " FAKETIME_NO_CACHE=1 FAKETIME_ONLY_CMDS=" + program + " ";
    }

    // A shell command that sets the clock from then on. A new rate counts from the program's start, so a
    // change of rate also moves the clock by the time passed so far.
    static std::string set_to(const std::string& setting) {
        return "echo " + shell_quoted(setting) + " > " + kFile;
    }

    // A shell command that takes a program started at the real rate on "+0" (its pid in $program) to `rate`
    // from then on without its clock going back: it stays where it was, or goes up to `rate` - 1 seconds
    // on (the program's age is read in whole seconds).
    static std::string speed_up_from_real_rate(int rate) {
        return "printf '%+d x" + std::to_string(rate) + "\\n' $((1 - " + std::to_string(rate - 1) +
               " * $(ps -o etimes= -p $program))) > " + kFile;
    }

    // A bash script that starts `command` (which begins with program_env()) in the background with its
    // standard output in `kOutput`, sets the clock once the bash condition `moment` holds (looked for two
    // minutes at most), and then ends as the command did, its output printed: a wait that would race a
    // loaded machine passes at the event the test waits for instead.
    static std::string leap_when(const std::string& command, const std::string& moment,
                                 const std::string& setting) {
        return command + " >" + kOutput + " & program=$!\nfor _ in $(seq 2400); do " + moment +
               " && break; sleep 0.05; done\n" + set_to(setting) + "\nwait $program; status=$?; cat " +
               kOutput + "; exit $status\n";
    }
    static constexpr const char* kOutput = "/tmp/stepped-program.out";

    // Bash lines that start, in the background, a driver of this clock for a program run at the real rate:
    // in each of the program's pauses after a service restart it moves the clock a minute on. Once the
    // run's systemctl calls have ended and no other has followed for half a second, the program is in that
    // pause, where nothing else of it runs; every other wait of the program keeps its whole length in real
    // time, on a loaded machine too. Only this run's calls count: the host's record keeps those of its
    // earlier runs. `$clock_driver` is its pid: end it (`kill $clock_driver`) before the script sets the
    // clock itself, and before it ends.
    static std::string restart_pause_driver() {
        return std::string("clock_file=") + kFile + "\n" + R"sh(systemctl_calls() {
  grep -F "\"run\": \"$KORA_SIM_RUN\"" "$KORA_SIM_HOST/calls.jsonl" | grep -c '"tool": "systemctl"'
}
no_systemctl_runs() { [ -z "$(pgrep -f 'bin/systemct[l] ')" ]; }
pass_restart_pauses() {
  local seen=0 pauses=0 now
  while :; do
    now=$(systemctl_calls)
    if [ "$now" -gt $seen ] && no_systemctl_runs; then
      sleep 0.5
      if [ "$(systemctl_calls)" = "$now" ] && no_systemctl_runs; then
        pauses=$((pauses + 1)); echo "+$((60 * pauses))" >"$clock_file"; seen=$now
      fi
    fi
    sleep 0.05
  done
}
pass_restart_pauses & clock_driver=$!
)sh";
    }

    // A bash script that runs `command` (which begins with program_env()) with the restart pause driver,
    // keeping the script's standard input, and ends as the command did.
    static std::string past_restart_pauses(const std::string& command) {
        return restart_pause_driver() + command +
               " <&0 & program=$!\nwait $program; status=$?\nkill $clock_driver\nexit $status\n";
    }

    // A shell command that takes a program running at the real rate, on the clock file's offset, to
    // `new_rate` from then on without its clock going back: the offset grows by what the slower rate would
    // otherwise take back since `start` (a shell expression for `date +%s.%N` taken just before the program
    // started), and two seconds more.
    static std::string slow_down_since(const std::string& start, const std::string& new_rate) {
        return "echo \"+$(awk -v start=" + start + " -v now=$(date +%s.%N) -v offset=$(tr -d '+' < " + kFile +
               " | cut -d' ' -f1) 'BEGIN { printf \"%d\", offset + (1 - " + new_rate +
               ") * (now - start) + 2 }') x" + new_rate + "\" > " + kFile;
    }

    // Bash lines that set the clock at a moment when the bash condition `quiet` holds, looked at with the
    // program (pid in $program) stopped by SIGSTOP, so that it cannot move on between the look and the
    // change. They try for at most a minute.
    static std::string set_while(const std::string& quiet, const std::string& setting) {
        return "for _ in $(seq 3000); do\n"
               "  if " +
               quiet +
               "; then\n"
               "    kill -STOP $program\n"
               "    if " +
               quiet + "; then " + set_to(setting) +
               "; kill -CONT $program; break; fi\n"
               "    kill -CONT $program\n"
               "  fi\n"
               "  sleep 0.02\n"
               "done\n";
    }

    // The library's path; empty when it is not installed.
    static std::string library() {
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                 "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1"})
            if (std::filesystem::exists(path)) return path;
        return "";
    }

  private:
    static constexpr const char* kFile = "/tmp/stepped-clock";
};

}  // namespace kora_installer::e2e
