/*
 * Table-driven checks of the text helpers: time formatting, Unicode and UTF-8 handling, percent
 * decoding and SharedText. Each table pairs an input with the exact result expected, and a loop
 * runs the helper over it. Inputs with NUL or broken bytes are string views with an explicit
 * length, and are printed in escaped form on a failure. The last tests cover buffer sharing
 * between copies, also across threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/percent.hpp"
#include "common/shared_text.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"

namespace {

using namespace std::chrono;

TEST(TimestampTest, FractionAndOffsetChoices) {
  // The base falls on a whole second, so the fraction in the output comes from the extra time
  // alone.
  const common::UtcTime base = sys_days{year{2024} / 5 / 1} + hours{12} + minutes{34} + seconds{56};
  struct Case {
    nanoseconds extra;
    common::Rfc3339Format format;
    const char* text;
  } cases[] = {
      {0ns, {}, "2024-05-01T12:34:56Z"},
      {789ms, {}, "2024-05-01T12:34:56.789Z"},
      {789001us, {}, "2024-05-01T12:34:56.789001Z"},
      {1ns, {}, "2024-05-01T12:34:56.000000001Z"},
      {789ms, {.fraction_digits = 0, .zulu = true}, "2024-05-01T12:34:56Z"},
      {0ns, {.fraction_digits = 3, .zulu = false}, "2024-05-01T12:34:56.000+00:00"},
      {123456789ns, {.fraction_digits = 6, .zulu = false}, "2024-05-01T12:34:56.123456+00:00"},
  };
  // With the default format the cases show 0, 3, 6 or 9 digits, as many as the value needs. A
  // fixed digit count cuts and does not round: 789 ms with 0 digits stays at second 56, and
  // 123456789 ns with 6 digits ends in .123456.
  for (const auto& c : cases) EXPECT_EQ(common::format_rfc3339(base + c.extra, c.format), c.text);
  EXPECT_EQ(common::format_rfc3339_ms(0), "1970-01-01T00:00:00Z");
  // A time before 1970 must round down to the earlier second: -1 ms is second -1 plus 999 ms, not
  // second 0 with a negative fraction.
  EXPECT_EQ(common::format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
}

TEST(UnicodeTest, FullCaseMappingAndWhiteSpace) {
  // Full mapping may change the number of characters: "İ" becomes "i" plus a combining dot, and
  // "ß" below becomes "SS". Code that maps one character to one character would fail here.
  EXPECT_EQ(common::to_lower("ÄÖÜ Straße İ"), "äöü straße i̇");
  EXPECT_EQ(common::to_upper("straße"), "STRASSE");
  // Both sigmas stand inside the word, so they stay "σ" and do not become the final form "ς".
  EXPECT_EQ(common::to_lower("Κατάσταση"), "κατάσταση");
  EXPECT_TRUE(common::is_white_space(U'\u00A0'));
  EXPECT_TRUE(common::is_white_space(U'\u3000'));
  EXPECT_FALSE(common::is_white_space(U'\u200B'));  // zero width space is not White_Space
  EXPECT_EQ(common::trim_white_space("\u00A0 host \t\u2003"), "host");
  EXPECT_EQ(common::trim_white_space("   "), "");
}

TEST(UnicodeTest, ValidUtf8IsStrict) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full literal length. A view built from a plain char pointer would end
  // at the embedded NUL.
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {""sv, true},
      {"plain \0 ascii\x7F"sv, true},
      {"\xC2\x80 \xDF\xBF"sv, true},                       // U+0080, U+07FF
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80"sv, true},  // U+0800, U+D7FF, U+E000
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"sv, true},       // U+10000, U+10FFFF
      {"\xC0\x80"sv, false},                               // overlong U+0000
      {"\xC1\xBF"sv, false},                               // overlong U+007F
      {"\xE0\x9F\xBF"sv, false},                           // overlong U+07FF
      {"\xF0\x8F\xBF\xBF"sv, false},                       // overlong U+FFFF
      {"\xED\xA0\x80"sv, false},                           // U+D800
      {"\xED\xBF\xBF"sv, false},                           // U+DFFF
      {"\xF4\x90\x80\x80"sv, false},                       // U+110000
      {"\xF5\x80\x80\x80"sv, false},
      {"\xFF"sv, false},
      {"\x80"sv, false},          // lone continuation
      {"a\xE2\x82"sv, false},     // cut short at the end
      {"\xE2\x82\x41"sv, false},  // cut short by an "A"
      {"\xF0\x9F\x98"sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(UnicodeTest, Utf8FaultGivesOffsetAndBadLength) {
  using namespace std::string_view_literals;
  // The length counts the bytes that began a character correctly before the fault, at least 1. E2
  // 82 41 gives 2, because 82 may follow E2 but 41 may not; E0 9F BF gives 1, because 9F may not
  // follow E0. A text that merely stops too early gives 0, so a reader of chunks can tell "wait
  // for more" from "broken".
  struct Case {
    std::string_view bytes;
    std::size_t valid_up_to;
    std::size_t length;  // 0: cut short at the end
  } cases[] = {
      {"ab\xFF"sv, 2, 1},
      {"\x80"sv, 0, 1},
      {"\xC0\x80"sv, 0, 1},
      {"a\xE2\x82"sv, 1, 0},
      {"\xE2\x82\x41"sv, 0, 2},
      {"\xE0\x9F\xBF"sv, 0, 1},
      {"\xC3\xA4\xF0\x9F\x98"sv, 2, 0},
      {"\xF0\x9F\x98\x41"sv, 0, 3},
      {"\xF0"sv, 0, 0},
  };
  for (const auto& c : cases) {
    auto fault = common::find_utf8_fault(c.bytes);
    ASSERT_TRUE(fault) << testing::PrintToString(c.bytes);
    EXPECT_EQ(fault->valid_up_to, c.valid_up_to) << testing::PrintToString(c.bytes);
    EXPECT_EQ(fault->length, c.length) << testing::PrintToString(c.bytes);
  }
  // Valid text yields an empty result, not a fault placed at the end.
  EXPECT_FALSE(common::find_utf8_fault("\xC3\xA4 ok"sv));
}

TEST(UnicodeTest, CutNeverSplitsACharacterAndCountsCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00e9b", 2, "a"},  // the two bytes of "é" stay together
      {"a\u00e9b", 3, "a\u00e9"},
      {"\u20ac\u20ac", 5, "\u20ac"},  // three-byte characters
  };
  // In "aéb" the "é" takes bytes 1 and 2, so a limit of 2 falls inside it and the cut moves back
  // to 1.
  for (const auto& c : cases) EXPECT_EQ(common::cut_utf8(c.text, c.max_bytes), c.cut) << c.text;
  EXPECT_EQ(common::shorten_utf8("abcdef", 6), "abcdef");
  // The ellipsis takes three bytes and counts toward the limit: 6 - 3 leaves room for "abc".
  EXPECT_EQ(common::shorten_utf8("abcdefg", 6), "abc\u2026");
  // Here 5 - 3 leaves two bytes, which would split "é", so only "a" is kept and the result is 4
  // bytes long.
  EXPECT_EQ(common::shorten_utf8("a\u00e9bcdefg", 5), "a\u2026");
  EXPECT_EQ(common::count_characters(""), 0u);
  // The characters take 1, 2, 3 and 4 bytes, so the count is 4 for 10 bytes.
  EXPECT_EQ(common::count_characters("a\u00e9\u20ac\U0001F600"), 4u);
}

TEST(UnicodeTest, DebugQuotedEscapesQuotesBackslashesAndControlCharacters) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    const char* quoted;
  } cases[] = {
      {""sv, R"("")"},
      {"plain text"sv, R"("plain text")"},
      {R"(say "hi")"sv, R"("say \"hi\"")"},
      {R"(C:\dir)"sv, R"("C:\\dir")"},
      {"a\nb\rc\td"sv, R"("a\nb\rc\td")"},
      {"\0x"sv, R"("\u{0}x")"},
      {"\x1b[0m"sv, R"("\u{1b}[0m")"},
      {"\x7f \x1f"sv, R"("\u{7f} \u{1f}")"},
      {"Straße ÄÖ ✓"sv, R"("Straße ÄÖ ✓")"},
      {"\xff\xc3"sv, "\"\xff\xc3\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::debug_quoted(c.text), c.quoted) << testing::PrintToString(c.text);
}

TEST(PercentTest, DecodesOnlyWholeEscapes) {
  struct Case {
    std::string_view in;
    bool plus_is_space;
    std::string_view out;
  } cases[] = {
      {"a%20b%2Fc", false, "a b/c"}, {"%41%4a%4A", false, "AJJ"},
      {"100%", false, "100%"},                                   // cut short at the end
      {"%4", false, "%4"},           {"%zz%2", false, "%zz%2"},  // not hexadecimal
      {"a+b", false, "a+b"},         {"a+b%2B", true, "a b+"},   // only a literal "+" is a space
  };
  // Decoding must not run twice or in the wrong order: in "a+b%2B" the literal plus becomes a
  // space, while the plus that comes from %2B stays a plus.
  for (const auto& c : cases) {
    EXPECT_EQ(common::percent_decode(c.in, c.plus_is_space), c.out) << c.in;
  }
  EXPECT_EQ(common::hex_digit_value('f'), 15);
  EXPECT_EQ(common::hex_digit_value('G'), -1);
}

TEST(SharedTextTest, CopiesShareOneBufferAndCompareByText) {
  const std::string long_id = "CurrentDrivableActor/Throttle(Lever).InputValue";
  common::SharedText a(long_id);
  common::SharedText b = a;
  EXPECT_TRUE(b.same_buffer(a));
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(b.view(), long_id);
  common::SharedText moved = std::move(b);
  EXPECT_TRUE(moved.same_buffer(a));
  EXPECT_TRUE(b.empty());  // a moved-from text is empty

  // Equal texts in separate buffers, and every kind of text it is compared with.
  const common::SharedText c(long_id);
  // This text was built from the string again, so it has a buffer of its own and equality has to
  // fall back to comparing characters.
  EXPECT_FALSE(c.same_buffer(a));
  EXPECT_EQ(c, a);
  EXPECT_EQ(a, long_id);
  EXPECT_EQ(a, std::string_view(long_id));
  EXPECT_EQ("horn", common::SharedText("horn"));
  EXPECT_NE(a, "horn");
  EXPECT_LT(common::SharedText("bell"), common::SharedText("horn"));
  // Equal hashes for the shared text and a plain view of the same characters keep the hash
  // independent of the buffer.
  EXPECT_EQ(std::hash<common::SharedText>{}(a), std::hash<std::string_view>{}(long_id));

  common::SharedText empty;
  EXPECT_EQ(empty, "");
  EXPECT_EQ(empty, common::SharedText(""));
  EXPECT_EQ(empty.size(), 0u);
  // This takes a second reference to the buffer of a. Resetting a on the next line drops only its
  // own reference, so the text must survive.
  empty = a;
  a = common::SharedText();
  EXPECT_EQ(empty, long_id);
  const common::SharedText& same = empty;
  // Both sides hold the same block, so the assignment leaves the count alone.
  empty = same;  // self-assignment keeps the text
  EXPECT_EQ(empty, long_id);
}

TEST(SharedTextTest, CopiesOnManyThreadsReleaseTheBufferOnce) {
  const common::SharedText text("CurrentDrivableActor/Horn.InputValue");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<common::SharedText> copies;
      // Each push_back of the shared text raises the count, and the vector's destructor lowers it
      // again, while the other threads do the same to the same counter.
      for (int i = 0; i < 10000; ++i) copies.push_back(text);
      for (auto& c : copies) ASSERT_EQ(c, text);
    });
  }
  // After the joins only the reference of the outer text is left. A lost increment could have
  // freed the buffer early, which the last check would then read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(text, "CurrentDrivableActor/Horn.InputValue");
}

}  // namespace
