/*
 * Checks which spellings of the TSW6 host the settings accept and which reason comes with a
 * refusal. The helper finds the row named tsw6.host among the field checks, runs it on a default
 * Settings holding the host under test, and hands back the host as the row left it together with
 * the refusal. One table drives the helper over both outcomes, and a last case covers trimming,
 * where the host does change.
 */
#include "engine/settings/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using engine::settings::Settings;

// What the host row makes of a host: its normal form, and why it is refused ("" when it is not).
std::pair<std::string, std::string> checked(std::string host) {
  const auto rows = engine::settings::field_checks();
  const auto row =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "tsw6.host"; });
  EXPECT_NE(row, rows.end());
  Settings s;
  s.tsw6.host = std::move(host);
  // The check is handed the settings themselves and may rewrite the host in them, so it has to run
  // before the host is read back for the result.
  const auto refused = row->check(s);
  return {s.tsw6.host, refused.value_or("")};
}

TEST(HostCheck, ANameOrAnAddressIsTakenAndAnythingTheLinkCannotReachIsRefused) {
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, the longest name that is taken. A final dot is
  // not counted: the same name with one has 254 characters and still passes, while one more letter
  // is refused.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const struct {
    std::string host;
    std::string refusal;  // "" for a host that is taken
  } cases[] = {
      {"127.0.0.1", ""},
      {"localhost", ""},
      {"LOCALHOST", ""},
      {"gaming-pc", ""},
      {"gaming_pc.local", ""},
      {"tsw.example.com.", ""},
      {"10.0.0.5", ""},
      {"::1", ""},
      {"[::1]", ""},
      {"fe80::1", ""},
      {"2001:db8::8a2e:370:7334", ""},
      {"::ffff:192.168.1.2", ""},
      {label63, ""},
      {name253, ""},
      {name253 + ".", ""},
      {"", "TSW6 host must not be empty"},
      {"my host", "TSW6 host must not contain white space"},
      {std::string("127.0.0.1\0x", 11), "TSW6 host must not contain control characters"},
      {"127.0.0.1\x1bx", "TSW6 host must not contain control characters"},
      {"127.0.0.1\x7f", "TSW6 host must not contain control characters"},
      {std::string(300, 'a'), "TSW6 host must be at most 253 characters long"},
      {name253 + "b", "TSW6 host must be at most 253 characters long"},
      {label63 + "a.com", "TSW6 host must not have a part longer than 63 characters"},
      {"127.0.0.1:31270", "TSW6 host must be a host name or an IP address"},
      {"http://127.0.0.1", "TSW6 host must be a host name or an IP address"},
      {"host/path", "TSW6 host must be a host name or an IP address"},
      {"user@host", "TSW6 host must be a host name or an IP address"},
      {"a..b", "TSW6 host must be a host name or an IP address"},
      {".host", "TSW6 host must be a host name or an IP address"},
      {"b\xc3\xbcro", "TSW6 host must be a host name or an IP address"},
      {"ex%61mple", "TSW6 host must be a host name or an IP address"},
      {"[127.0.0.1]", "TSW6 host must be a host name or an IP address"},
      {"[::1", "TSW6 host must be a host name or an IP address"},
      {"::zz", "TSW6 host must be a host name or an IP address"},
      {"fe80::1%eth0", "TSW6 host must be a host name or an IP address"},
      {"999.1.1.1", "TSW6 host must be a host name or an IP address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.host));
    const auto [normal, refusal] = checked(c.host);
    EXPECT_EQ(refusal, c.refusal);
    // Both outcomes leave the host as given: LOCALHOST keeps its capitals, [::1] keeps its
    // brackets, and a refused host is not altered either.
    EXPECT_EQ(normal, c.host);
  }
  // White space around the host goes before the check.
  EXPECT_EQ(checked(" \t::1\u00a0"), std::make_pair(std::string("::1"), std::string()));
}

}  // namespace
