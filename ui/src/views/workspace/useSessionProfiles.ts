// What the workspace pages read of the shared session state: the session, its game profiles
// (loaded once when the shared map has none for it), why that load failed, and the active status.
import { useEffect, useState } from "react";
import { errorText } from "../../api/invoke";
import type { GameProfileSummary, GameSessionStatus, GameSessionSummary } from "../../../generated/records";
import { gameSessionStore } from "../../stores/gameSessionStore";

export interface SessionProfiles {
  session: GameSessionSummary | undefined;
  profiles: GameProfileSummary[] | undefined;
  /** The failure of the profile load while no profiles are held, so that a page can say so. */
  profilesError: string | null;
  active: GameSessionStatus | null;
}

export function useSessionProfiles(sessionId: string): SessionProfiles {
  const session = gameSessionStore((s) => s.sessions.find((x) => x.id === sessionId));
  const profiles = gameSessionStore((s) => s.profilesBySession[sessionId]);
  const active = gameSessionStore((s) => s.active);
  const [failure, setFailure] = useState<{ sessionId: string; text: string } | null>(null);
  const known = session !== undefined;
  useEffect(() => {
    if (known && profiles === undefined)
      gameSessionStore
        .getState()
        .refreshProfiles(sessionId)
        .catch((e) => setFailure({ sessionId, text: errorText(e) }));
  }, [known, profiles, sessionId]);
  const profilesError = profiles === undefined && failure?.sessionId === sessionId ? failure.text : null;
  return { session, profiles, profilesError, active };
}
