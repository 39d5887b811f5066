// A named, empty slot of the frame's main zone.

export default function Home() {
  return <div className="view-slot" data-view="Home"></div>;
}
