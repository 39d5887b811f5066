// A named, empty slot of the frame's main zone.
import type { SessionViewProps } from "./viewProps";
export default function GameProfileBlueprintView(_props: SessionViewProps) {
  return <div className="view-slot" data-view="GameProfileBlueprintView"></div>;
}
