// The level filter that the settings' logging level stands for.
#pragma once

#include <string_view>

#include "logging/logging.hpp"

namespace logging {

// The filter of the settings' logging level, at start and whenever it changes: directives that
// do not parse are skipped, each with its note; a level that is left naming none logs at info,
// which is noted too.
Filter filter_from_setting(std::string_view level, const Filter::Note& note);

}  // namespace logging
