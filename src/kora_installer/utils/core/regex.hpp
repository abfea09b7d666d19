// The one regular-expression facility of the program, on PCRE2. std::regex recurses per character and
// overflows the stack on long tool output lines, so it is not used anywhere.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kora_installer::utils::core {

class RegexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RegexMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    // groups[0] is the whole match; an unset group is nullopt.
    std::vector<std::optional<std::string>> groups;
    const std::string& text() const { return *groups.front(); }
    std::optional<std::string> group(std::size_t index) const {
        return index < groups.size() ? groups[index] : std::nullopt;
    }
};

// Patterns use Perl syntax; \d and \s are ASCII unless the pattern says otherwise, and "$" matches at
// the end or before a final "\n" as in the patterns the tool parsers were written for.
class Regex {
  public:
    enum Flags : unsigned { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };
    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // First match anywhere at or after `from`.
    std::optional<RegexMatch> search(std::string_view subject, std::size_t from = 0) const;
    // Match anchored at the start of the subject.
    std::optional<RegexMatch> match(std::string_view subject) const;
    // Match of the whole subject.
    std::optional<RegexMatch> fullmatch(std::string_view subject) const;
    std::vector<RegexMatch> find_all(std::string_view subject) const;

  private:
    std::optional<RegexMatch> run(std::string_view subject, std::size_t from, unsigned options) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kora_installer::utils::core
