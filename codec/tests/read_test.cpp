/*
 * Checks the readers that turn YAML text, JSON text and nlohmann values into the codec's value
 * tree, the step before typed decoding. The tests look at the kind chosen for a scalar, the text,
 * tag, style and position kept with it, the order of children and the wording of faults. They also
 * hold the readers to their bounds: nesting depth, alias repetition, a caller's stop check, node
 * size and list capacity. YAML and JSON text are tested apart because they disagree: -0 is an
 * unsigned integer in YAML but a float in JSON, and a number too large for a double is text in
 * YAML but an error in JSON.
 */
#include "codec/read.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

namespace {

using Kind = codec::Value::Kind;

// A scalar is typed only if its whole text fits a form; otherwise it stays text, as with 0x, 1e or
// 1.2.3. The sign of the value picks the integer kind, so +4 and -0 are UInt and -5 is Int.
// Leading zeros make text. Integers too wide for 64 bits fall back to Float, and 1e400, too large
// even for a double, falls back to Text.
TEST(YamlReadTest, PlainScalarsTakeTheCoreSchemaTypes) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"~", Kind::Null},
      {"null", Kind::Null},
      {"Null", Kind::Null},
      {"NULL", Kind::Null},
      {"", Kind::Null},
      {"true", Kind::Bool},
      {"False", Kind::Bool},
      {"TRUE", Kind::Bool},
      {"yes", Kind::Text},
      {"on", Kind::Text},
      {"12", Kind::UInt},
      {"+4", Kind::UInt},
      {"0x1F", Kind::UInt},
      {"0o17", Kind::UInt},
      {"0b101", Kind::UInt},
      {"-5", Kind::Int},
      {"-0x10", Kind::Int},
      {"0123", Kind::Text},
      {"-007", Kind::Text},
      {"1.5", Kind::Float},
      {".5", Kind::Float},
      {"5.", Kind::Float},
      {"1e5", Kind::Float},
      {"-1.5E-3", Kind::Float},
      {".inf", Kind::Float},
      {"-.Inf", Kind::Float},
      {".NaN", Kind::Float},
      {"inf", Kind::Text},
      {"nan", Kind::Text},
      {"1.2.3", Kind::Text},
      {"0x", Kind::Text},
      {"1_000", Kind::Text},
      {"1e400", Kind::Text},
      {"tRUE", Kind::Text},
      // Each character that can start a typed scalar, alone and with more after it; any other
      // first character makes text.
      {"n", Kind::Text},
      {"N", Kind::Text},
      {"nulls", Kind::Text},
      {"t", Kind::Text},
      {"T", Kind::Text},
      {"truer", Kind::Text},
      {"f", Kind::Text},
      {"F", Kind::Text},
      {"FALSE", Kind::Bool},
      {"~x", Kind::Text},
      {"+", Kind::Text},
      {"-", Kind::Text},
      {".", Kind::Text},
      {"+.inf", Kind::Float},
      {"+.5", Kind::Float},
      {"-.5", Kind::Float},
      {"+0x1F", Kind::UInt},
      {"-0", Kind::UInt},
      {"+-1", Kind::Text},
      {"0", Kind::UInt},
      {"9", Kind::UInt},
      {"00", Kind::Text},
      {"0.", Kind::Float},
      {"1e", Kind::Text},
      {"99999999999999999999", Kind::Float},
      {"-99999999999999999999", Kind::Float},
      {"18446744073709551615", Kind::UInt},
      {"-9223372036854775808", Kind::Int},
      {"horn", Kind::Text},
      {"x1", Kind::Text},
      {"_1", Kind::Text},
      {"/1", Kind::Text},
      {"a.5", Kind::Text},
      {"\xc3\xa9", Kind::Text},
      {"Inf", Kind::Text},
      {"Nan", Kind::Text},
      {"e5", Kind::Text},
  };
  for (const auto& c : cases) {
    const codec::Value v = codec::yaml_plain_scalar(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    // Every scalar keeps its text as written, typed or not.
    EXPECT_EQ(v.text(), c.text) << c.text;
    // The yes-or-no question must agree with the full reading on each row. If the two drifted
    // apart, a caller asking only this one would take a typed scalar for text, or the reverse.
    EXPECT_EQ(codec::yaml_plain_scalar_is_text(c.text), c.kind == Kind::Text) << c.text;
  }
  EXPECT_EQ(codec::yaml_plain_scalar("+.inf").as_float(), HUGE_VAL);
  EXPECT_EQ(codec::yaml_plain_scalar("-.5").as_float(), -0.5);
  EXPECT_EQ(codec::yaml_plain_scalar("+0x1F").as_uint(), 31u);
  // The magnitude of this number is one more than the largest positive int64, so reading the
  // digits as a signed number and negating afterwards would overflow.
  EXPECT_EQ(codec::yaml_plain_scalar("-9223372036854775808").as_int(), INT64_MIN);
  // Twenty nines have no exact double; the nearest one is 1e20.
  EXPECT_EQ(codec::yaml_plain_scalar("99999999999999999999").as_float(), 1e20);
  EXPECT_FALSE(codec::yaml_plain_scalar("FALSE").as_bool());
  EXPECT_TRUE(codec::yaml_plain_scalar("True").as_bool());
  EXPECT_EQ(codec::yaml_plain_scalar("0x1F").as_uint(), 31u);
  EXPECT_EQ(codec::yaml_plain_scalar("0x1F").text(), "0x1F");
  EXPECT_EQ(codec::yaml_plain_scalar("-0x10").as_int(), -16);
}

TEST(YamlReadTest, QuotingTagsAndStylesKeepTheText) {
  auto doc = codec::parse_yaml("a: '12'\nb: !!str 12\nc: !!int 12\nd: |\n  x\ne: !horn 5\n");
  ASSERT_TRUE(doc);
  const codec::Value& m = *doc;
  EXPECT_TRUE(m.find("a")->is_text());
  EXPECT_EQ(m.find("a")->style(), codec::ScalarStyle::SingleQuoted);
  EXPECT_TRUE(m.find("b")->is_text());
  // The !! shorthand is stored in its expanded form, while a local tag such as !horn below is kept
  // as written.
  EXPECT_EQ(m.find("b")->tag(), "tag:yaml.org,2002:str");
  EXPECT_TRUE(m.find("c")->is_uint());
  // A literal block keeps its final line break, so the text is two characters long.
  EXPECT_EQ(m.find("d")->text(), "x\n");
  EXPECT_EQ(m.find("d")->style(), codec::ScalarStyle::Literal);
  EXPECT_EQ(m.find("e")->tag(), "!horn");
  // A local tag does not switch typing off: the plain 5 behind it is still an integer.
  EXPECT_TRUE(m.find("e")->is_uint());
  // The position of a tagged value is that of its tag, at column 4, not of the scalar after it.
  EXPECT_EQ(m.find("e")->start(), (codec::Mark{6, 4}));

  // The non-specific tag makes a plain scalar a string.
  auto bare = codec::parse_yaml("a: ! 12\nb: ! true\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->find("a")->kind(), Kind::Text);
  EXPECT_EQ(bare->find("a")->text(), "12");
  EXPECT_EQ(bare->find("b")->kind(), Kind::Text);
}

// Quoted, block and tagged scalars of the same texts are typed by their form, not their text.
TEST(YamlReadTest, OnlyUntaggedPlainScalarsAreTypedByTheirText) {
  auto doc = codec::parse_yaml(
      "- ~\n- '~'\n- \"12\"\n- |\n  true\n- >\n  .inf\n- !!str null\n- !!int 0x10\n"
      "- !!int horn\n- !!float 1\n- !!float x\n- !!bool TRUE\n- !!bool yes\n- !!null ~\n"
      "- !!null x\n- !local 7\n- !local seven\n- ! 7\n- \"\"\n- 'horn'\n");
  ASSERT_TRUE(doc);
  // A core tag asks for a kind, but the text still has to fit it: !!int horn and !!bool yes remain
  // text. The tag can also change the kind, as !!float 1 gives a Float where a plain 1 would be a
  // UInt.
  const std::pair<Kind, const char*> expected[] = {
      {Kind::Null, "~"},      {Kind::Text, "~"},    {Kind::Text, "12"},   {Kind::Text, "true\n"},
      {Kind::Text, ".inf\n"}, {Kind::Text, "null"}, {Kind::UInt, "0x10"}, {Kind::Text, "horn"},
      {Kind::Float, "1"},     {Kind::Text, "x"},    {Kind::Bool, "TRUE"}, {Kind::Text, "yes"},
      {Kind::Null, "~"},      {Kind::Text, "x"},    {Kind::UInt, "7"},    {Kind::Text, "seven"},
      {Kind::Text, "7"},      {Kind::Text, ""},     {Kind::Text, "horn"},
  };
  // Must stop the test on a mismatch, since the loop below indexes the document by the length of
  // this table.
  ASSERT_EQ(doc->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(doc->item(i).kind(), expected[i].first) << i;
    EXPECT_EQ(doc->item(i).text(), expected[i].second) << i;
  }
  // Item 6 is !!int 0x10 and item 8 is !!float 1, so the tagged forms are checked for their values
  // as well as their kinds.
  EXPECT_EQ(doc->item(6).as_uint(), 16u);
  EXPECT_EQ(doc->item(8).as_float(), 1.0);
}

// Each list and map holds its own children, in document order and without spare room, however
// the collections nest, carry tags or anchors, or are copied through an alias.
TEST(YamlReadTest, CollectionsHoldTheirChildrenInOrderAndExactly) {
  auto doc = codec::parse_yaml(
      "a: [1, [2, 3], {b: 4, c: [5]}, []]\n"
      "d: !set {x: 1, y: [6, 7, 8]}\n"
      "e: &e\n  - {}\n  - f: [9]\n    g: 10\n"
      "h: *e\n"
      "i: 11\n");
  ASSERT_TRUE(doc);
  const codec::Value& root = *doc;
  ASSERT_EQ(root.size(), 5u);
  const char* keys[] = {"a", "d", "e", "h", "i"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(root.key(i).text(), keys[i]);
  // Keys and values share one child list, so five entries take ten slots. Capacity is compared for
  // equality, which makes spare room left by growth fail the test.
  EXPECT_EQ(root.children().capacity(), 10u);

  const codec::Value& a = *root.find("a");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a.children().capacity(), 4u);
  EXPECT_EQ(a.item(0).as_uint(), 1u);
  ASSERT_EQ(a.item(1).size(), 2u);
  EXPECT_EQ(a.item(1).item(1).as_uint(), 3u);
  EXPECT_EQ(a.item(2).key(1).text(), "c");
  EXPECT_EQ(a.item(2).value(1).item(0).as_uint(), 5u);
  EXPECT_TRUE(a.item(3).is_list());
  EXPECT_TRUE(a.item(3).empty());
  // An empty collection must not reserve anything.
  EXPECT_EQ(a.item(3).children().capacity(), 0u);

  const codec::Value& d = *root.find("d");
  EXPECT_EQ(d.tag(), "!set");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.find("y")->size(), 3u);
  EXPECT_EQ(d.find("y")->item(2).as_uint(), 8u);
  // The map begins at its tag !set, not at the brace after it.
  EXPECT_EQ(d.start(), (codec::Mark{2, 4}));

  const codec::Value& e = *root.find("e");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e.item(0).is_map());
  EXPECT_TRUE(e.item(0).empty());
  EXPECT_EQ(e.item(1).find("g")->as_uint(), 10u);
  // The alias gives a subtree that compares equal to the anchored one, nested maps and lists
  // included.
  EXPECT_EQ(*root.find("h"), e);
  EXPECT_EQ(root.find("i")->as_uint(), 11u);
}

TEST(YamlReadTest, DocumentsAndSyntaxErrors) {
  // Empty input and input holding only a comment contain no document and are errors. A bare ---
  // does open a document, and its absent content reads as null.
  EXPECT_EQ(codec::parse_yaml("").error().to_string(), "EOF while parsing a value");
  EXPECT_EQ(codec::parse_yaml("# only a comment\n").error().to_string(),
            "EOF while parsing a value");
  auto marker = codec::parse_yaml("---\n");
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->is_null());
  EXPECT_EQ(codec::parse_yaml("a: 1\n---\nb: 2\n").error().to_string(),
            "deserializing from YAML containing more than one document is not supported");
  // This entry point accepts what parse_yaml just refused: it returns the first document and uses
  // the after member to tell that another one follows.
  auto doc = codec::parse_yaml_document("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->after.has_value());
  // A fault at the very first character keeps its place.
  EXPECT_EQ(codec::parse_yaml("]\n").error().mark, (codec::Mark{1, 1}));
  EXPECT_EQ(codec::parse_yaml("a: b: c\n").error().to_string(),
            "mapping values are not allowed in this context at line 1 column 5");
  EXPECT_EQ(codec::parse_yaml("a: [1, 2\n").error().to_string(),
            "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence "
            "at line 1 column 4");
}

TEST(YamlReadTest, RepeatedKeysStayVisibleInDocumentOrder) {
  auto doc = codec::parse_yaml("b: 1\na: 2\nb: 3\n");
  ASSERT_TRUE(doc);
  // Both b entries stay in the tree. Merging them here would leave a later step that has to refuse
  // a repeated key with nothing to see.
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(doc->key(0).text(), "b");
  EXPECT_EQ(doc->key(2).text(), "b");
  EXPECT_EQ(doc->value(2).as_uint(), 3u);
}

TEST(YamlReadTest, AliasesAreFollowed) {
  auto doc = codec::parse_yaml("base: &b {x: 1, y: [2, 3]}\ncopy: *b\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->find("base"), *doc->find("copy"));
  EXPECT_EQ(codec::parse_yaml("a: *nowhere\n").error().to_string(),
            "unknown anchor at line 1 column 4");
}

// List a holds nine strings and each of the nine lists after it holds nine aliases to the one
// before, so j would expand to 9^10, about 3.5 billion strings, from a few hundred bytes of text.
TEST(YamlReadTest, AliasBombIsRefusedQuickly) {
  std::string bomb =
      "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  char prev = 'a';
  // prev trails c by one letter, so the line for c refers to the line above it: b points to a, c
  // to b, up to j.
  for (char c = 'b'; c <= 'j'; ++c, ++prev) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? ",*" : "*") + prev;
    bomb += "]\n";
  }
  const auto start = std::chrono::steady_clock::now();
  auto r = codec::parse_yaml(bomb);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, codec::ErrorKind::Limit);
  EXPECT_EQ(r.error().to_string(), "repetition limit exceeded");
  // The limit has to trip during expansion. A check made after building the tree would give the
  // same error, but far too late.
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

TEST(YamlReadTest, NestingBeyondTheLimitIsRefused) {
  // 128 levels is the deepest nesting accepted. The error names the bracket that goes one too far,
  // at column 129.
  std::string ok(128, '['), deep(129, '[');
  ok += std::string(128, ']');
  deep += std::string(129, ']');
  EXPECT_TRUE(codec::parse_yaml(ok));
  EXPECT_EQ(codec::parse_yaml(deep).error().to_string(),
            "recursion limit exceeded at line 1 column 129");
  // Through an alias too.
  std::string inner(100, '['), outer(100, '[');
  // Neither part breaks the bound alone: the anchored value is 100 lists deep and the alias sits
  // inside 40. Together they make 140 levels, so depth has to be counted where the alias is used,
  // not just where the anchor is written.
  std::string doc = "a: &x " + inner + std::string(100, ']') + "\nb: " + outer.substr(0, 40) +
                    "*x" + std::string(40, ']') + "\n";
  EXPECT_EQ(codec::parse_yaml(doc).error().kind, codec::ErrorKind::Limit);
}

// The stop check is asked while values are read, so a long text ends when it answers true.
TEST(JsonTextReadTest, ReadingEndsWhenTheStopCheckSaysSo) {
  std::string long_list = "[0";
  // The list must be long enough for the stop check to be asked at least three times, or the
  // "later" case would finish unstopped.
  for (int i = 0; i < 20000; ++i) long_list += ",0";
  long_list += "]";
  struct Case {
    const char* name;
    int stop_after;  // asks answered false before the first true; -1: never true
    bool ok;
  };
  for (const Case& c :
       {Case{"never", -1, true}, Case{"at once", 0, false}, Case{"later", 2, false}}) {
    int asked = 0;
    codec::JsonLimits limits;
    // With stop_after 2 the first two asks answer false and the third true; with 0 the first ask
    // already stops. For -1 the left side is false, so the counter is not touched and the read
    // runs to its end.
    limits.stop = [&] { return c.stop_after >= 0 && asked++ >= c.stop_after; };
    auto r = codec::parse_json_text(long_list, limits);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().kind, codec::ErrorKind::Limit) << c.name;
      // Only the start of the message is compared, because the column depends on how often the
      // reader asks.
      EXPECT_TRUE(r.error().to_string().starts_with("deadline passed while decoding at line 1"))
          << r.error().to_string();
    } else {
      EXPECT_EQ(r->size(), 20001u);
    }
  }
}

TEST(JsonTextReadTest, IntegersStayApartFromFloats) {
  // A fraction or exponent makes a float even when the value is whole, so 31270.0 and 3.127e4 are
  // not integers. -0 becomes a float, as an integer could not hold its sign. The last two numbers
  // straddle the unsigned 64-bit limit: 2^64-1 stays exact and 2^64 turns into a float.
  auto v = codec::parse_json_text(R"([31270, 31270.0, 3.127e4, -5, -0, 18446744073709551615,
                                     18446744073709551616])");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->item(0).is_uint());
  EXPECT_TRUE(v->item(1).is_float());
  EXPECT_TRUE(v->item(2).is_float());
  EXPECT_TRUE(v->item(3).is_int());
  EXPECT_TRUE(v->item(4).is_float());
  EXPECT_EQ(v->item(5).as_uint(), 18446744073709551615u);
  EXPECT_TRUE(v->item(6).is_float());
}

// Columns count from 1, and column 0 means that nothing has been read. When the text ends too
// early the column is that of the last character read, so "[1" fails at column 2; a trailing comma
// is reported at the bracket that follows it.
TEST(JsonTextReadTest, StrictSyntaxWithPositions) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n[]", "trailing characters at line 2 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = codec::parse_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

// Out of range is a matter of the value, not of how its exponent is spelt.
TEST(NumberRangeTest, MagnitudeDecidesBetweenZeroAndOutOfRange) {
  const std::string huge = "1" + std::string(500, '0') + "e-10";  // 1e490
  const std::string tiny = "0." + std::string(400, '0') + "1";    // 1e-401
  // This is 1e-371, still far below the smallest double of about 4.9e-324. A reader judging by the
  // positive exponent alone would call it out of range.
  const std::string tiny_written_large = "0." + std::string(400, '0') + "1e30";
  // The digits alone make 1e500, but the exponent brings the value down to 1e-400, so it must read
  // as zero.
  const std::string big_digits_small_value = "1" + std::string(500, '0') + "e-900";

  auto range = codec::parse_json_text("[" + huge + "]");
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().message, "number out of range");
  // YAML raises no error for the same number; it just does not become a float.
  EXPECT_FALSE(codec::yaml_plain_scalar(huge).is_float());

  for (const std::string& text : {tiny, "-" + tiny, tiny_written_large, big_digits_small_value}) {
    SCOPED_TRACE(text.substr(0, 12));
    auto json = codec::parse_json_text(text);
    ASSERT_TRUE(json);
    ASSERT_TRUE(json->is_float());
    EXPECT_EQ(json->as_float(), 0.0);
    // The sign needs its own check, since -0.0 compares equal to 0.0.
    EXPECT_EQ(std::signbit(json->as_float()), text.front() == '-');
    const codec::Value yaml = codec::yaml_plain_scalar(text);
    ASSERT_TRUE(yaml.is_float());
    EXPECT_EQ(yaml.as_float(), 0.0);
  }
  EXPECT_FALSE(codec::parse_json_text("1" + std::string(400, '0')));
  // 0.0001e313 is 1e309, above the largest double of about 1.8e308. The next line's 0.0001e308 is
  // 1e304 and fits, although its digits look alike.
  EXPECT_FALSE(codec::parse_json_text("0.0001e313"));
  EXPECT_EQ(codec::parse_json_text("0.0001e308")->as_float(), 1e304);
}

// A large document must cost a small multiple of its text: small nodes, lists sized exactly.
TEST(ValueTreeTest, NodesAreSmallAndListsExact) {
  // A member added to Value counts for every node of a large document. Growing past 32 bytes fails
  // here.
  EXPECT_LE(sizeof(codec::Value), 32u);
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += (i ? ",{\"k\":" : "{\"k\":") + std::to_string(i) + "}";
  auto v = codec::parse_json_text(text + "]");
  ASSERT_TRUE(v);
  // A list grown by doubling would end with 1024 slots for these 1000 items; the exact figure
  // rules that out.
  EXPECT_EQ(v->children().capacity(), 1000u);
  EXPECT_EQ(v->item(999).children().capacity(), 2u);

  // A copy keeps what the extras hold: a tag, the written text of a typed scalar.
  auto doc = codec::parse_yaml("a: !x 0x1F\nb: !y [1, two]\n");
  ASSERT_TRUE(doc);
  // The copy has to come before the move on the next line, which may leave *doc without its
  // contents.
  const codec::Value copy = *doc;
  const codec::Value moved = std::move(*doc);
  for (const codec::Value* tree : {&copy, &moved}) {
    EXPECT_EQ(tree->find("a")->as_uint(), 31u);
    EXPECT_EQ(tree->find("a")->text(), "0x1F");
    EXPECT_EQ(tree->find("a")->tag(), "!x");
    EXPECT_EQ(tree->find("b")->tag(), "!y");
    EXPECT_EQ(tree->find("b")->item(1).text(), "two");
  }
  EXPECT_EQ(copy, moved);
}

TEST(JsonTextReadTest, StringsAndRepeatedKeys) {
  auto v = codec::parse_json_text(R"({"a": "\u00e9\ud83d\ude00\n", "a": 2, "\/": "é"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 3u);
  EXPECT_EQ(v->value(0).text(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->key(1).text(), "a");
  EXPECT_EQ(v->key(2).text(), "/");
  EXPECT_EQ(v->value(2).text(), "\xC3\xA9");
}

TEST(JsonTextReadTest, NestingOf200IsRefused) {
  std::string ok(128, '['), deep(200, '[');
  ok += std::string(128, ']');
  deep += std::string(200, ']');
  EXPECT_TRUE(codec::parse_json_text(ok));
  auto r = codec::parse_json_text(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, codec::ErrorKind::Limit);
  // The read ends at the first bracket beyond the bound, column 129, without going through the
  // other 71.
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonValueReadTest, SortedKeysAndKindsOfNumbers) {
  // nlohmann sorts keys by byte value, so "B" comes before "a", and it drops the first "a" while
  // parsing. The tree therefore has three entries rather than four.
  nlohmann::json j = nlohmann::json::parse(R"({"b": 1, "a": -2, "B": 1.5, "a": 3})");
  codec::Value v = *codec::from_json_value(j);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.key(0).text(), "B");
  EXPECT_EQ(v.key(1).text(), "a");
  EXPECT_EQ(v.value(1).as_uint(), 3u);  // the later repeat wins
  EXPECT_TRUE(v.value(0).is_float());
  EXPECT_EQ(codec::from_json_value(nlohmann::json(-2))->kind(), Kind::Int);
  // nlohmann stores this int literal as a signed number, yet it reads as UInt: the kind follows
  // the value's sign, not the way it is stored.
  EXPECT_EQ(codec::from_json_value(nlohmann::json(2))->kind(), Kind::UInt);
}

}  // namespace
