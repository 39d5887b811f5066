// A named, empty slot of the frame's main zone.
import type { DashboardInputs } from "./viewProps";

export default function Dashboard(_props: DashboardInputs) {
  return <div className="view-slot" data-view="Dashboard" />;
}
