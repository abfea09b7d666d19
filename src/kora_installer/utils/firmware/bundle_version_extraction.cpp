/*
 * Unpacks three components of an image bundle side by side and turns their dump files into target
 * versions. extract_firmware_versions_from_bundle makes the temporary directory, extract_in finds
 * the tool and runs the unpacking, and parse_bundle_firmware_info refills the shared
 * TARGET_FW_VERSIONS from the dumps it finds. Parsing starts only after every worker has reported,
 * and the table is written by the calling thread alone. A component that fails with an ordinary
 * error costs a console line and its own versions, while the others can still be read.
 */
#include "kora_installer/utils/firmware/bundle_version_extraction.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "kora_installer/utils/core/commands.hpp"
#include "kora_installer/utils/core/os_error.hpp"
#include "kora_installer/utils/core/regex.hpp"
#include "kora_installer/utils/core/temporary_directory.hpp"
#include "kora_installer/utils/core/text.hpp"
#include "kora_installer/utils/firmware/bundle_info_document.hpp"
#include "kora_installer/utils/infrastructure/console.hpp"

namespace kora_installer::utils::firmware {

namespace {

namespace fs = std::filesystem;
using core::shell_quote;
using infrastructure::print;

constexpr std::string_view TEMP_DIR_PREFIX = "vt_fw_extract_";
constexpr std::size_t COMPONENT_COUNT = 3;
// The order matters: INFO_COMPONENT and the indexes 1 and 2 in extract_in point into this list. An
// entry left out would become an empty name, not a compile error.
constexpr std::array<std::string_view, COMPONENT_COUNT> BUNDLE_COMPONENTS = {"info-v0", "bl33-v0", "bl2-v0"};
constexpr std::size_t INFO_COMPONENT = 0;

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// absent.
bool path_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Has to match the name under which the tool writes a component, because extract_component and the
// store steps look for exactly this path.
std::string dump_path(const std::string& dir, std::string_view component) {
    return dir + "/dump-" + std::string(component);
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(core::os_error_text(errno, path));
    std::ostringstream text;
    // Copying an empty file sets the fail state of `text`, not of `in`, so an empty file gives
    // empty text instead of an error.
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(core::os_error_text(EIO, path));
    return text.str();
}

// The scraping stages' complaints ("gzip: stdin: not in gzip format", a missing program) go nowhere, so
// that only what the last stage prints can become a version.
std::string without_error_output(const std::string& pipeline) {
    // The braces make the redirection cover every stage; without them it would bind to the last
    // command only. The shell needs the space after the opening brace and the semicolon before the
    // closing one.
    return "{ " + pipeline + "; } 2>/dev/null";
}

// A plain shell pipeline has the status of its last stage, here cut. A grep without a match
// therefore shows up as empty output and not as a failed status, which is why both are tested.
std::optional<std::string> scraped_version(const core::CommandResult& result) {
    if (result.status != 0) return std::nullopt;
    std::string version = core::strip(result.output);
    if (version.empty()) return std::nullopt;
    return version;
}

void store_bundle_info(const std::string& dir) {
    const std::string path = dump_path(dir, "info-v0");
    if (!path_exists(path)) return;
    try {
        const BundleInfoVersions parsed = parse_bundle_info_document(read_whole_file(path));
        // Stored before the error line is looked at, so a document that breaks at its third member
        // still contributes the first two.
        for (const auto& [name, version] : parsed.versions) TARGET_FW_VERSIONS.set(name, version);
        if (parsed.error_line) print(*parsed.error_line);
    } catch (const std::exception& error) {
        print(std::string("Error processing info-v0 file: ") + error.what());
    }
}

// Both commands write the unpacked data to standard output. The result goes into the pipeline
// unquoted because "gunzip -c" has to split into a program and its option.
std::optional<std::string> find_decompressor() {
    if (core::run_command("which zcat").status == 0) return "zcat";
    if (core::run_command("which gunzip").status == 0) return "gunzip -c";
    return std::nullopt;
}

void store_uefi_version(const std::string& dir) {
    const std::string path = dump_path(dir, "bl33-v0");
    if (!path_exists(path)) return;
    try {
        const std::optional<std::string> decompressor = find_decompressor();
        if (!decompressor) {
            print("Warning: Neither zcat nor gunzip is available for UEFI version extraction");
            return;
        }
        // UEFI code keeps text as 16-bit characters, which `strings -el` looks for and plain
        // `strings` would miss. The second colon field is the version: "Ventaro:4.9.0" gives
        // "4.9.0".
        const auto result = core::run_command(without_error_output(
            *decompressor + " " + shell_quote(path) + " | strings -el | grep 'Ventaro' | cut -d':' -f 2"));
        if (const auto version = scraped_version(result)) {
            TARGET_FW_VERSIONS.set("SHARED_UEFI", *version);
        } else {
            print("Warning: Failed to extract UEFI version from bl33-v0.");
        }
    } catch (const std::exception& error) {
        print(std::string("Error extracting UEFI version: ") + error.what());
    }
}

void store_atf_version(const std::string& dir) {
    const std::string path = dump_path(dir, "bl2-v0");
    if (!path_exists(path)) return;
    try {
        // This image is scanned as it is, with no decompression and for single-byte text. From
        // "v2.2(release):4.9.0" the second colon field is "4.9.0"; a matching line without a colon
        // would pass through cut whole.
        const auto result = core::run_command(
            without_error_output("strings " + shell_quote(path) + " | grep '(release)' | cut -d':' -f 2"));
        if (const auto version = scraped_version(result)) {
            TARGET_FW_VERSIONS.set("SHARED_ATF", *version);
        } else {
            print("Warning: Failed to extract ATF version from bl2-v0.");
        }
    } catch (const std::exception& error) {
        print(std::string("Error extracting ATF version: ") + error.what());
    }
}

// When `error` and `passing` are empty and `extracted` is false, extract_component has already
// printed its own warning or found no dump file, and the collecting loop adds no line.
struct UnpackOutcome {
    bool extracted = false;
    std::optional<std::string> error;
    // Anything that is not a std::exception (an exit request, an interrupt) is carried to the caller's
    // thread and thrown there once every unpacking has finished.
    std::exception_ptr passing;
};

// An exception that leaves a thread's function ends the process, so whatever is thrown becomes
// data here. The inner handler keeps ordinary errors as text; the outer one takes everything else,
// including a failure to copy that text.
UnpackOutcome unpack_guarded(const std::string& tool, std::string_view component, const std::string& image,
                             const std::string& dir) noexcept {
    UnpackOutcome outcome;
    try {
        try {
            outcome.extracted = extract_component(tool, std::string(component), image, dir);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
    } catch (...) {
        outcome.passing = std::current_exception();
    }
    return outcome;
}

// The outcomes of the unpackings and the order in which they finished. Posting never allocates, so a
// worker's last step cannot fail.
class UnpackBoard {
  public:
    void finish(std::size_t index, UnpackOutcome outcome) noexcept {
        {
            // The outcome, its place in the order and the new count change under one lock, so a
            // waiter that sees the count also finds the other two.
            std::lock_guard lock(mutex_);
            outcomes_[index] = std::move(outcome);
            order_[finished_++] = index;
        }
        changed_.notify_all();
    }
    // The index of the unpacking that finished as number `taken` (from 0), waiting for it.
    std::size_t wait_for_finish(std::size_t taken) {
        std::unique_lock lock(mutex_);
        // The condition also covers an unpacking that finished before the wait began, and wakeups
        // without a cause. If the components finish in the order 2, 0, 1, calls with `taken` 0, 1
        // and 2 return 2, 0 and 1.
        changed_.wait(lock, [&] { return finished_ > taken; });
        return order_[taken];
    }
    // The reference is used after the lock is released. That works because each index is finished
    // once and is asked for only after wait_for_finish has returned it.
    UnpackOutcome& outcome(std::size_t index) {
        std::lock_guard lock(mutex_);
        return outcomes_[index];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<UnpackOutcome, COMPONENT_COUNT> outcomes_;
    // Only the first finished_ entries have a meaning.
    std::array<std::size_t, COMPONENT_COUNT> order_{};
    std::size_t finished_ = 0;
};

// Per component, whether its dump file was written.
std::array<bool, COMPONENT_COUNT> unpack_components(const std::string& tool, const std::string& image,
                                                    const std::string& dir) {
    std::array<bool, COMPONENT_COUNT> extracted{};
    std::exception_ptr passing;
    // Declared outside the block of the workers, which hold references to it: the jthreads are
    // joined at the end of that block, also when an exception leaves it, and so before the board
    // is destroyed.
    UnpackBoard board;
    {
        std::vector<std::jthread> workers;
        workers.reserve(COMPONENT_COUNT);
        for (std::size_t index = 0; index < COMPONENT_COUNT; ++index) {
            workers.emplace_back([&board, &tool, &image, &dir, index] {
                board.finish(index, unpack_guarded(tool, BUNDLE_COMPONENTS[index], image, dir));
            });
        }
        // Outcomes are taken in finishing order, so an error line appears without waiting for
        // slower components. Error lines are printed here on the calling thread, while the
        // warnings of extract_component come from the workers.
        for (std::size_t taken = 0; taken < workers.size(); ++taken) {
            const std::size_t index = board.wait_for_finish(taken);
            UnpackOutcome& outcome = board.outcome(index);
            if (outcome.passing) {
                // Only one exception can be thrown on, so the first to finish is kept and later
                // ones are dropped.
                if (!passing) passing = outcome.passing;
            } else if (outcome.error) {
                print("Error extracting " + std::string(BUNDLE_COMPONENTS[index]) + ": " + *outcome.error);
            } else {
                extracted[index] = outcome.extracted;
            }
        }
    }
    if (passing) std::rethrow_exception(passing);
    return extracted;
}

bool extract_in(const std::string& image, const std::string& dir) {
    const core::CommandResult which = core::run_command("which cvx-mkvtb");
    if (which.status != 0) {
        print("Warning: cvx-mkvtb does not exist on host - can't extract versions.");
        return false;
    }
    // A relative PATH entry would give a relative tool path, which the unpacking's own working directory
    // would break.
    const std::string tool = fs::absolute(core::strip(which.output)).string();
    const auto extracted = unpack_components(tool, image, dir);
    if (extracted[INFO_COMPONENT]) {
        parse_bundle_firmware_info(dir);
        return true;
    }
    print("Warning: info-v0 component could not be extracted from the image.");
    // The other two dumps are still worth reading, but the result stays false because info-v0
    // alone decides it. With no dump at all the table is not cleared and keeps its earlier
    // content.
    if (extracted[1] || extracted[2]) parse_bundle_firmware_info(dir);
    return false;
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool extract_component(const std::string& cvx_mkvtb_path, const std::string& component,
                       const std::string& image_path, const std::string& temp_dir) {
    // The `cd` acts in the command's own shell, so workers can run at once without moving each
    // other or the caller. With `&&` the tool does not start when the directory cannot be entered.
    const std::string command = "cd " + shell_quote(temp_dir) + " && " + shell_quote(cvx_mkvtb_path) +
                                " -x -n " + shell_quote(component) + " " + shell_quote(image_path);
    if (core::run_command(command).status != 0) {
        print("Warning: Failed to extract " + component +
              " - component may not exist in image or extraction not supported.");
        return false;
    }
    // A zero status alone is not enough, since the later steps depend on the dump file being
    // there.
    return path_exists(dump_path(temp_dir, component));
}

void parse_bundle_firmware_info(const std::string& data_temp_dir) {
    try {
        // Emptied first so that versions of an earlier bundle do not mix with this one's. Each
        // step below returns quietly when its dump is missing and turns its own extraction errors
        // into console lines, so the next step still runs.
        TARGET_FW_VERSIONS.clear();
        store_bundle_info(data_temp_dir);
        store_uefi_version(data_temp_dir);
        store_atf_version(data_temp_dir);
    } catch (const std::exception& error) {
        print(std::string("Error parsing firmware info: ") + error.what());
    }
}

bool extract_firmware_versions_from_bundle(const std::string& image_path) {
    if (!path_exists(image_path)) {
        print("Error: Image file " + image_path + " does not exist.");
        return false;
    }
    // The tool runs from the temporary directory, where a relative image name would point to
    // another place.
    const std::string image = fs::absolute(image_path).string();
    core::TemporaryDirectory temp_dir(TEMP_DIR_PREFIX);
    bool extracted = false;
    try {
        extracted = extract_in(image, temp_dir.path());
    } catch (const std::exception& error) {
        print(std::string("Error in firmware extraction process: ") + error.what());
    }
    // Called explicitly, after the handler, so that a failed removal reaches the caller as an
    // exception and is not reported as an extraction error.
    temp_dir.remove();
    return extracted;
}

std::optional<std::string> extract_opn_from_bundle_filename(std::string_view bundle_path) {
    // The group runs to the first underscore and may take up to two more underscore parts, the
    // first of letters only. "vt-fwbundle-2.9.1-30-900-9D3B6_CV_AA0_25.01_prod.vtb" gives
    // "900-9D3B6_CV_AA0", and without "_CV_AA0" it gives "900-9D3B6".
    static const core::Regex pattern(
        R"(vt-fwbundle-[\d\.]+-\d+-([^_]+(?:_[A-Z]+(?:_[A-Za-z0-9]+)?)?)_[\d\.]+_prod\.vtb)",
        core::Regex::kIgnoreCase);
    // Only the last path part is searched, so a directory with a similar name cannot supply the
    // match.
    const auto match = pattern.search(base_name(bundle_path));
    if (!match) return std::nullopt;
    return match->group(1);
}

}  // namespace kora_installer::utils::firmware
