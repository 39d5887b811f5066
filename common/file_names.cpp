/*
 * Cuts a slug between UTF-8 characters and joins it to a tail within the name limit.
 */
#include "common/file_names.hpp"

#include "common/unicode.hpp"

namespace common {

std::string_view cut_slug(std::string_view slug, std::size_t most) {
  std::string_view cut = cut_utf8(slug, most);
  if (cut.size() == slug.size()) return cut;
  while (!cut.empty() && cut.back() == '_') cut.remove_suffix(1);
  return cut;
}

std::string fitted_file_name(std::string_view slug, std::string_view tail, std::size_t reserved) {
  const std::size_t fixed = tail.size() + reserved;
  // Sizes are unsigned: without this test a tail and reserve beyond the limit would wrap round to
  // a huge allowance.
  const std::size_t most = kMaxFileNameBytes > fixed ? kMaxFileNameBytes - fixed : 0;
  std::string name(cut_slug(slug, most));
  name += tail;
  return name;
}

}  // namespace common
