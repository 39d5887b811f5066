// A named, empty slot of the frame's main zone.
import type { CustomDashboardSettingsProps } from "./viewProps";
export default function CustomDashboardSettings(_props: CustomDashboardSettingsProps) {
  return <div className="view-slot" data-view="CustomDashboardSettings"></div>;
}
