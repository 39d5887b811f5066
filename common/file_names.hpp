// Names of new files and folders: a slug of what the user named, then a tail (a stamp that keeps
// two such names apart, an extension), fitted to the file system's bound on a name.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The longest file name the file system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = NAME_MAX;

// How many stamps a new file or folder tries while something stands at its name: two random
// eight-digit stamps are the same only once in about four billion times.
inline constexpr int kNewNameAttempts = 8;

// The slug's longest beginning of at most `most` bytes that splits no UTF-8 character, with no
// "_" left at its end.
std::string_view cut_slug(std::string_view slug, std::size_t most);

// "{slug}{tail}", the slug cut (cut_slug) so that the name with `reserved` bytes more (what a
// write adds for its temporary sibling) fits kMaxFileNameBytes; the tail stays whole.
std::string fitted_file_name(std::string_view slug, std::string_view tail, std::size_t reserved);

}  // namespace common
