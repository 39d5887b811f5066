// A named, empty slot at the top of the home view for the application's update notice.

export default function AppUpdateNotice() {
  return <div className="view-slot" data-view="AppUpdateNotice" />;
}
