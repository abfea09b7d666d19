/*
 * Checks UTF-8 validation, lossy decoding, detection of a sequence cut off at the end of a chunk,
 * and conversion from UTF-16 and Latin-1. The decoders must agree on what one faulty sequence is,
 * since the number of replacement characters depends on it.
 */
#include "kora_installer/utils/core/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kora_installer::utils::core {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, StrictValidationRejectsIllFormedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    // In order: two overlong forms, a surrogate, a code point above U+10FFFF, a truncated
    // sequence, and a byte that cannot occur in UTF-8.
    for (const char* bad :
         {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(Utf8, ReplacementFollowsMaximalSubparts) {
    // E2 82 is a valid start of a three-byte character, so both bytes share one replacement. The
    // literal is split because "b" would otherwise be read as part of the hex escape.
    EXPECT_EQ(decode_utf8_replace("a\xe2\x82"
                                  "b"),
              "a" + kFffd + "b");
    // 80 cannot follow F0, so no valid start is longer than one byte and each byte is replaced
    // separately.
    EXPECT_EQ(decode_utf8_replace("\xf0\x80\x80"), kFffd + kFffd + kFffd);
    EXPECT_EQ(decode_utf8_replace("\xed\xa0\x80"), kFffd + kFffd + kFffd);
    EXPECT_EQ(decode_utf8_replace("x\r\n\xff"), "x\r\n" + kFffd);
}

TEST(Utf8, IgnoringDropsWhatReplacingReplaces) {
    EXPECT_EQ(decode_utf8_ignore("a\xe2\x82"
                                 "b\xff\xc3\xa9\xf0\x80\x80"),
              "ab\xc3\xa9");
    // The result is a byte offset: two letters plus the two bytes of one character give 4.
    EXPECT_EQ(first_invalid_utf8("ok\xc3\xa9\xe2\x82"), 4u);
    EXPECT_EQ(first_invalid_utf8("ok\xc3\xa9"), std::nullopt);
}

TEST(Utf8, IncompleteTailIsOnlyAStartThatMoreBytesCanFinish) {
    struct Case {
        std::string bytes;
        std::size_t tail;
    };
    // E0 80 gives 0 although it looks unfinished, because no further byte could make it valid;
    // waiting for more input would be pointless.
    for (const auto& c : std::vector<Case>{{"ab", 0},
                                           {"a\xc3", 1},
                                           {"a\xe2\x82", 2},
                                           {"\xf0\x9f\x98", 3},
                                           {"a\xc3\xa9", 0},
                                           {"a\xff", 0},
                                           {"a\x80", 0},
                                           {"a\xe0\x80", 0},
                                           {"\xf0\x9f\x98\x80", 0}}) {
        EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, Utf16AndLatin1) {
    // The explicit lengths keep the embedded zero bytes. The flag is true for little-endian input.
    EXPECT_EQ(utf16_to_utf8(std::string("A\0\xe9\0", 4), true), "A\xc3\xa9");
    // D83D and DE00 form one pair: 0x10000 + (0x3D << 10) + 0x200 is U+1F600, four bytes in UTF-8.
    EXPECT_EQ(utf16_to_utf8(std::string("\0A\xd8\x3d\xde\x00", 6), false), "A\xf0\x9f\x98\x80");
    // Python's granularity: a high surrogate cut off by the end (with or without an odd byte after it)
    // is one replacement; a high surrogate before a non-surrogate is one, and the unit after it stays.
    EXPECT_EQ(utf16_to_utf8(std::string("\x00\xd8"
                                        "A",
                                        3),
                            true),
              kFffd);
    EXPECT_EQ(utf16_to_utf8(std::string("A\0\x00\xd8", 4), true), "A" + kFffd);
    EXPECT_EQ(utf16_to_utf8(std::string("\x00\xd8"
                                        "A\0",
                                        4),
                            true),
              kFffd + "A");
    // A low surrogate without a high one before it is one fault, and the cut-off high one after it
    // another.
    EXPECT_EQ(utf16_to_utf8(std::string("\x00\xdc\x00\xd8", 4), true), kFffd + kFffd);
    EXPECT_EQ(utf16_to_utf8(std::string("\x00\xd8\x00\xdc"
                                        "A",
                                        5),
                            true),
              "\xf0\x90\x80\x80" + kFffd);
    EXPECT_EQ(latin1_to_utf8("\xe9"), "\xc3\xa9");
}

}  // namespace
}  // namespace kora_installer::utils::core
