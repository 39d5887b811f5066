// A named, empty slot of the frame's main zone.

export default function Dashboard() {
  return <div className="view-slot" data-view="Dashboard"></div>;
}
