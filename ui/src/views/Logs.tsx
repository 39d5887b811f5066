// A named, empty slot of the frame's main zone.

export default function Logs() {
  return <div className="view-slot" data-view="Logs"></div>;
}
