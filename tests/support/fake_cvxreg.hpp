// A register tool stand-in that answers by its last argument (the register's access selector, such as
// "type=1,query_pending=0" or "--get"): each answer is a text and an exit status, set by the test. Calls
// without an answer print nothing and succeed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_tools.hpp"

namespace kora_installer::testing {

class FakeCvxreg {
  public:
    explicit FakeCvxreg(const FakeTools& tools) : answers_(tools.dir() / "cvxreg_answers") {
        std::filesystem::create_directories(answers_);
        tools.add("cvxreg",
                  "for last; do :; done\n"
                  "f='" +
                      answers_.string() +
                      "/'$(printf '%s' \"$last\" | tr -c 'A-Za-z0-9=.-' '_')\n"
                      "[ -f \"$f.out\" ] && cat \"$f.out\"\n"
                      "[ -f \"$f.rc\" ] && exit \"$(cat \"$f.rc\")\"\n"
                      "exit 0");
    }

    void answer(const std::string& last_argument, const std::string& output, int status = 0) const {
        const auto file = answers_ / key(last_argument);
        std::ofstream(file.string() + ".out", std::ios::binary) << output;
        std::ofstream(file.string() + ".rc") << status;
    }

    // The selectors of the version reads.
    static std::string misoc(int type, bool pending) {
        return "type=" + std::to_string(type) + ",query_pending=" + (pending ? "1" : "0");
    }
    static std::string mcqi(bool pending) {
        return std::string("--indexes=component_index=0,device_index=1,read_pending_component=") +
               (pending ? "1" : "0") + ",device_type=0";
    }

    // One "<field>[i] | 0x..." row per byte of the text, in index order.
    static std::string rows(const std::string& field, const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char word[16];
            std::snprintf(word, sizeof word, "0x%08x", static_cast<unsigned char>(text[i]));
            out += field + "[" + std::to_string(i) + "]  | " + word + "\n";
        }
        return out;
    }

  private:
    static std::string key(const std::string& argument) {
        std::string name = argument;
        for (char& c : name) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '=' || c == '.' || c == '-';
            if (!plain) c = '_';
        }
        return name;
    }
    std::filesystem::path answers_;
};

}  // namespace kora_installer::testing
