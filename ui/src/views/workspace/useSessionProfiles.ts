// What the workspace pages read of the shared session state: the session, its game profiles
// (loaded once when the shared map has none for it) and the active status.
import { useEffect } from "react";
import { gameSessionStore } from "../../stores/gameSessionStore";
import type { JsonRecord } from "../../stores/json";

export function useSessionProfiles(sessionId: string): { session: JsonRecord | undefined; profiles: JsonRecord[] | undefined; active: JsonRecord | null } {
  const session = gameSessionStore((s) => s.sessions.find((x) => x.id === sessionId));
  const profiles = gameSessionStore((s) => s.profilesBySession[sessionId]);
  const active = gameSessionStore((s) => s.active);
  const known = session !== undefined;
  useEffect(() => {
    if (known && profiles === undefined) gameSessionStore.getState().refreshProfiles(sessionId).catch(() => undefined);
  }, [known, profiles, sessionId]);
  return { session, profiles, active };
}
