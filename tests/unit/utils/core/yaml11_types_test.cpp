/*
 * Pins which type a YAML 1.1 reader gives an unquoted scalar, judged by its spelling alone, and
 * which scalars therefore stay text. One table drives both functions, so they cannot drift apart
 * unnoticed.
 */
#include "kora_installer/utils/core/yaml11_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kora_installer::utils::core {
namespace {

using T = Yaml11Type;

TEST(Yaml11Types, PlainScalarsResolveAsAYaml11ReaderResolvesThem) {
    // Colons make a base-sixty number: "1:30" is 1 * 60 + 30 = 90, so a field of 60 or more leaves
    // plain text. That is why the address "0000:03:00.0" reads as the float 180.0, while
    // "0000:63:00.0" and "0000:af:00.0" stay text. A leading zero means octal, which makes "007"
    // an integer and "008" text. Surrounding spaces count as part of the scalar, so " yes" is no
    // boolean.
    const std::vector<std::pair<std::string, Yaml11Type>> cases = {
        // booleans: three spellings each, nothing else
        {"yes", T::BOOL},
        {"Yes", T::BOOL},
        {"YES", T::BOOL},
        {"No", T::BOOL},
        {"true", T::BOOL},
        {"FALSE", T::BOOL},
        {"on", T::BOOL},
        {"Off", T::BOOL},
        {"yEs", T::STR},
        {"tRue", T::STR},
        {"y", T::STR},
        {"n", T::STR},
        {"Y", T::STR},
        // null
        {"~", T::NULL_VALUE},
        {"null", T::NULL_VALUE},
        {"Null", T::NULL_VALUE},
        {"NULL", T::NULL_VALUE},
        {"", T::NULL_VALUE},
        {"nULL", T::STR},
        {"None", T::STR},
        // integers in every base, "_" separators
        {"0", T::INT},
        {"-1", T::INT},
        {"+7", T::INT},
        {"1_000", T::INT},
        {"007", T::INT},
        {"0_", T::INT},
        {"0b101", T::INT},
        {"0x1F", T::INT},
        {"0x_", T::INT},
        {"1:30", T::INT},
        {"190:20:30", T::INT},
        {"123456", T::INT},
        {"008", T::STR},
        {"0o7", T::STR},
        {"0b", T::STR},
        {"0b2", T::STR},
        {"0x", T::STR},
        {"0xg", T::STR},
        {"_1", T::STR},
        {"1:60", T::STR},
        {"01:30", T::STR},
        {"+", T::STR},
        {"1,000", T::STR},
        // floats need a "." (or are .inf/.nan); exponents need a sign
        {"24.04", T::FLOAT},
        {"7.0", T::FLOAT},
        {"1.", T::FLOAT},
        {".5", T::FLOAT},
        {"-0.0", T::FLOAT},
        {"1.0e+5", T::FLOAT},
        {"1.0E-5", T::FLOAT},
        {"1_0.0_1", T::FLOAT},
        {".inf", T::FLOAT},
        {"-.Inf", T::FLOAT},
        {"+.INF", T::FLOAT},
        {".nan", T::FLOAT},
        {".NaN", T::FLOAT},
        {"1:30.5", T::FLOAT},
        {"0000:03:00.0", T::FLOAT},
        {"1e5", T::STR},
        {"1.0e5", T::STR},
        {"1e+5", T::STR},
        {".", T::STR},
        {"inf", T::STR},
        {"nan", T::STR},
        {"-.nan", T::STR},
        {"1.2.3", T::STR},
        {"v1.2", T::STR},
        // PCI addresses: only an all-decimal one with fields below 60 is a number
        {"0000:63:00.0", T::STR},
        {"0000:af:00.0", T::STR},
        {"0000:03:00", T::STR},
        {"0000:03:00.10", T::FLOAT},
        // timestamps: only the form is judged
        {"2024-05-01", T::TIMESTAMP},
        {"2024-13-45", T::TIMESTAMP},
        {"2024-05-01T10:20:30Z", T::TIMESTAMP},
        {"2024-5-1 1:20:30.5 +02:00", T::TIMESTAMP},
        {"2024-05-01t10:20:30", T::TIMESTAMP},
        {"2024-5-1", T::STR},
        {"2024-05-01T10:20", T::STR},
        // merge and value keys
        {"<<", T::MERGE},
        {"=", T::VALUE},
        {"<", T::STR},
        {"==", T::STR},
        // ordinary texts
        {"SN2334X12345", T::STR},
        {"a: b", T::STR},
        {" yes", T::STR},
        {"yes ", T::STR},
        {"1 000", T::STR},
        {"DPU", T::STR},
        {"ENABLED", T::STR},
        {"ünïcode", T::STR},
    };
    for (const auto& [text, type] : cases) {
        // The quotes in the message make an empty text or an outer space visible.
        EXPECT_EQ(resolve_plain_scalar(text), type) << '"' << text << '"';
        // Null, merge and value scalars count as not being text too, so the empty string is
        // expected to give false here.
        EXPECT_EQ(plain_scalar_is_text(text), type == T::STR) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace kora_installer::utils::core
