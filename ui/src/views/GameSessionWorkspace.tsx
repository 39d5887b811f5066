// A named slot of the frame's main zone that holds the tab's content.
import type { WorkspaceProps } from "./viewProps";

export default function GameSessionWorkspace({ sessionId, tab, children }: WorkspaceProps) {
  return (
    <div className="view-slot tessaly-dashboard-page" data-view="GameSessionWorkspace" data-session-id={sessionId} data-tab={tab}>
      <div className="tessaly-dashboard-page-body">{children}</div>
    </div>
  );
}
