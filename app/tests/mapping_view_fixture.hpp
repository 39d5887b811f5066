// The real program's fixture with the steps of the profile mapping view: its sections' tabs and
// the attributes its elements carry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/tests/real_program_fixture.hpp"

namespace app_e2e {

inline const std::string kMapping = "[data-view='GameProfileMappingView']";

// A control's row in the mapping view.
inline std::string mapping_row(std::string_view control) {
  return kMapping + " [data-control-id='" + std::string(control) + "']";
}

class MappingViewFixture : public RealProgramFixture {
 protected:
  // The mapping view shows one section at a time: opens the tab that holds the control.
  bool open_tab_of(std::string_view control) {
    auto tabs = program_->page().find_all(kMapping + " [role='tab']");
    if (!tabs) return false;
    for (const auto& tab : *tabs) {
      if (!program_->page().click(tab)) return false;
      if (element(mapping_row(control), 2s)) return true;
    }
    return false;
  }

  std::optional<std::string> attribute(std::string_view css, std::string_view name) {
    auto value = program_->page().execute(
        "const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) "
        ": null;",
        nlohmann::json::array({css, name}));
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  }
};

}  // namespace app_e2e
