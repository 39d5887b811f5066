// A named, empty slot of the frame's main zone.
import type { SessionViewProps } from "./viewProps";
export default function MappingLanding(_props: SessionViewProps) {
  return <div className="view-slot" data-view="MappingLanding"></div>;
}
