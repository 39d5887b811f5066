/*
 * Pins the two texts of a ProfileError, the display form from to_string() and the debug() form, by
 * building errors through their factory functions and comparing whole strings. Any change of
 * wording, quoting or position format therefore fails here. The system messages are those Linux
 * gives for the error codes.
 */
#include "profiles/profile_error.hpp"

#include <gtest/gtest.h>

namespace profiles {
namespace {

TEST(ProfileErrorText, EachKindDisplaysItsFixedForm) {
  codec::Error yaml = codec::make_error(codec::ErrorKind::MissingField, "missing field `name`");
  yaml.mark = {2, 1};
  const auto id = common::Uuid::parse_hyphenated("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  struct Case {
    ProfileError error;
    std::string display;
  } cases[] = {
      {ProfileError::io("/lib/a.v2.bak", std::make_error_code(std::errc::permission_denied)),
       "IO error at /lib/a.v2.bak: Permission denied"},
      {ProfileError::yaml_parse("/lib/a.yaml", yaml),
       "YAML parse error in /lib/a.yaml: missing field `name` at line 2 column 1"},
      {ProfileError::schema_validation("duplicate virtual input id 'horn'"),
       "Schema validation failed: duplicate virtual input id 'horn'"},
      {ProfileError::not_found(common::Uuid::nil()),
       "Profile 00000000-0000-0000-0000-000000000000 not found in library"},
      {ProfileError::not_found(id),
       "Profile 67e55044-10b1-426f-9247-bb680e5fe0c8 not found in library"},
      {ProfileError::index_corrupted("library.json parse error: EOF while parsing a value"),
       "Library index corrupted: library.json parse error: EOF while parsing a value"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.display);
}

TEST(ProfileErrorText, DebugFormNamesTheKindAndItsMembers) {
  // The text holds two quotes and a line feed; the raw string expects each as a backslash escape,
  // so the result stays on one line.
  EXPECT_EQ(ProfileError::schema_validation("a \"b\"\n").debug(),
            R"(SchemaValidation("a \"b\"\n"))");
  EXPECT_EQ(ProfileError::not_found(common::Uuid::nil()).debug(),
            "NotFound(00000000-0000-0000-0000-000000000000)");
  EXPECT_EQ(ProfileError::index_corrupted("x").debug(), R"(IndexCorrupted("x"))");
  // The source is nested with its numeric code as well as its message; 2 is ENOENT.
  EXPECT_EQ(
      ProfileError::io("/p", std::make_error_code(std::errc::no_such_file_or_directory)).debug(),
      R"(Io { path: "/p", source: Os { code: 2, message: "No such file or directory" } })");
  EXPECT_EQ(
      ProfileError::yaml_parse("/p", codec::make_error(codec::ErrorKind::Syntax, "bad")).debug(),
      R"(YamlParse { path: "/p", source: Error("bad") })");
}

}  // namespace
}  // namespace profiles
