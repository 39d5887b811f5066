// A companion page follows the desktop's game session: whatever path it was opened at, it moves
// to "/" or to the session's page as soon as the active session status is known, and again on
// every change of the session.
import { useEffect, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { gameSessionStore } from "../stores/gameSessionStore";
import { shellStore } from "../stores/shellStore";
import type { GameSessionStatus } from "../../generated/records";

export interface FollowStep {
  path: string;
  replace: boolean;
  followed: string | null;
}

/** What a status without a session is followed as: its reason, so a new reason goes home again. */
function homeKey(active: GameSessionStatus): string {
  return `home:${active.error ?? ""}`;
}

/** The page a companion shows for the desktop's status: the running session's, else "/". */
function followedPath(active: GameSessionStatus | null): string {
  const id = active?.session?.id;
  if (!active || active.state === "no_session" || id === undefined || id === "") return "/";
  return `/session/${encodeURIComponent(id)}`;
}

/**
 * Where a new active status leads, given what the page follows so far (a session id, a home key,
 * or null for nothing yet); null: stay. A status that says again what the page follows leaves
 * the user where they went.
 */
export function followStep(active: GameSessionStatus | null, followed: string | null): FollowStep | null {
  if (active === null) return null;
  const id = active.session?.id;
  if (active.state === "no_session" || id === undefined || id === "") {
    const home = homeKey(active);
    if (followed === home) return null;
    return { path: "/", replace: true, followed: home };
  }
  if (id === followed) return null;
  return { path: followedPath(active), replace: false, followed: id };
}

/**
 * While a tour runs it moves the page to what its cards speak of, and the follow holds; when the
 * tour ends the page goes to what it follows, on the status of that moment.
 */
export function useFollowDesktopSession(enabled: boolean): void {
  const navigate = useNavigate();
  const here = useRef("");
  here.current = useLocation().pathname;
  const touring = shellStore((s) => s.onboardingFlow !== null);
  const followed = useRef<string | null>(null);
  const held = useRef(false);
  useEffect(() => {
    if (!enabled) return undefined;
    if (touring) {
      held.current = true;
      return undefined;
    }
    const apply = (active: GameSessionStatus | null) => {
      const step = followStep(active, followed.current);
      if (!step) return;
      followed.current = step.followed;
      void navigate(step.path, { replace: step.replace });
    };
    if (held.current) {
      held.current = false;
      const step = followStep(gameSessionStore.getState().active, null);
      if (step) {
        followed.current = step.followed;
        if (here.current !== step.path) void navigate(step.path, { replace: true });
      }
    } else {
      apply(gameSessionStore.getState().active);
    }
    return gameSessionStore.subscribe((s, prev) => {
      if (s.active !== prev.active) apply(s.active);
    });
  }, [enabled, touring, navigate]);
}
