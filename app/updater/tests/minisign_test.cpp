#include "app/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/update_fake/update_fake.hpp"

namespace app::updater {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text of a Base64 file, one line of it replaced.
std::string with_line(const std::string& base64_file, std::size_t index, std::string line) {
  std::string file = *decode_base64(base64_file);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    const auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end == std::string::npos ? file.size() : end + 1;
  }
  lines.at(index) = std::move(line);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return update_fake::base64(out);
}

class MinisignTest : public ::testing::Test {
 protected:
  update_fake::SigningKey signer = update_fake::SigningKey::generate();
  PublicKey key = parse_public_key(signer.public_key_base64()).value();
  std::string package =
      "\x7f"
      "ELF a release of the program";
};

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

TEST(MinisignKey, MalformedKeysAreRefused) {
  const auto signer = update_fake::SigningKey::generate();
  const std::string good = signer.public_key_base64();
  EXPECT_TRUE(parse_public_key(good).has_value());
  struct Case {
    const char* name;
    std::string text;
    std::string_view error;
  };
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
