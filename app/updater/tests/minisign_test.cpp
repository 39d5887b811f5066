/*
 * Checks signature verification, public key parsing and the reading of release fields from a
 * trusted comment. A fake signer with freshly generated keys plays the publishing side, and verify
 * must accept its output or refuse it with one exact text. Most faulty inputs are a good file with
 * one line replaced by with_line, so the expected error belongs to that line alone. The comment
 * reader is tested on plain strings, without any signature.
 */
#include "app/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/update_fake/update_fake.hpp"

namespace app::updater {
namespace {

// The span borrows the text's memory, so the string behind it must outlive the call that uses it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text of a Base64 file, one line of it replaced.
std::string with_line(const std::string& base64_file, std::size_t index, std::string line) {
  // The argument must be valid Base64, because the decoded result is dereferenced without a check.
  std::string file = *decode_base64(base64_file);
  std::vector<std::string> lines;
  // "a\nb\n" gives two lines, with no empty third one, as the loop ends once start reaches the
  // size. A last line without a newline gives npos, and substr then clips the oversized length to
  // the end of the text.
  for (std::size_t start = 0; start < file.size();) {
    const auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end == std::string::npos ? file.size() : end + 1;
  }
  // Throws when the file has no such line, so a wrong index cannot pass unnoticed.
  lines.at(index) = std::move(line);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return update_fake::base64(out);
}

class MinisignTest : public ::testing::Test {
 protected:
  // Must stay declared before key, since members are initialised in declaration order and key is
  // parsed from it.
  update_fake::SigningKey signer = update_fake::SigningKey::generate();
  PublicKey key = parse_public_key(signer.public_key_base64()).value();
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // E of ELF would become part of \x7f.
  std::string package =
      "\x7f"
      "ELF a release of the program";
};

// The prehashed form signs a BLAKE2b digest of the package, the other form the package bytes
// themselves.
TEST_F(MinisignTest, SignaturesOfTheKeyHoldInBothForms) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed);
    EXPECT_TRUE(verify(key, signer.sign(package, prehashed), bytes_of(package)).has_value());
  }
}

TEST_F(MinisignTest, RefusesWithTheTextOfEachFault) {
  const std::string good = signer.sign(package);
  const auto other = update_fake::SigningKey::generate();
  std::string changed = package;
  // Flips the lowest bit of the last byte, turning the m of "program" into l, so the length stays
  // the same.
  changed.back() ^= 1;
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"another key", other.sign(package), package, kDifferentKey},
      {"changed bytes", good, changed, kVerificationFailed},
      {"one byte fewer", good, package.substr(0, package.size() - 1), kVerificationFailed},
      {"changed trusted comment", with_line(good, 2, "trusted comment: timestamp:0"), package,
       kVerificationFailed},
      {"no lines", update_fake::base64("just text"), package, kInvalidEncoding},
      {"short signature line", with_line(good, 1, "RUQA"), package, kInvalidEncoding},
      {"unknown algorithm",
       with_line(good, 1, update_fake::base64(std::string("Xy") + std::string(72, 'a'))), package,
       kUnexpectedAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = verify(key, c.signature, bytes_of(c.bytes));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
  }
}

TEST_F(MinisignTest, ASignatureThatIsNoBase64SaysWhatItMustBe) {
  auto result = verify(key, "not base64 !", bytes_of(package));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("decode"), std::string::npos);
  EXPECT_NE(result.error().find(".sig file"), std::string::npos);
}

TEST_F(MinisignTest, AHoldingSignatureAnswersItsTrustedComment) {
  const auto signed_release =
      verify(key, signer.sign_release(package, "3.4.0", "linux-x86_64"), bytes_of(package));
  ASSERT_TRUE(signed_release.has_value()) << signed_release.error();
  // The answer leaves out the "trusted comment: " prefix that the file's line carries.
  EXPECT_EQ(*signed_release, "timestamp:1765870000 version:3.4.0 platform:linux-x86_64");
}

TEST(ReleaseComment, NamesTheVersionAndPlatformItsFieldsGive) {
  struct Case {
    std::string_view comment;
    std::optional<std::string> version;
    std::optional<std::string> platform;
  };
  // Fields are parted by spaces or tabs, and a field counts only if it starts with the exact name
  // and a colon: "file:version:3.4.0" and "versions:9" name no version. A field given twice counts
  // as absent, while the other one is still read.
  const Case cases[] = {
      {"version:3.4.0 platform:linux-x86_64", "3.4.0", "linux-x86_64"},
      {"timestamp:1765870000\tfile:kestrelink\tversion:3.4.0\tplatform:linux-x86_64", "3.4.0",
       "linux-x86_64"},
      {"timestamp:1765870000\tfile:kestrelink", std::nullopt, std::nullopt},
      {"  version:1.0.0-rc.1+b7  ", "1.0.0-rc.1+b7", std::nullopt},
      {"version:3.4.0 version:3.3.0 platform:linux-x86_64", std::nullopt, "linux-x86_64"},
      {"file:version:3.4.0 versions:9 version", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = read_release_comment(c.comment);
    EXPECT_EQ(read.version, c.version) << c.comment;
    EXPECT_EQ(read.platform, c.platform) << c.comment;
  }
}

TEST(MinisignKey, MalformedKeysAreRefused) {
  const auto signer = update_fake::SigningKey::generate();
  const std::string good = signer.public_key_base64();
  EXPECT_TRUE(parse_public_key(good).has_value());
  struct Case {
    const char* name;
    std::string text;
    std::string_view error;
  };
  // The other algorithm is padded to 2 + 40 = 42 bytes, the length of a real key (2 algorithm, 8
  // key id, 32 key), so the length cannot be what refuses it.
  const std::vector<Case> cases{
      {"empty", "", kInvalidEncoding},
      {"no base64", "%%%", kInvalidEncoding},
      {"no key line", update_fake::base64("untrusted comment: x\n"), kInvalidEncoding},
      {"short key", with_line(good, 1, "RWQA"), kInvalidEncoding},
      {"other algorithm", with_line(good, 1, update_fake::base64("Xy" + std::string(40, 'k'))),
       kUnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), c.error);
  }
}

}  // namespace
}  // namespace app::updater
