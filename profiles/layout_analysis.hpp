// What a profile lacks, or does twice, to serve as a hardware layout: recommended train
// controls that no binding drives and no alias provides, and bindings that read the same
// physical input. Works on a loaded copy; reads only.
#pragma once

#include <vector>

#include "common/uuid.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/profile_validation.hpp"

namespace profiles::library {

// The findings of a loaded profile: every "duplicate_source" warning in binding order, then the
// "missing_recommended_control" warnings for power, train brake and reverser. Possibly empty.
std::vector<ValidationIssue> analyze_layout_profile(const Profile& profile);

// The one finding when the id has no library entry: "error", "not_found",
// "Profile <id> not found", no path.
ValidationIssue layout_not_found_issue(const common::Uuid& id);

// The one finding when the profile cannot be loaded: "error", "load_error", the error's
// display text, no path.
ValidationIssue layout_load_error_issue(const ProfileError& error);

}  // namespace profiles::library
