// The pure pieces of the companion server's HTTP subset: the head parser, query values and
// credentials, the log form of targets, content types and the page script.
#include "companion/http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace companion {
namespace {

TEST(CompanionHttp, HeadParsesMethodPathAndHeaders) {
  // The head is passed without its closing blank line. Header names come back in lower case, the
  // spaces around a value are trimmed, and the line without a colon is skipped without spoiling
  // the lines after it.
  const auto r = parse_request_head(
      "POST /invoke?t=x HTTP/1.1\r\nX-Kestrelink-Device-Id:  abc \r\nno colon here\r\n"
      "Accept: a\r\naccept: b\r\nContent-Length: 12");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/invoke?t=x");
  EXPECT_EQ(r.headers.at("x-kestrelink-device-id"), "abc");
  EXPECT_EQ(r.headers.at("accept"), "b");  // the last line wins
  // Five header lines leave three entries: the colonless one is dropped and the two Accept lines
  // share one key.
  EXPECT_EQ(r.headers.size(), 3u);
  // An empty head is no error: it reads as a GET of the root path.
  const auto empty = parse_request_head("");
  EXPECT_EQ(empty.method, "GET");
  EXPECT_EQ(empty.path, "/");
}

TEST(CompanionHttp, ContentLengthIsAPlainDecimal) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;  // none: a number that cannot be read
  };
  // Two failures are kept apart. Text that is not a plain decimal, with at most one leading plus,
  // reads as 0, while a well-formed number beyond 64 bits gives no value. 18446744073709551615
  // still fits and one more does not. In the last case the stray "x" outweighs the overflow, so
  // the result is 0.
  for (const Case& c :
       {Case{"524288", 524288}, Case{"+12", 12}, Case{"007", 7}, Case{"", 0}, Case{"12a", 0},
        Case{"-1", 0}, Case{"++1", 0}, Case{" 1", 0}, Case{"1 2", 0},
        Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", std::nullopt},
        Case{"+99999999999999999999", std::nullopt}, Case{"99999999999999999999x", 0}}) {
    EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
  }
}

TEST(CompanionHttp, QueryValuesAreTakenAsSent) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  };
  // A value runs from the first "=" to the next "&", so "d=a=b" gives "a=b" and a second "?" stays
  // in the value. The first of repeated names wins, names are case-sensitive, and percent escapes
  // are left undecoded. "d=" is present but empty, whereas a bare "d" counts as absent.
  for (const Case& c : {
           Case{"/events", "d", std::nullopt},
           Case{"/events?d=a=b", "d", "a=b"},
           Case{"/events?d=&k=1", "d", ""},
           Case{"/events?&&d=1", "d", "1"},
           Case{"/events?d=1&d=2", "d", "1"},
           Case{"/events?D=1", "d", std::nullopt},
           Case{"/events?d", "d", std::nullopt},
           Case{"/events?d=a%20b", "d", "a%20b"},
           Case{"/?t=x?y", "t", "x?y"},
       }) {
    EXPECT_EQ(query_param(c.target, c.name), c.value) << c.target;
  }
}

TEST(CompanionHttp, CredentialsNeedBothParts) {
  EXPECT_FALSE(device_credential_from_query("/events?d=a"));
  // The order of the parameters does not matter, and an empty "k=" still counts as a given secret;
  // only a missing one refuses the credential.
  auto both = device_credential_from_query("/events?t=1&d=a&k=");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->device_id, "a");
  EXPECT_EQ(both->device_secret, "");
  // The keys are in lower case, the form in which parse_request_head stores header names.
  std::map<std::string, std::string, std::less<>> headers{{"x-kestrelink-device-id", "a"}};
  EXPECT_FALSE(device_credential_from_headers(headers));
  headers["x-kestrelink-device-secret"] = "s";
  EXPECT_EQ(device_credential_from_headers(headers)->device_secret, "s");
}

TEST(CompanionHttp, LoggedTargetsCarryNoSecrets) {
  // The values of t, d and k are masked while their names, their order and other parameters stay
  // readable.
  EXPECT_EQ(redact_target("/events?t=tok&d=dev&k=sec&x=1"),
            "/events?t=[redacted]&d=[redacted]&k=[redacted]&x=1");
  EXPECT_EQ(redact_target("/assets/a.js"), "/assets/a.js");
  // Names are matched whole, so "tt" is not taken for "t", and a bare "t" has no value to mask.
  EXPECT_EQ(redact_target("/?tt=1&t"), "/?tt=1&t");
}

TEST(CompanionHttp, TrimmedPathDropsQueryAndLeadingSlashes) {
  // Both leading slashes go, not just one, and the query is cut off; the root path therefore
  // becomes an empty string.
  EXPECT_EQ(trimmed_path("//assets/app.js?v=2"), "assets/app.js");
  EXPECT_EQ(trimmed_path("/?t=1"), "");
  EXPECT_EQ(trimmed_path("/hud"), "hud");
}

TEST(CompanionHttp, ContentTypesByEnding) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The dot belongs to the ending: ".js" matches but "js" does not. Matching is case-sensitive, so
  // "A.HTML" falls back to the octet-stream type, as do unlisted endings.
  for (const Case& c :
       {Case{"a.js", "application/javascript; charset=utf-8"},
        Case{".js", "application/javascript; charset=utf-8"},
        Case{"js", "application/octet-stream"},
        Case{"a.mjs", "application/javascript; charset=utf-8"},
        Case{"a.css", "text/css; charset=utf-8"}, Case{"index.html", "text/html; charset=utf-8"},
        Case{"a.htm", "application/octet-stream"}, Case{"A.HTML", "application/octet-stream"},
        Case{"f.png", "image/png"}, Case{"f.ico", "image/x-icon"}, Case{"f.woff2", "font/woff2"},
        Case{"f.woff", "font/woff"}, Case{"SIFA.svg", "image/svg+xml"},
        Case{"x.json", "application/json; charset=utf-8"},
        Case{"x.mp3", "application/octet-stream"}, Case{"noext", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
  }
}

TEST(CompanionHttp, PageScriptGoesAfterTheFirstHead) {
  // The token is written as a JSON string, so the quote in a"b comes out escaped and cannot end
  // the string early.
  const std::string script =
      "<script>window.__KESTRELINK_COMPANION__=true;window.__KESTRELINK_TOKEN__=\"a\\\"b\";</"
      "script>";
  // Only the first of the two head tags gets the script.
  EXPECT_EQ(inject_companion_token_script("<html><head>\n<head></html>", "a\"b", false),
            "<html><head>" + script + "\n<head></html>");
  // The tag is matched in lower case only; where none is found, the script goes in front of the
  // whole page, even an empty one.
  EXPECT_EQ(inject_companion_token_script("<HEAD>x", "a\"b", false), script + "<HEAD>x");
  EXPECT_EQ(
      inject_companion_token_script("", "", false),
      "<script>window.__KESTRELINK_COMPANION__=true;window.__KESTRELINK_TOKEN__=\"\";</script>");
  // "<" and "/" stay as they are inside the JSON string.
  EXPECT_NE(inject_companion_token_script("", "</x", false).find("\"</x\""), std::string::npos);
}

TEST(CompanionHttp, APageOfABuildWithoutAReleaseKeySaysThatUpdatesAreOff) {
  EXPECT_EQ(inject_companion_token_script("<head>", "t", true),
            "<head><script>window.__KESTRELINK_COMPANION__=true;window.__KESTRELINK_TOKEN__="
            "\"t\";window.__KESTRELINK_UPDATES_OFF__=true;</script>");
  // The policy lets exactly that script run, and not the one without the flag.
  EXPECT_NE(companion_page_policy("t", true), companion_page_policy("t", false));
}

TEST(CompanionHttp, ConstantTimeComparisonStillCompares) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  // The pairs cover a difference in the last character, a prefix of a longer string and an empty
  // side; the test checks results, not timing.
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

TEST(CompanionHttp, ResponseLayouts) {
  // The whole text is compared, so the order of the headers counts too. Content-Length is 10, the
  // length of "Not found.".
  EXPECT_EQ(
      response_text(404, "Not Found", kTextPlain, "Not found."),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Cache-Control: no-cache, no-store, must-revalidate\r\nContent-Length: 10\r\n"
      "Connection: close\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
      "\r\nNot found.");
  // This one builds only the head: the body length, here 3, is passed in, and the text ends at the
  // blank line so that the caller can send the body after it.
  EXPECT_EQ(cached_response_head(200, "OK", "image/png", "public, max-age=86400", 3),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n"
            "Cache-Control: public, max-age=86400\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n\r\n");
}

}  // namespace
}  // namespace companion
