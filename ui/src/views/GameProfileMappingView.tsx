// A named, empty slot of the frame's main zone.
import type { SessionViewProps } from "./viewProps";
export default function GameProfileMappingView(_props: SessionViewProps) {
  return <div className="view-slot" data-view="GameProfileMappingView"></div>;
}
