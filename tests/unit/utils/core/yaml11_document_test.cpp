#include "kora_installer/utils/core/yaml11_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kora_installer::utils::core {
namespace {

TEST(YamlReading, UnreadableDocumentsAreRefused) {
    const char* documents[] = {
        "a: [1\n",                 // not well-formed
        "a: 1\n---\nb: 2\n",       // two documents
        "a: !!python/object x\n",  // application tag
        "a: 0b_\n",                // an int that cannot be constructed
        "a: 2024-13-45\n",         // nor a date
        "a: *nowhere\n",           // undefined alias
        "a: &x [*x]\n",            // recursive
        "? [1]\n: 2\n",            // unhashable key
        "a: =\n",                  // the value tag has no constructor
    };
    for (const char* document : documents) EXPECT_THROW(load_yaml11(document), YamlReadError) << document;
    std::string deep(1000, '[');
    EXPECT_THROW(load_yaml11(deep + std::string(1000, ']')), YamlReadError);
    // Each anchor nests 200 deep around the one before: shallow text, a very long path through aliases.
    std::string chain = "x0: &x0 1\n";
    for (int i = 1; i <= 10; ++i)
        chain += "x" + std::to_string(i) + ": &x" + std::to_string(i) + " " + std::string(200, '[') + "*x" +
                 std::to_string(i - 1) + std::string(200, ']') + "\n";
    EXPECT_THROW(load_yaml11(chain), YamlReadError);
}

}  // namespace
}  // namespace kora_installer::utils::core
