// Absolute http and https URLs parsed by the rules of the WHATWG URL standard for special
// schemes, as far as a client needs them: the host, the port and the request target with
// the path's dot segments resolved and the characters that may not stand in a path or
// query percent-encoded. Fragments are dropped; they are never sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // ASCII lower case; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string target;  // path, and "?" with the query when there is one
  bool ipv6 = false;

  bool tls() const { return scheme == "https"; }
  std::uint16_t default_port() const { return tls() ? 443 : 80; }
  // The Host header: the host, with the port when it is not the scheme's default.
  std::string authority() const;
  // "scheme://authority", used to key the connection pool and in error texts.
  std::string origin() const;
};

// Why a text is no URL; the text itself is not repeated, since queries may carry secrets.
common::Result<Url, std::string> parse_url(std::string_view text);

// Where a client sends many requests, parsed once: the URL (its target unused) and the texts
// derived from it.
struct Origin {
  Url url;
  std::string authority;  // url.authority()
  std::string text;       // url.origin()
};
Origin make_origin(Url url);

// Appends the request target parse_url makes of the text that follows a URL's authority (the
// path, then "?" and the query; a fragment is dropped), such as "/get/a?b=c".
void append_target(std::string& out, std::string_view path_and_query);
// True when append_target would copy the text unchanged, so that it can be sent as it is.
bool is_target_form(std::string_view path_and_query);

// ".." in a path segment, each dot also as "%2e" in either case: a segment that URL parsing
// takes for the parent folder.
bool is_double_dot_segment(std::string_view segment);

// The application/x-www-form-urlencoded serializer: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_urlencode(std::string_view text);

// Appends name=value, both form-urlencoded, to the query of an absolute URL text.
void append_query_pair(std::string& url, std::string_view name, std::string_view value);

}  // namespace http
