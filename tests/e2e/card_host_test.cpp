// Checks of the simulated cards themselves: that every card tool answers each card as its CardSpec says, that
// the per-card failures, delays and undecodable answers reach only that card, that the boot channels and
// the bind file behave like the devices, and that hostile values stay inert unless a shell runs them.
#include "card_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "simulated_host_test.hpp"
#include "support/file_text.hpp"

namespace kora_installer::e2e {
namespace {

using CardHostTest = SimulatedHostTest;

// The outputs of a script that prints "@@ NAME" before each part, by name.
std::map<std::string, std::string> sections(const std::string& out) {
    // Text before the first marker is dropped, because there is no part yet to put it in. A marker
    // name that comes up again adds to the part it already has, which
    // RegistersHoldTheVersionsOfEverySlot uses to join three register reads under "part".
    std::map<std::string, std::string> parts;
    // Points at a value inside the map. Adding later parts leaves it valid, because std::map does
    // not move its elements.
    std::string* current = nullptr;
    std::size_t at = 0;
    while (at < out.size()) {
        // A last line without a newline ends at the end of the text. find then gives npos, min
        // turns that into out.size(), and the step to end + 1 ends the loop.
        const auto end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.starts_with("@@ ")) {
            current = &parts[line.substr(3)];
        } else if (current != nullptr) {
            *current += line + "\n";
        }
        at = end + 1;
    }
    return parts;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The command as text, for pasting into a shell script. The single quotes keep the path one shell
// word, so a path that holds a single quote itself must not be passed. The tests below read "atf"
// as type 0, "bmc" as type 2 and "cec" as type 3.
std::string misoc_read(const std::string& pdt, int type, bool pending) {
    return fmt::format("cvxreg -d '{}' --reg_name MISOC --get --index type={},query_pending={}", pdt, type,
                       pending ? 1 : 0);
}

// The command asks for confirmation and goes on only with "n" on its standard input, so a caller
// has to pipe that in; without it the tool exits 3. The double quotes are for the shell and do not
// reach the tool's arguments.
std::string mcqi_read(const std::string& pdt, bool pending) {
    return fmt::format(
        "cvxreg -d '{}' --reg_name MCQI --set \"info_type=1,data_size=0x34,offset=0\" "
        "--indexes=\"component_index=0,device_index=1,read_pending_component={},device_type=0\"",
        pdt, pending ? 1 : 0);
}

// The register words of "name[i] | 0x..." rows, in the order printed.
std::vector<unsigned long> words(const std::string& output, const std::string& field) {
    std::vector<unsigned long> found;
    std::size_t at = 0;
    // The bracket is part of the search, so "version" does not match rows named
    // "version_string[0]".
    while ((at = output.find(field + "[", at)) != std::string::npos) {
        const auto bar = output.find("| 0x", at);
        // Takes the eight hex digits after "| 0x", so a matched row must carry a full 32-bit word:
        // "version[0] | 0x00000034" gives 0x34.
        found.push_back(std::stoul(output.substr(bar + 4, 8), nullptr, 16));
        // Going on from the bar moves past the name just matched; otherwise the next search would
        // find the same row again.
        at = bar;
    }
    return found;
}

// This register carries one character in the low byte of a word, and a zero word ends the text:
// 0x34, 0x2e, 0x31, 0 reads "4.1".
std::string misoc_text(const std::string& output) {
    std::string text;
    for (const auto word : words(output, "version")) {
        if (word == 0) break;
        text += static_cast<char>(word & 0xff);
    }
    return text;
}

// Here a word packs four characters, the highest byte first: 0x33322e34 reads "32.4". A text whose
// length is no multiple of four is padded with zero bytes, and the cut at the first one removes
// them. With no zero byte, find gives npos and the whole text stays.
std::string mcqi_text(const std::string& output) {
    std::string text;
    for (const auto word : words(output, "version_string")) {
        for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((word >> shift) & 0xff);
    }
    return text.substr(0, text.find('\0'));
}

// One shell run asks about all the cards, with the address in the marker names, so an answer given
// for the wrong card shows up under the address it was asked for.
TEST_F(CardHostTest, EveryToolAnswersEachCardAsItsSpecSays) {
    // Five cards are one full cycle of mixed_cards, so each of its kinds is there once, the split
    // card last.
    add_mixed_cards(host.cards(), 5);
    std::string script;
    for (const auto& card : host.cards().cards()) {
        const std::string a = card.address;
        script += fmt::format(
            "echo '@@ ignis {0}'; ignis -d {0} q full; echo '@@ lspci {0}'; lspci -s {0} -vvv; "
            "echo '@@ priv {0}'; cvxprivhost -d {0} q; echo '@@ mode {0}'; cvxconfig -d {0} -e q "
            "EMBEDDED_CPU_MODE; ",
            a);
    }
    script += "echo '@@ listing'; lspci -D -nn; echo '@@ status'; pdt status -v";
    const RunResult result = host.run_shell(script);
    ASSERT_TRUE(result.exited_with(0)) << result;
    auto out = sections(result.out);

    for (const auto& card : host.cards().cards()) {
        SCOPED_TRACE(card.address);
        const std::string& ignis = out["ignis " + card.address];
        EXPECT_TRUE(contains(ignis, "PSID:                  " + *card.psid + "\n")) << ignis;
        EXPECT_TRUE(
            contains(ignis, std::string("Splitcard:             ") + (card.splitcard ? "Yes" : "No")));
        // at() throws when the slot is missing, so this relies on the added card having its "nic"
        // versions filled in.
        const SlotVersions& nic = card.firmware.at("nic");
        // The "FW Version" row shows what the next activation brings. With running A and pending B
        // it reads B, and A moves to a "(Running)" row; with nothing pending it reads A.
        EXPECT_TRUE(contains(ignis, "FW Version:            " + nic.pending.value_or(*nic.running) + "\n"));
        // Compares two booleans, so the test also fails when the "(Running)" row is printed for a
        // card that has nothing pending.
        EXPECT_EQ(contains(ignis, "FW Version(Running):   " + *nic.running + "\n"), nic.pending.has_value());
        const std::string& lspci = out["lspci " + card.address];
        EXPECT_TRUE(contains(lspci, "[PN] Part number: " + *card.part_number + "\n")) << lspci;
        EXPECT_TRUE(contains(lspci, "[SN] Serial number: " + *card.serial_number + "\n"));
        EXPECT_TRUE(contains(out["priv " + card.address],
                             card.privileged ? "level: PRIVILEGED\n" : "level: RESTRICTED\n"));
        // The parameter says whether the card's own processor is in use, so NIC mode reads
        // DISABLED. Both value columns have to follow the mode.
        EXPECT_TRUE(contains(out["mode " + card.address], card.mode == CardMode::NIC
                                                              ? "DISABLED(0)     DISABLED(0)"
                                                              : "ENABLED(1)      ENABLED(1)"));

        // The enumerators count from 0, so VT2 gives c002, VT3 gives c003 and VT4 gives c004.
        // Reordering CardType would break this.
        const std::string id = fmt::format("[1e7a:c00{}]", static_cast<int>(card.type) + 2);
        EXPECT_TRUE(contains(out["listing"], card.address + " ")) << out["listing"];
        EXPECT_TRUE(contains(out["listing"], id));
        if (card.split_address) {
            EXPECT_TRUE(contains(out["listing"], *card.split_address + " "));
        }
        // A card without a boot channel function has no such row to check. The VT2 card of the mix
        // names its function "DMA", hence the two words below.
        if (const auto management = card.management_address()) {
            EXPECT_TRUE(
                contains(out["listing"], *management + " System peripheral [0880]: Ventaro " +
                                             (card.type == CardType::VT2 ? "VT2 DMA" : "VT3 Management")));
        }
        EXPECT_TRUE(contains(out["status"], card.pdt_path() + " ")) << out["status"];
    }
}

// Writes known versions into the slots, reads them back through the register tool and decodes the
// words. The order of the commands in the script matters, since the recorded calls are checked by
// index at the end.
TEST_F(CardHostTest, RegistersHoldTheVersionsOfEverySlot) {
    CardSpec spec = card_of(CardType::VT3, 0x03);
    spec.firmware["bmc"] = {"25.04-3", "25.10-1"};
    // Neither a running nor a pending version: the register then answers that the query is not
    // available instead of giving an empty version.
    spec.firmware["cec"] = {std::nullopt, std::nullopt};
    spec.firmware["nic"] = {"32.41.1000", "32.42.0100"};
    spec.pci_rescan_required = 1;
    // These 70 characters do not fit one answer of the register. It reports three parts, and the
    // text is put together from all of them.
    spec.midv_text = R"({"firmware": {"atf": "4.10.0-37"}, "drivers": {"vtnet_core": "6.1.4"}})";
    const CardSpec& card = host.add_card(spec);
    const std::string pdt = card.pdt_path();
    // Calls 0 to 2 read MISOC, 3 to 5 read MCQI (the last without its answer), then come MFRL and
    // the plain MIDV read. The failing call's status is echoed, so it lands in the output as text.
    std::string script = fmt::format(
        "echo '@@ atf'; {}; echo '@@ bmc pending'; {}; echo '@@ cec'; {}; "
        "echo '@@ mcqi'; printf \"n\" | {}; echo '@@ mcqi pending'; printf \"n\" | {}; "
        "echo '@@ mcqi without answer'; {}; echo \"status $?\"; "
        "echo '@@ mfrl'; cvxreg -d {} --reg_name MFRL --get; echo '@@ midv'; cvxreg -d {} --reg_name MIDV "
        "--get; ",
        misoc_read(pdt, 0, false), misoc_read(pdt, 2, true), misoc_read(pdt, 3, false), mcqi_read(pdt, false),
        mcqi_read(pdt, true), mcqi_read(pdt, false), pdt, pdt);
    // The three reads share the marker "part", so sections() joins their rows in order and the
    // words form one sequence.
    for (int part = 0; part < 3; ++part) {
        script += fmt::format("echo '@@ part'; cvxreg -d {} --reg_name MIDV --get --index part_number={}; ",
                              pdt, part);
    }
    const RunResult result = host.run_shell(script);
    ASSERT_TRUE(result.exited_with(0)) << result;
    auto out = sections(result.out);

    EXPECT_EQ(misoc_text(out["atf"]), "4.10.0-37");
    EXPECT_EQ(misoc_text(out["bmc pending"]), "25.10-1");
    EXPECT_TRUE(contains(out["cec"], "query_not_available  | 0x00000001")) << out["cec"];
    EXPECT_EQ(mcqi_text(out["mcqi"]), "32.41.1000");
    EXPECT_EQ(mcqi_text(out["mcqi pending"]), "32.42.0100");
    EXPECT_TRUE(contains(out["mcqi without answer"], "-E- MCQI --set needs the answer n"))
        << out["mcqi without answer"];
    EXPECT_TRUE(contains(out["mcqi without answer"], "status 3"));
    EXPECT_TRUE(contains(out["mfrl"], "pci_rescan_required  | 0x00000001"));
    EXPECT_TRUE(contains(out["midv"], "number_of_parts      | 0x00000003")) << out["midv"];
    // One character per word, as in misoc_text. Stopping at the first zero word means that an
    // earlier part with padding inside would cut the text short and fail the comparison.
    std::string rebuilt;
    for (const auto word : words(out["part"], "version")) {
        if (word == 0) break;
        rebuilt += static_cast<char>(word & 0xff);
    }
    EXPECT_EQ(rebuilt, *card.midv_text);

    const auto register_calls = host.calls_of("cvxreg");
    // Six version reads, MFRL, MIDV and three parts make 11. It is an ASSERT because the indexes
    // below would otherwise run past the end.
    ASSERT_EQ(register_calls.size(), 11u);
    EXPECT_EQ(register_calls[3].stdin_text, "n");
    // The shell has taken the double quotes away, so the tool got the indexes as one plain
    // argument.
    EXPECT_EQ(register_calls[3].argv.back(),
              "--indexes=component_index=0,device_index=1,read_pending_component=0,device_type=0");
    EXPECT_EQ(register_calls[5].stdin_text, "") << "the program's own tools get /dev/null";
    EXPECT_EQ(register_calls[0].stdin_text, std::nullopt) << "reads are recorded without standard input";
}

// Two cards get different rules and delays, and the same commands are run against both, so a rule
// that leaks to the other card changes an answer that is checked.
TEST_F(CardHostTest, CardRulesReachOnlyTheirCardAndHostRulesComeFirst) {
    CardSpec flaky = card_of(CardType::VT3, 0x03, 1);
    // only() returns a reference to the temporary that fails() made. push_back copies it before
    // the statement ends, so nothing dangles. The first query fails with 3 and the second gets the
    // simulated answer.
    flaky.rules.push_back(CardRule::fails("ignis", "q full", 3, "-E- card busy\n").only(1));
    flaky.delays["cvxprivhost"] = 0.4;
    CardSpec garbled = card_of(CardType::VT2, 0x04, 2);
    garbled.rules.push_back(CardRule::undecodable("lspci", "-vvv"));
    // The empty pattern matches any arguments. The byte c3 opens a two-byte UTF-8 sequence and 28
    // cannot continue it, so the output is not valid UTF-8.
    garbled.rules.push_back(CardRule::prints_bytes("pdtdump", "", std::string("\xc3\x28 raw\n")));
    // The order of the two calls matters: names are assigned as cards are added, so the second
    // card becomes dv49155_pciconf1, the path the script passes to pdtdump.
    host.add_card(flaky);
    host.add_card(garbled);
    host.fake_tool("pdt").on({"start"}).prints("failed to load module\n").exits(1);

    // The clock is read in nanoseconds and divided by 100000000, which gives tenths of a second: a
    // delay of 0.4 s prints at least 4.
    const RunResult result = host.run_shell(
        "for i in 1 2; do ignis -d 0000:03:00.0 q full >/dev/null; echo \"flaky $?\"; done; "
        "ignis -d 0000:04:00.0 q full >/dev/null; echo \"other $?\"; "
        "start=$(date +%s%N); cvxprivhost -d 0000:03:00.0 q >/dev/null; "
        "echo \"slow $(( ($(date +%s%N) - start) / 100000000 ))\"; "
        "start=$(date +%s%N); cvxprivhost -d 0000:04:00.0 q >/dev/null; "
        "echo \"fast $(( ($(date +%s%N) - start) / 100000000 ))\"; "
        "lspci -s 0000:04:00.0 -vvv >garbled; lspci -s 0000:03:00.0 -vvv >clean; pdtdump "
        "/dev/pdt/dv49155_pciconf1 >raw; "
        "pdt start; echo \"pdt $?\"");
    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(contains(result.out, "flaky 3\nflaky 0\nother 0\n")) << result.out;
    // Only lower bounds and the order hold on a loaded machine, where every fake's start-up is slower.
    const auto tenths_after = [&](const std::string& label) {
        const auto at = result.out.find(label + " ");
        return at == std::string::npos ? -1 : std::stoi(result.out.substr(at + label.size() + 1));
    };
    EXPECT_GE(tenths_after("slow"), 4) << result.out;
    EXPECT_GE(tenths_after("fast"), 0) << result.out;
    EXPECT_LT(tenths_after("fast"), tenths_after("slow")) << "the delay is the card's own";
    EXPECT_TRUE(contains(result.out, "failed to load module\npdt 1\n"))
        << "a rule of the host wins over the cards";

    // The script redirects to relative names, and these files appear in the directory of the run.
    const std::string garbled_listing = testing::read_file(result.run_dir / "garbled");
    EXPECT_TRUE(garbled_listing.starts_with("\xff\xfe\x80 undecodable")) << garbled_listing;
    EXPECT_TRUE(contains(garbled_listing, "[PN] Part number: " + *garbled.part_number + "\n"))
        << "the simulated answer stays readable between the bad bytes";
    EXPECT_FALSE(contains(testing::read_file(result.run_dir / "clean"), "undecodable"));
    EXPECT_EQ(testing::read_file(result.run_dir / "raw"), "\xc3\x28 raw\n");
}

TEST_F(CardHostTest, ResetWrittenIntoMiscBootsTheCardOnItsConsole) {
    CardSpec spec = card_of(CardType::VT3, 0x03);
    spec.dev_name_upper_case = true;
    // A bus with letters in it, since the upper-case form of a bus such as 03 would look the same.
    spec.address = "0000:af:00.0";
    const CardSpec& card = host.add_card(spec);
    // The script below has tbus0 written into it, so the test stops here if the card got another
    // name.
    ASSERT_EQ(card.tbus_name, "tbus0");

    // The reader starts in the background before the reset is written, so it is there for the boot
    // text. The loop waits about three seconds for the last boot line, and timeout ends a reader
    // that nobody kills. The final cmp decides the script's exit status, so a misc text that was
    // not put back fails the run as well.
    const RunResult result = host.run_shell(
        "dd if=/dev/tbus0/console iflag=nonblock bs=1 count=1 2>&1 | grep -q 'temporarily unavailable' && "
        "echo no-data-yet; cp /dev/tbus0/misc before; timeout 5 cat /dev/tbus0/console >console & reader=$!; "
        "echo 'DISPLAY_LEVEL 2' > /dev/tbus0/misc; echo 'SW_RESET 1' >> /dev/tbus0/misc; "
        "for i in $(seq 300); do grep -q 'boot complete' console && break; sleep 0.01; done; kill $reader; "
        "cat console; cmp before /dev/tbus0/misc && echo misc-restored");

    ASSERT_TRUE(result.exited_with(0)) << result;
    EXPECT_TRUE(contains(*card.misc_text, "DEV_NAME    pcie-0000:AF:00.2\n")) << *card.misc_text;
    EXPECT_TRUE(result.out.starts_with("no-data-yet\n")) << "an idle console has no data, no end of file";
    EXPECT_TRUE(contains(result.out, "BL2: stage image v2.8(release):4.10.0-37\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "UEFI firmware (version Ventaro:4.10.0-37 built"));
    EXPECT_TRUE(result.out.ends_with("misc-restored\n")) << "the channel keeps its status text";
    // One command was written with ">" and the other with ">>"; both must be recorded, in order.
    EXPECT_EQ(host.cards().tbus_commands("tbus0"),
              (std::vector<std::string>{"DISPLAY_LEVEL 2", "SW_RESET 1"}));
}

// A channel that honours CLEAR_ON_READ empties its log in the read itself: two reads back to back show the
// log and then its header alone, and once the clear is off again the log grows from there. One that
// refuses commands fails the write and keeps its log.
TEST_F(CardHostTest, AChannelThatHonoursTheClearEmptiesItsLogOnTheReadAndOneThatRefusesFailsTheWrite) {
    CardSpec clearing = card_of(CardType::VT3, 0x03);
    clearing.misc_clears_on_read = true;
    // emplace returns a reference to the new text, and header copies it before the two log lines
    // are added. It therefore ends at the second divider, which is what a read of an emptied log
    // must show.
    const std::string header = clearing.misc_text.emplace(
        "DEV_NAME    pcie-0000:03:00.2\nUP_TIME     80(s)\n---------------------------------------\n"
        "             Log Messages\n---------------------------------------\n");
    *clearing.misc_text += "INFO: boot channel ready\nINFO: DPU is ready\n";
    // Copied, because the cards are kept in a vector and adding the next one may move them.
    const std::string log = *host.add_card(clearing).misc_text;
    CardSpec refusing = card_of(CardType::VT3, 0x04, 1);
    refusing.misc_refuses_commands = true;
    const std::string kept = *host.add_card(refusing).misc_text;

    // A line written into card_output turns up in the log as if the card had said it. In the
    // refused write, standard error is redirected first, so the shell's message about the failure
    // stays out of the output.
    const RunResult result = host.run_shell(
        "m=/dev/tbus0/misc; echo 'CLEAR_ON_READ 1' >> $m; cat $m >first; cat $m >second; "
        "echo 'CLEAR_ON_READ 0' >> $m; echo 'INFO: card reset' >> /dev/tbus0/card_output; "
        "cat $m >third; cat $m >fourth; "
        "echo 'CLEAR_ON_READ 1' 2>/dev/null >> /dev/tbus1/misc || echo refused; cat /dev/tbus1/misc >kept");

    ASSERT_TRUE(result.exited_with(0)) << result;
    const auto file = [&](const char* name) { return testing::read_file(result.run_dir / name); };
    EXPECT_EQ(file("first"), log);
    EXPECT_EQ(file("second"), header);
    EXPECT_EQ(file("third"), header + "INFO: card reset\n");
    // The clear is off again by now, so the third read left the log as it was and the fourth shows
    // the same.
    EXPECT_EQ(file("fourth"), header + "INFO: card reset\n");
    EXPECT_EQ(result.out, "refused\n");
    EXPECT_EQ(file("kept"), kept);
    EXPECT_EQ(host.cards().tbus_commands("tbus0"),
              (std::vector<std::string>{"CLEAR_ON_READ 1", "CLEAR_ON_READ 0"}));
    // A refused write leaves no trace among the recorded commands.
    EXPECT_EQ(host.cards().tbus_commands("tbus1"), std::vector<std::string>{});
}

TEST_F(CardHostTest, SysfsShowsEachFunctionsDriverAndTheBindFileRecordsWrites) {
    CardSpec spec = card_of(CardType::VT3, 0x03);
    spec.port0 = Binding::Unbound;
    spec.port1 = Binding::OtherDriver;
    host.add_card(spec);
    CardSpec single = card_of(CardType::VT4, 0x04);
    // Without a second port, function .1 must not exist in sysfs at all, which the last row of the
    // expected output checks.
    single.second_port = false;
    host.add_card(single);

    // Each $( ) prints its word when the path exists and nothing otherwise, so a missing entry
    // shows as an empty column between blanks.
    const RunResult result = host.run_shell(
        "cd /sys/bus/pci; for f in 0000:03:00.0 0000:03:00.1 0000:04:00.0 0000:04:00.1; do "
        "echo \"$f $(test -e devices/$f && echo present) $(test -e devices/$f/driver && echo driver) "
        "$(test -e drivers/vtnet_core/$f && echo vtnet_core)\"; done; "
        "echo 0000:03:00.0 > drivers/vtnet_core/bind; echo '0000:03:00.1' > drivers/vtnet_core/bind");

    ASSERT_TRUE(result.exited_with(0)) << result;
    // An unbound function has no driver entry. One with another driver has that entry but is not
    // listed under vtnet_core.
    EXPECT_EQ(result.out,
              "0000:03:00.0 present  \n"
              "0000:03:00.1 present driver \n"
              "0000:04:00.0 present driver vtnet_core\n"
              "0000:04:00.1   \n");
    // The second write replaces the file's content, yet both addresses are kept. The write for
    // 0000:03:00.1 counts too, although another driver holds that function.
    EXPECT_EQ(host.cards().bind_writes(), (std::vector<std::string>{"0000:03:00.0", "0000:03:00.1"}));
}

TEST_F(CardHostTest, HostileValuesStayInertUnlessAShellRunsThem) {
    const CardSpec& card = host.add_card(hostile_card(host, 0x03));
    const HostileValues values = hostile_values();
    ASSERT_EQ(card.pdt_path(), "/dev/pdt/" + values.pdt_name);
    ASSERT_EQ(card.tbus_name, values.tbus_name);
    // The name reaches the shell through a file. Pasted into the script text, its quotes and
    // semicolons would be parsed as shell code.
    host.write_file("/tmp/tbus", values.tbus_name);

    // The values stay in double quotes, and a shell does not evaluate the result of an expansion
    // again, so they pass through as plain text. The grep counts the device directory whose name
    // holds a semicolon.
    const RunResult inert = host.run_shell(
        "pdt=$(pdt status -v | awk '$2 ~ \"^/dev/pdt/\" {print $2}'); echo \"@@ pdt\"; echo \"$pdt\"; "
        "echo '@@ psid'; ignis -d 0000:03:00.0 q full | sed -n 's/^PSID: *//p'; "
        "echo '@@ lspci'; lspci -s 0000:03:00.0 -vvv | grep -e '\\[PN\\]' -e '\\[SN\\]'; "
        "echo '@@ reset'; cvxfwreset -d \"$pdt\" q | head -1; pdtdump \"$pdt\" >/dev/null; echo \"dump $?\"; "
        "tbus=$(cat /tmp/tbus); ls /dev | grep -c '^tbus9;'; echo 'SW_RESET 1' > \"/dev/$tbus/misc\"");
    ASSERT_TRUE(inert.exited_with(0)) << inert;
    auto out = sections(inert.out);
    EXPECT_EQ(out["pdt"], card.pdt_path() + "\n");
    EXPECT_EQ(out["psid"], values.psid + "\n");
    EXPECT_EQ(out["lspci"], "\t\t\t[PN] Part number: " + values.part_number +
                                "\n\t\t\t[SN] Serial number: " + values.serial_number + "\n");
    // No marker follows "reset", so the status of pdtdump and the count from grep land in the same
    // part.
    EXPECT_EQ(out["reset"], "Reset capabilities of " + card.pdt_path() + "\ndump 0\n1\n");
    EXPECT_EQ(host.cards().tbus_commands(values.tbus_name), std::vector<std::string>{"SW_RESET 1"});
    EXPECT_TRUE(host.calls_of(kSentinelTool).empty()) << "the fakes and the host never run a value";

    // The counter-check: sh -c gets the value as program text and runs it. Without this, an empty
    // list of sentinel calls could also mean that the sentinel does not work.
    const RunResult control = host.run_shell(
        "psid=$(ignis -d 0000:03:00.0 q full | sed -n 's/^PSID: *//p'); sh -c \"echo $psid\" >/dev/null");
    EXPECT_FALSE(host.calls_of(kSentinelTool).empty())
        << "an unquoted value does run the sentinel: " << control;
}

TEST_F(CardHostTest, ProbeMapsEveryCardFunctionOfHostsOf1To32CardsToItsToolsPath) {
    for (const int count : {1, 8, 32}) {
        SCOPED_TRACE(count);
        // A fresh host for each count, so that device names, cards and log directories start from
        // nothing.
        SimulatedHost sized_host;
        add_mixed_cards(sized_host.cards(), count);
        // Bus 0xe0 lies clear of the mixed cards, which start at 0x10 and have their split
        // functions from 0x80. The card is on the PCI bus but not in the status output, so the map
        // must leave it out.
        CardSpec unknown = card_of(CardType::VT2, 0xe0, 99);
        unknown.in_pdt_status = false;
        sized_host.add_card(unknown);

        const RunResult result = sized_host.run_program(KORA_CARD_PROBE, {"pci-pdt-map"});

        ASSERT_TRUE(result.exited_with(0)) << result;
        nlohmann::json expected = nlohmann::json::object();
        int split_cards = 0;
        for (const auto& card : sized_host.cards().cards()) {
            if (!card.in_pdt_status) continue;
            expected[card.address] = card.pdt_path();
            if (card.split_address) {
                // A split function is an entry of its own, with its own path and not that of the
                // card's first function.
                expected[*card.split_address] = "/dev/pdt/" + *card.split_pdt_name;
                ++split_cards;
            }
        }
        EXPECT_EQ(probe_result(result), expected) << result;
        // Two cards on the same address would merge into one key and go unnoticed in the
        // comparison above. The fifth card of a cycle is the split one, so 1, 8 and 32 cards give
        // 1, 9 and 38 entries.
        EXPECT_EQ(expected.size(), static_cast<std::size_t>(count + split_cards));
        // Checked before the first directory is indexed below; it also shows that one run leaves
        // one log directory.
        ASSERT_EQ(sized_host.log_dirs().size(), 1u);
        bool status_logged = false;
        for (const auto& entry : std::filesystem::directory_iterator(sized_host.log_dirs()[0])) {
            // One matching file is enough. Just the start of the name is compared, so whatever
            // follows the prefix may vary.
            status_logged |= entry.path().filename().string().starts_with("pdt_status_-v_for_map_");
        }
        EXPECT_TRUE(status_logged);
    }
}

TEST_F(CardHostTest, ProbeRefusesAnUnknownSubCommand) {
    // The refusal has three signs: exit status 2, the list of known sub-commands on standard
    // error, and no result line, so a caller cannot take it for an empty map.
    const RunResult result = host.run_program(KORA_CARD_PROBE, {"no-such-command"});

    EXPECT_TRUE(result.exited_with(2)) << result;
    EXPECT_TRUE(contains(result.err, "  pci-pdt-map  ")) << result.err;
    EXPECT_EQ(probe_result(result), std::nullopt);
}

}  // namespace
}  // namespace kora_installer::e2e
