// A named, empty slot of the frame's main zone.

export default function CompanionNoSession() {
  return <div className="view-slot" data-view="CompanionNoSession"></div>;
}
