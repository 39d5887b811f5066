// A named, empty slot of the frame's main zone.
import type { CompanionViewProps } from "./viewProps";
export default function Companion(_props: CompanionViewProps) {
  return <div className="view-slot" data-view="Companion"></div>;
}
