/*
 * Runs the argument parser in-process on made-up command lines and checks its exit status, both
 * output streams, the derived settings and the argument vector it leaves behind. Each line becomes
 * a writable vector, goes through run(), which turns an exit request into a plain status, and
 * comes back as an Outcome. One test walks a table of fixed failures; another generates random
 * lines and predicts each verdict with a small model of the checks. The fixture changes the
 * working directory of the whole process, so relative paths in the lines and in the model refer to
 * its files.
 */
#include "kora_installer/cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kora_installer/cli/help_formatter.hpp"
#include "kora_installer/cli/option_table.hpp"
#include "kora_installer/utils/core/exit_request.hpp"
#include "support/captured_fds.hpp"
#include "support/temp_dir.hpp"

namespace kora_installer::cli {
namespace {

namespace fs = std::filesystem;

// The process arguments of one run, in writable buffers as the kernel hands them over.
class Argv {
  public:
    // The pointers are taken only after the last word is stored. Growing the vector can move the
    // strings, and a short string keeps its characters inside the object, so earlier pointers
    // would dangle. The closing null is not part of argc().
    explicit Argv(const std::vector<std::string>& words) {
        storage_.push_back("kora-installer");
        storage_.insert(storage_.end(), words.begin(), words.end());
        for (std::string& word : storage_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage_.size()); }
    char** argv() { return pointers_.data(); }
    // Index 0 is the first word after the program name. Reading through the pointer shows what the
    // parser wrote into the buffer; the index must be below the number of words given.
    std::string word(std::size_t index) const { return pointers_[index + 1]; }

  private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

// On an exit request args keeps its default values, so a test has to check exit_status before it
// trusts any setting.
struct Outcome {
    std::optional<int> exit_status;  // absent when parse_args returned
    std::string out;
    std::string err;
    Args args;
};

// Takes the vector by reference so that the caller can inspect it afterwards. Only ExitRequest is
// turned into a status; any other exception leaves the function and fails the test.
Outcome run(Argv& argv) {
    Outcome result;
    testing::CapturedFds captured;
    try {
        result.args = parse_args(argv.argc(), argv.argv());
    } catch (const utils::core::ExitRequest& request) {
        result.exit_status = request.status;
    }
    // Both the normal and the refused path come through here, so the streams are back in place
    // before the texts are read and before a failing expectation prints its message.
    captured.restore();
    result.out = captured.out();
    result.err = captured.err();
    return result;
}

// For tests that do not look at the argument vector, which is gone when this returns.
Outcome run(const std::vector<std::string>& words) {
    Argv argv(words);
    return run(argv);
}

// The usage part comes from the same option table as the program's, so a changed option does not
// require editing each expected message.
std::string usage_error(const std::string& message) {
    return format_usage(option_table()) + "kora-installer: error: " + message + "\n";
}

// A message that itself ends with a line break therefore has an empty line before the closing
// ERROR line.
std::string error_line(const std::string& message) {
    return message + "\nERROR: Process is terminating with exit code 1!\n";
}

// Every test runs in a directory of its own holding the files that the options name.
class ParseArgs : public ::testing::Test {
  protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // Read back after the change instead of taken from dir_, because the system reports the
        // directory with symbolic links resolved, and absolute paths are compared with this text.
        cwd_ = fs::current_path().string();
        // The contents are irrelevant to these tests, which only need the names to exist. The
        // upper-case extension of bundle.PLDM shows that the format check ignores case.
        for (const char* file :
             {"bundle.vtb", "pkg.fwpkg", "cfg.yaml", "os.iso", "cidata.iso", "bundle.PLDM"})
            std::ofstream{file} << "x";
        fs::create_directories("out");
        fs::create_directories("pldm_dir");
        // Has "pldm" in its directory name only, so it must not be refused as a PLDM image.
        std::ofstream{"pldm_dir/bundle.vtb"} << "x";
        fs::create_directories("sub");
        // Lets a test tell lexical path cleaning from resolving links: a resolved path would say
        // sub instead of link.
        fs::create_directory_symlink("sub", "link");
        std::ofstream{"sub/inner.vtb"} << "x";
        // Shares its file name with os.iso above, which the check for equal ISO names needs.
        std::ofstream{"sub/os.iso"} << "x";
    }
    // Leaves the temporary directory before dir_ is destroyed, so that the process and the next
    // test do not stand in it.
    void TearDown() override { fs::current_path(old_cwd_); }

    testing::TempDir dir_;
    fs::path old_cwd_;
    std::string cwd_;
};

const std::vector<std::string> OOB = {"--dpu-bmc", "bmc1", "--bmc-password", "pw"};

// Puts a valid target and password in front, so that a failure comes from the added words. Adding
// another --dpu-bmc makes two targets, as it does not replace the first.
std::vector<std::string> oob(std::vector<std::string> more) {
    std::vector<std::string> words = OOB;
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// The three ways a refused run ends: usage text plus message on standard error with status 2,
// message plus closing line on standard output with status 1, or the bare message on standard
// error with status 1.
enum class Ends { kUsage, kErrorLine, kStandalone };

struct FailureCase {
    // Left empty by OutOfBandLine::expected(), whose caller already has the words.
    std::vector<std::string> words;
    Ends ends;
    std::string message;
};

TEST_F(ParseArgs, EveryFailingCheckEndsWithItsTextStreamAndStatus) {
    const std::string bundle_required =
        "The -b/--image-bundle argument is required unless using --show-running-fw, --show-kora-info, "
        "--show-kora-host-info, --check-config-changes, --pldm, or --activate 1";
    const std::string standalone =
        "Error: --show-kora-host-info must be used standalone (only --export-yaml may accompany it).";
    // Many rows break more than one rule, and the expected message then fixes the order of the
    // checks. "--activate 1 -b missing.vtb" must report the missing mode, not the missing file,
    // and "fe80::1" with two ISOs named os.iso must report the host, not the names. Reordering
    // checks in the parser can therefore fail rows whose own rule did not change. "--show-kora-h"
    // covers an abbreviated name.
    const std::vector<FailureCase> cases = {
        {{}, Ends::kUsage, bundle_required},
        {{"--show-target-fw"}, Ends::kUsage, bundle_required},
        {{"--compare"}, Ends::kUsage, bundle_required},
        {{"--iso", "os.iso", "--iso-cidata", "cidata.iso", "--bmc-password", "p", "--no-reset",
          "--no-boot-override"},
         Ends::kUsage,
         bundle_required},
        {{"--activate", "2"}, Ends::kUsage, "argument --activate: invalid choice: 2 (choose from 0, 1)"},
        {{"--activate", "one"}, Ends::kUsage, "argument --activate: invalid int value: 'one'"},
        {{"--show-kora-host-info", "-b", "bundle.vtb"}, Ends::kStandalone, standalone},
        {{"--show-kora-h"}, Ends::kStandalone, standalone},
        {{"--pldm-force"},
         Ends::kUsage,
         "--pldm-force requires --pldm (it has no effect on its own or with --iso alone)"},
        {oob({"--pldm-force", "--iso", "os.iso"}), Ends::kUsage,
         "--pldm-force requires --pldm (it has no effect on its own or with --iso alone)"},
        {oob({"-b", "bundle.vtb", "--tbus", "tbus0"}), Ends::kUsage,
         "--dpu-bmc cannot be combined with in-band flags: --image-bundle, --tbus"},
        {oob({"-b", "x", "-r", "t", "--runtime", "--deferred", "--show-target-fw", "--compare",
              "--show-kora-info", "--activate", "1", "-d", "/dev/pdt/x", "--skip-restricted"}),
         Ends::kUsage,
         "--dpu-bmc cannot be combined with in-band flags: --image-bundle, --tbus, --runtime, --deferred, "
         "--show-target-fw, --compare, --show-kora-info, --activate, -d/--device, --skip-restricted"},
        {oob({"--dpu-bmc", "bmc2"}), Ends::kUsage, "only one --dpu-bmc target is supported per invocation"},
        {{"--dpu-bmc", "bmc1"}, Ends::kUsage, "--bmc-password is required when --dpu-bmc is specified"},
        {{"--dpu-bmc", "bmc1", "--bmc-password", ""},
         Ends::kUsage,
         "--bmc-password is required when --dpu-bmc is specified"},
        // The BMC target's own form is checked after every other out-of-band check.
        {{"--dpu-bmc", "", "-b", "bundle.vtb"},
         Ends::kUsage,
         "--dpu-bmc cannot be combined with in-band flags: --image-bundle"},
        {{"--dpu-bmc="}, Ends::kUsage, "--bmc-password is required when --dpu-bmc is specified"},
        {{"--dpu-bmc= ", "--dpu-bmc", "bmc1", "--bmc-password", "pw"},
         Ends::kUsage,
         "only one --dpu-bmc target is supported per invocation"},
        {{"--dpu-bmc=-x", "--bmc-password=pw", "--pldm", "missing.fwpkg"},
         Ends::kUsage,
         "--pldm file not found: 'missing.fwpkg'"},
        {{"--dpu-bmc=", "--bmc-password", "pw", "--iso", "os.iso"},
         Ends::kUsage,
         "--dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: ''"},
        {{"--dpu-bmc", "fe80::1", "--bmc-password", "pw", "--iso", "os.iso", "--iso-cidata", "sub/os.iso"},
         Ends::kUsage,
         "--dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: 'fe80::1'"},
        {oob({"--iso", "os.iso", "--iso-cidata", "sub/os.iso"}), Ends::kUsage,
         "--iso and --iso-cidata have the same file name 'os.iso'; rename one of them"},
        {oob({"--iso", "ftp://host/os.iso"}), Ends::kUsage, "--iso file not found: 'ftp://host/os.iso'"},
        {oob({"--iso", "it's\n.iso"}), Ends::kUsage, "--iso file not found: 'it\\'s\\n.iso'"},
        {oob({"--iso-cidata", "missing.iso"}), Ends::kUsage, "--iso-cidata file not found: 'missing.iso'"},
        {oob({"--iso-cidata", "cidata.iso"}), Ends::kUsage, "--iso-cidata requires --iso"},
        {oob({"--iso", "http://host/os.iso", "--iso-cidata", "cidata.iso"}), Ends::kUsage,
         "--iso-cidata must be a local file used with a local --iso path; it is not served when --iso is a "
         "remote URL. Host the OS image locally (auto-served) to use a CIDATA config ISO."},
        {oob({"--pldm", "missing.fwpkg"}), Ends::kUsage, "--pldm file not found: 'missing.fwpkg'"},
        {{"--tbus", "tbus0", "--exclude", "tbus1", "--show-running-fw"},
         Ends::kUsage,
         "--tbus and --exclude cannot be used together"},
        {{"--runtime", "--deferred"},
         Ends::kErrorLine,
         "Error: --runtime and --deferred cannot be used together.\n"
         "Please use either --runtime or --deferred, not both.\n"},
        {{"--deferred"},
         Ends::kErrorLine,
         "Error: --deferred requires --image-bundle to be provided.\nDeferred upgrade mode needs a bundle to "
         "install.\n"},
        {{"--runtime"},
         Ends::kErrorLine,
         "Error: --runtime requires --image-bundle to be provided.\nRuntime upgrade mode needs a bundle to "
         "install.\n"},
        {{"--activate", "1", "-b", "missing.vtb"},
         Ends::kErrorLine,
         "Error: --activate 1 (-a 1) with a bundle requires --deferred or --runtime.\n"
         "Immediate install already reboots, making LFWP redundant.\n"},
        {{"--pldm", "pkg.fwpkg", "-b", "bundle.vtb"},
         Ends::kErrorLine,
         "Error: --pldm and --image-bundle cannot be used together.\n"},
        {{"--pldm", "pkg.fwpkg", "-b", "bundle.vtb", "--deferred"},
         Ends::kErrorLine,
         "Error: --pldm and --image-bundle cannot be used together.\n"},
        {{"--pldm", "missing.fwpkg"}, Ends::kErrorLine, "Error: PLDM file 'missing.fwpkg' does not exist."},
        {{"-b", "missing.vtb"}, Ends::kErrorLine, "Error: Image bundle file 'missing.vtb' does not exist."},
        {{"-b", "bundle.PLDM"},
         Ends::kErrorLine,
         "Error: '" + cwd_ +
             "/bundle.PLDM' appears to be a PLDM image format.\nKora Installer does not support PLDM image "
             "formats.\nPlease use the standard vt-bundle or vt-fwbundle format instead."},
        {{"-b", "bundle.vtb", "-c", "missing.cfg"},
         Ends::kErrorLine,
         "Error: Configuration file 'missing.cfg' does not exist.\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const Outcome result = run(c.words);
        // Each branch also requires the other stream to be empty, so a message printed twice or to
        // the wrong place fails. Comparing an absent status with a number is simply unequal, so a
        // run that was wrongly accepted fails too.
        switch (c.ends) {
            case Ends::kUsage:
                EXPECT_EQ(result.exit_status, 2);
                EXPECT_EQ(result.err, usage_error(c.message));
                EXPECT_EQ(result.out, "");
                break;
            case Ends::kErrorLine:
                EXPECT_EQ(result.exit_status, 1);
                EXPECT_EQ(result.out, error_line(c.message));
                EXPECT_EQ(result.err, "");
                break;
            case Ends::kStandalone:
                EXPECT_EQ(result.exit_status, 1);
                EXPECT_EQ(result.err, c.message + "\n");
                EXPECT_EQ(result.out, "");
                break;
        }
    }
}

// One random out-of-band command line, with what the checks must answer, worked out from the values it
// was built with: in the order of the checks, the first that refuses it decides.
class OutOfBandLine {
  public:
    // The generator is held by reference and must outlive the line. Each step adds words and
    // records in the members what they mean, so the two must be changed together or expected()
    // predicts the wrong verdict.
    explicit OutOfBandLine(std::mt19937& random) : random_(random) {
        add_bmc_targets();
        // The assignment inside the call records the same value that is passed on. A password that
        // is left out and one that is empty both leave password_ empty, and both must get the same
        // refusal.
        if (chance(0.9)) text_option("--bmc-password", password_ = chance(0.85) ? "pw" : "", "--bmc-pass");
        if (chance(0.05)) {
            words_.push_back("--show-kora-host-info");
            host_info_ = true;
        }
        if (chance(0.1)) {
            words_.push_back("--pldm-force");
            pldm_force_ = true;
        }
        // Comes in the middle of the line, although its refusal has a fixed place among the
        // checks: the order of the words must not decide the verdict.
        add_in_band_flags();
        if (chance(0.5))
            text_option("--iso", iso_ = pick<std::string>(
                                     {"os.iso", "missing.iso", "http://h/os.iso", "HTTPS://H/os.iso", ""}));
        if (chance(0.4))
            text_option("--iso-cidata",
                        cidata_ = pick<std::string>({"cidata.iso", "missing.iso", "sub/os.iso", ""}),
                        "--iso-c");
        if (chance(0.4)) text_option("--pldm", pldm_ = pick<std::string>({"pkg.fwpkg", "missing.fwpkg", ""}));
        // Options this family takes but does not test.
        if (chance(0.3)) words_.insert(words_.end(), {"-c", "missing.cfg", "--exclude", "tbus1"});
        // Not one of the flags that the out-of-band check refuses, so it has no effect on the
        // prediction.
        if (chance(0.3)) words_.push_back("--show-running-fw");
    }

    const std::vector<std::string>& words() const { return words_; }

    // Absent when the line must be accepted.
    std::optional<FailureCase> expected() const {
        // The first return that applies is the verdict, so the order of the conditions below is
        // the order of the parser's checks and must follow it. The existence tests use relative
        // paths, so this has to run while the fixture's directory is current.
        const auto usage = [](std::string message) {
            return FailureCase{{}, Ends::kUsage, std::move(message)};
        };
        if (host_info_)
            return FailureCase{{},
                               Ends::kStandalone,
                               "Error: --show-kora-host-info must be used standalone (only --export-yaml may "
                               "accompany it)."};
        // An empty value for --pldm counts as no --pldm at all.
        if (pldm_force_ && pldm_.empty())
            return usage("--pldm-force requires --pldm (it has no effect on its own or with --iso alone)");
        if (!in_band_.empty())
            return usage("--dpu-bmc cannot be combined with in-band flags: " + join(in_band_));
        if (hosts_.size() > 1) return usage("only one --dpu-bmc target is supported per invocation");
        if (password_.empty()) return usage("--bmc-password is required when --dpu-bmc is specified");
        // Two fixed prefixes are enough because the constructor picks from just these two
        // spellings; a new URL choice with another spelling needs a change here.
        const bool remote = iso_.starts_with("http://") || iso_.starts_with("HTTPS://");
        if (!iso_.empty() && !remote && !fs::exists(iso_))
            return usage("--iso file not found: '" + iso_ + "'");
        // Existence comes before the need for --iso: "missing.iso" as the CIDATA file without any
        // --iso is reported as not found.
        if (!cidata_.empty() && !fs::exists(cidata_))
            return usage("--iso-cidata file not found: '" + cidata_ + "'");
        if (!cidata_.empty() && iso_.empty()) return usage("--iso-cidata requires --iso");
        if (!cidata_.empty() && remote)
            return usage(
                "--iso-cidata must be a local file used with a local --iso path; it is not served when "
                "--iso is a remote URL. Host the OS image locally (auto-served) to use a CIDATA config ISO.");
        if (!pldm_.empty() && !fs::exists(pldm_)) return usage("--pldm file not found: '" + pldm_ + "'");
        // The list is not empty, since the constructor adds one or two targets, and two have been
        // refused above.
        if (!hosts_.front().valid)
            return usage("--dpu-bmc must be a host name, an IPv4 address or a bracketed IPv6 address: " +
                         hosts_.front().quoted);
        // The name can be written out because sub/os.iso with os.iso is the only pair of choices
        // with equal names that gets this far; missing.iso on both sides has already failed the
        // existence test.
        if (!cidata_.empty() && fs::path(cidata_).filename() == fs::path(iso_).filename())
            return usage("--iso and --iso-cidata have the same file name 'os.iso'; rename one of them");
        return std::nullopt;
    }

  private:
    struct Host {
        // The value as typed, its validity, and how the error message quotes it, with a tab shown
        // as \t. The quoted form stays empty for valid hosts, where no message uses it.
        std::string value;
        bool valid;
        std::string quoted;
    };

    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    template <typename T>
    T pick(const std::vector<T>& choices) {
        // The choices must not be empty, as size() - 1 would wrap around to the largest index.
        return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
    }

    // Two words, joined by "=", or joined under an abbreviated name when the option has one.
    void text_option(const std::string& name, const std::string& value, const std::string& abbreviated = "") {
        // The third form is drawn only when an abbreviation was given; otherwise the range ends at
        // 1 and the default branch is not reached.
        switch (std::uniform_int_distribution(0, abbreviated.empty() ? 1 : 2)(random_)) {
            case 0:
                words_.insert(words_.end(), {name, value});
                break;
            case 1:
                words_.push_back(name + "=" + value);
                break;
            default:
                words_.push_back(abbreviated + "=" + value);
        }
    }

    void add_bmc_targets() {
        // Valid and invalid hosts are separate lists so that each kind gets half of the draws,
        // although there are more invalid examples.
        const std::vector<Host> valid = {{"bmc1", true, ""}, {"10.0.0.5", true, ""}, {"[fe80::1]", true, ""}};
        const std::vector<Host> invalid = {
            {"", false, "''"},
            {" ", false, "' '"},
            {"bmc 1", false, "'bmc 1'"},
            {"fe80::1", false, "'fe80::1'"},
            {"-bmc", false, "'-bmc'"},
            {"a..b", false, "'a..b'"},
            {"bmc1:443", false, "'bmc1:443'"},
            {"b\tm", false, "'b\\tm'"},
        };
        // One line in ten names two targets. Their validity then does not matter, because the
        // count is refused before the form of the host is looked at.
        const int count = chance(0.1) ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            hosts_.push_back(pick(chance(0.5) ? valid : invalid));
            // A value that begins with "-" can only be joined to its option.
            if (hosts_.back().value.starts_with('-'))
                words_.push_back("--dpu-bmc=" + hosts_.back().value);
            else
                text_option("--dpu-bmc", hosts_.back().value, "--dpu");
        }
    }

    // Each in-band flag, rarely, with a value that counts or one that does not.
    void add_in_band_flags() {
        // The label is the name the error message uses, which can differ from the word typed: -b
        // is reported as --image-bundle.
        struct Flag {
            std::vector<std::string> counted;
            std::vector<std::string> not_counted;  // empty when the flag always counts
            std::string label;
        };
        const std::vector<Flag> flags = {
            {{"-b", "bundle.vtb"}, {"-b", ""}, "--image-bundle"},
            {{"--tbus", "tbus0"}, {}, "--tbus"},
            {{"--runtime"}, {}, "--runtime"},
            {{"--deferred"}, {}, "--deferred"},
            {{"--show-target-fw"}, {}, "--show-target-fw"},
            {{"--compare"}, {}, "--compare"},
            {{"--show-kora-info"}, {}, "--show-kora-info"},
            {{"--activate", "1"}, {"--activate", "0"}, "--activate"},
            {{"-d", "/dev/pdt/x"}, {"-d", ""}, "-d/--device"},
            {{"--skip-restricted"}, {}, "--skip-restricted"},
        };
        // With ten flags at 4 percent each, about two thirds of the lines have none (0.96 to the
        // tenth power is roughly 0.66), so enough lines get past this check. Labels are collected
        // in table order, which must be the order in which the message lists them.
        for (const Flag& flag : flags) {
            if (!chance(0.04)) continue;
            // An empty path or "--activate 0" puts the flag on the line but must not trigger the
            // refusal, so it gets no label.
            const bool counts = flag.not_counted.empty() || chance(0.5);
            const auto& words = counts ? flag.counted : flag.not_counted;
            words_.insert(words_.end(), words.begin(), words.end());
            if (counts) in_band_.push_back(flag.label);
        }
    }

    static std::string join(const std::vector<std::string>& labels) {
        std::string text;
        for (const auto& label : labels) text += (text.empty() ? "" : ", ") + label;
        return text;
    }

    std::mt19937& random_;
    std::vector<std::string> words_;
    std::vector<Host> hosts_;
    std::vector<std::string> in_band_;
    // Empty stands for both an absent option and one with an empty value; the checks treat the two
    // alike.
    std::string password_, iso_, cidata_, pldm_;
    bool host_info_ = false;
    bool pldm_force_ = false;
};

TEST_F(ParseArgs, RandomOutOfBandLinesGetTheVerdictOfTheFirstCheckThatRefusesThem) {
    // The fixed seed repeats the same lines on each run with a given standard library, so a
    // failure can be reproduced; the trace below prints the words.
    std::mt19937 random(17);
    int accepted = 0;
    for (int i = 0; i < 400; ++i) {
        const OutOfBandLine line(random);
        SCOPED_TRACE(::testing::PrintToString(line.words()));
        const Outcome result = run(line.words());
        const std::optional<FailureCase> expected = line.expected();
        if (!expected) {
            ++accepted;
            EXPECT_FALSE(result.exit_status) << result.err;
            EXPECT_TRUE(result.args.bmc_mode);
            continue;
        }
        // expected() gives only the standalone and usage endings, so the other branch needs no
        // further test.
        if (expected->ends == Ends::kStandalone) {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, expected->message + "\n");
        } else {
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_EQ(result.err, usage_error(expected->message));
        }
        EXPECT_EQ(result.out, "");
    }
    EXPECT_GT(accepted, 10);  // the lines reach past the checks, not only into the first of them
}

TEST_F(ParseArgs, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // Compares with the formatter's own output, so this checks that help is routed there
    // unchanged, not how it looks.
    EXPECT_EQ(help.out, format_help(option_table()));
    EXPECT_EQ(help.err, "");
    // Parsing ends the run before the host-info check can refuse the version option.
    const Outcome version = run({"--show-kora-host-info", "-v"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "kora-installer 2.0.3\n");
}

TEST_F(ParseArgs, AcceptedRunsDeriveTheirSettings) {
    const Outcome activation = run({"--activate", "1"});
    // A fatal check, because a refused run leaves default settings and the expectations after it
    // could pass or fail for the wrong reason.
    ASSERT_FALSE(activation.exit_status) << activation.out << activation.err;
    EXPECT_TRUE(activation.args.activation_only_mode);
    EXPECT_FALSE(activation.args.bmc_mode);

    // A package to stage gives the run other work, so it no longer counts as activation only. The
    // same holds for the bundle in the next run.
    const Outcome with_pldm = run({"--activate", "1", "--pldm", "pkg.fwpkg"});
    ASSERT_FALSE(with_pldm.exit_status) << with_pldm.out;
    EXPECT_FALSE(with_pldm.args.activation_only_mode);
    EXPECT_EQ(with_pldm.args.pldm_bundle, cwd_ + "/pkg.fwpkg");

    const Outcome deferred = run({"--activate", "1", "-b", "bundle.vtb", "--deferred"});
    ASSERT_FALSE(deferred.exit_status) << deferred.out;
    EXPECT_FALSE(deferred.args.activation_only_mode);

    // An explicit 0 is kept as a value but does not switch on activation.
    const Outcome zero = run({"--activate", "0", "--show-running-fw"});
    ASSERT_FALSE(zero.exit_status) << zero.out;
    EXPECT_EQ(zero.args.activate, 0);
    EXPECT_FALSE(zero.args.activation_only_mode);

    // Blanks and tabs around the PSID are removed here, and the BMC user falls back to its default
    // although no BMC is involved.
    const Outcome psid = run({"-b", "bundle.vtb", "-p", " \tVT_0001 "});
    ASSERT_FALSE(psid.exit_status) << psid.out;
    EXPECT_EQ(psid.args.psid, "VT_0001");
    EXPECT_EQ(psid.args.bmc_user, "admin");
    EXPECT_FALSE(psid.args.os_image);
    EXPECT_FALSE(psid.args.auto_serve);
}

TEST_F(ParseArgs, HostInfoRunsAloneOrWithAnExportDirectory) {
    // Both spellings of the option must pass the standalone check, which therefore cannot rely on
    // counting words.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--show-kora-host-info", "--export-yaml", "out"},
          std::vector<std::string>{"--show-kora-host-info", "--export-yaml=out"}}) {
        const Outcome result = run(words);
        ASSERT_FALSE(result.exit_status) << result.out << result.err;
        EXPECT_TRUE(result.args.show_kora_host_info);
        EXPECT_EQ(result.args.export_yaml, "out");
        EXPECT_EQ(result.out, "");
    }
    // A missing export directory is a warning, not a refusal: the run goes on with the setting
    // cleared.
    const Outcome missing = run({"--show-kora-host-info", "--export-yaml", "nowhere"});
    ASSERT_FALSE(missing.exit_status);
    EXPECT_FALSE(missing.args.export_yaml);
    EXPECT_EQ(
        missing.out,
        "Warning: Export directory 'nowhere' does not exist.\nYAML results will be saved to log directory "
        "only.\n\n");
    // An existing path that is not a directory is dropped in the same way.
    const Outcome file_not_dir = run({"-b", "bundle.vtb", "--export-yaml", "cfg.yaml"});
    ASSERT_FALSE(file_not_dir.exit_status);
    EXPECT_FALSE(file_not_dir.args.export_yaml);
}

TEST_F(ParseArgs, InBandPathsBecomeAbsoluteLexically) {
    // "./sub/.." cancels out in the text of the path, giving the fixture's directory plus
    // bundle.vtb.
    const Outcome relative = run({"-b", "./sub/../bundle.vtb", "-c", "cfg.yaml", "--export-yaml", "out"});
    ASSERT_FALSE(relative.exit_status) << relative.out;
    EXPECT_EQ(relative.args.image_bundle, cwd_ + "/bundle.vtb");
    EXPECT_EQ(relative.args.config_file, "cfg.yaml");  // checked for existence only
    EXPECT_EQ(relative.args.export_yaml, "out");

    const Outcome through_link = run({"-b", "link/inner.vtb"});
    ASSERT_FALSE(through_link.exit_status) << through_link.out;
    EXPECT_EQ(through_link.args.image_bundle, cwd_ + "/link/inner.vtb");

    // A directory is accepted as the bundle, so the check asks for existence and not for a regular
    // file.
    const Outcome directory = run({"-b", "sub"});
    ASSERT_FALSE(directory.exit_status) << directory.out;
    EXPECT_EQ(directory.args.image_bundle, cwd_ + "/sub");

    // The doubled slash and the "." are removed from an absolute path too.
    const Outcome pldm_dir = run({"-b", cwd_ + "//pldm_dir/./bundle.vtb"});
    ASSERT_FALSE(pldm_dir.exit_status) << pldm_dir.out;
    EXPECT_EQ(pldm_dir.args.image_bundle, cwd_ + "/pldm_dir/bundle.vtb");
}

TEST_F(ParseArgs, OutOfBandRunsDeriveTheImageSource) {
    // Several values here would be changed or refused in-band: the configuration file and the
    // export directory do not exist, and the PSID keeps its blanks. "--activate 0" does not count
    // as an in-band flag.
    const Outcome local = run(oob({"--iso", "os.iso", "--iso-cidata", "sub/../cidata.iso", "--pldm",
                                   "pkg.fwpkg", "--export-yaml", "rel", "-c", "missing.cfg", "-p", " P ",
                                   "--exclude", "tbus0", "--activate", "0", "--show-running-fw"}));
    ASSERT_FALSE(local.exit_status) << local.err;
    EXPECT_TRUE(local.args.bmc_mode);
    EXPECT_EQ(local.args.iso, "os.iso");
    EXPECT_EQ(local.args.os_image, cwd_ + "/os.iso");
    EXPECT_TRUE(local.args.auto_serve);
    EXPECT_FALSE(local.args.remote_url);
    EXPECT_FALSE(local.args.http_server);
    EXPECT_EQ(local.args.iso_cidata, cwd_ + "/cidata.iso");
    EXPECT_EQ(local.args.pldm_bundle, cwd_ + "/pkg.fwpkg");
    EXPECT_EQ(local.args.export_yaml, "rel");  // not tested in this family
    EXPECT_EQ(local.args.psid, " P ");
    EXPECT_FALSE(local.args.activation_only_mode);

    // The scheme is recognised in upper case, yet the URL is passed on exactly as typed. It fills
    // remote_url in place of os_image, and nothing is served locally.
    const Outcome remote = run(oob({"--iso", "HTTPS://Host/OS.iso", "--bmc-user", "root"}));
    ASSERT_FALSE(remote.exit_status) << remote.err;
    EXPECT_EQ(remote.args.remote_url, "HTTPS://Host/OS.iso");
    EXPECT_FALSE(remote.args.os_image);
    EXPECT_FALSE(remote.args.auto_serve);
    EXPECT_EQ(remote.args.bmc_user, "root");
    EXPECT_EQ(remote.args.dpu_bmc, std::vector<std::string>{"bmc1"});
}

TEST_F(ParseArgs, BlanksEveryPasswordValueInTheArgumentVector) {
    // Uses its own Argv so that the buffers survive the run. The three spellings are a separate
    // word, an abbreviation with "=" and the full name with "="; the last value wins, but each one
    // has to be blanked.
    Argv argv({"--dpu-bmc", "bmc1", "--bmc-password", "first", "--bmc-p=second", "--bmc-password=third",
               "--show-running-fw"});
    const Outcome result = run(argv);
    ASSERT_FALSE(result.exit_status) << result.err;
    EXPECT_EQ(result.args.bmc_password, "third");
    EXPECT_EQ(argv.word(1), "bmc1");
    EXPECT_EQ(argv.word(2), "--bmc-password");
    // One star replaces each character, so the length stays: five for "first", six for "second".
    // The option names before "=" are left readable.
    EXPECT_EQ(argv.word(3), "*****");
    EXPECT_EQ(argv.word(4), "--bmc-p=******");
    EXPECT_EQ(argv.word(5), "--bmc-password=*****");
    EXPECT_EQ(argv.word(6), "--show-running-fw");
}

TEST_F(ParseArgs, NoArgumentVectorAtAllIsTheMissingModeError) {
    // Built by hand because Argv puts in a program name, while here argc is 0 and the first
    // pointer is already null.
    char* argv[] = {nullptr};
    testing::CapturedFds captured;
    std::optional<int> status;
    try {
        parse_args(0, argv);
    } catch (const utils::core::ExitRequest& request) {
        status = request.status;
    }
    captured.restore();
    EXPECT_EQ(status, 2);
    // Only the end of the text is compared, which is enough to identify the missing-bundle
    // message.
    EXPECT_TRUE(captured.err().ends_with("--check-config-changes, --pldm, or --activate 1\n"));
}

}  // namespace
}  // namespace kora_installer::cli
