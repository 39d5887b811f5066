// The routes of the main zone. Views load lazily; their modules carry the views' own names.
import type { ReactNode } from "react";
import { Navigate, Route, Routes, useLocation, useNavigate, useParams } from "react-router";
import { companionMode } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import type { GameProfileSummary, GameSession, GameSessionStatus } from "../../generated/records";
import { gameSessionStore, sessionListError } from "../stores/gameSessionStore";
import { companionDisplayStatusOf, shellStore } from "../stores/shellStore";
import { LoadingNote } from "../views/common/LoadingText";
import { lazyView } from "../views/common/lazyView";
import type { WorkspaceProps } from "../views/viewProps";
import { useSessionProfiles } from "../views/workspace/useSessionProfiles";
import { SecondaryPage } from "./SecondaryPage";

const Home = lazyView(() => import("../views/Home"));
const CompanionNoSession = lazyView(() => import("../views/CompanionNoSession"));
const GameSessionWorkspace = lazyView(() => import("../views/GameSessionWorkspace"));
const SessionDashboardView = lazyView(() => import("../views/SessionDashboardSlot"));
const SessionDevicesPanel = lazyView(() => import("../views/GameWorkspace").then((m) => ({ default: m.SessionDevicesPanel })));
const MappingLanding = lazyView(() => import("../views/MappingLanding"));
const GameProfilesPanel = lazyView(() => import("../views/GameProfilesPanel"));
const Telemetry = lazyView(() => import("../views/Telemetry"));
const GameProfileBlueprintView = lazyView(() => import("../views/GameProfileBlueprintView"));
const GameProfileMappingView = lazyView(() => import("../views/GameProfileMappingView"));
const Companion = lazyView(() => import("../views/Companion"));
const Logs = lazyView(() => import("../views/Logs"));
const Settings = lazyView(() => import("../views/Settings"));
const CustomDashboardSettings = lazyView(() => import("../views/CustomDashboardSettings"));

function Workspace({ tab, children }: { tab: WorkspaceProps["tab"]; children?: ReactNode }) {
  const { id = "" } = useParams();
  return (
    <GameSessionWorkspace sessionId={id} tab={tab}>
      {children}
    </GameSessionWorkspace>
  );
}

function SessionDashboardSlot() {
  const { id = "" } = useParams();
  return <SessionDashboardView sessionId={id} />;
}

function WithSession({ view: View }: { view: React.ComponentType<{ sessionId: string; profileId?: string }> }) {
  const { id = "", pid } = useParams();
  return <View sessionId={id} profileId={pid} />;
}

function SessionSettingsRedirect() {
  const { id = "", "*": rest = "" } = useParams();
  return <Navigate replace to={`/session/${id}/dashboard/settings${rest ? `/${rest}` : ""}`} />;
}

export function AppRoutes() {
  const withWorkspace = (tab: WorkspaceProps["tab"], child: ReactNode) => <Workspace tab={tab}>{child}</Workspace>;
  const home = <Home />;
  return (
    <Routes>
      <Route path="/" element={companionMode ? <CompanionNoSession /> : <Home />} />
      <Route path="/session/:id" element={withWorkspace("dashboard", <SessionDashboardSlot />)} />
      <Route path="/session/:id/devices" element={withWorkspace("devices", <WithSession view={SessionDevicesPanel} />)} />
      <Route path="/session/:id/mapping" element={withWorkspace("profiles", <WithSession view={MappingLanding} />)} />
      <Route path="/session/:id/profiles" element={withWorkspace("profiles", <WithSession view={GameProfilesPanel} />)} />
      <Route path="/session/:id/profiles/manage" element={withWorkspace("profiles", <WithSession view={GameProfilesPanel} />)} />
      <Route path="/session/:id/dashboard/settings/*" element={withWorkspace("dashboard", <SessionDashboardSlot />)} />
      <Route path="/session/:id/settings/*" element={<SessionSettingsRedirect />} />
      <Route path="/session/:id/telemetry" element={withWorkspace("telemetry", <WithSession view={Telemetry} />)} />
      <Route
        path="/session/:id/profiles/:pid/blueprint"
        element={<WithSession view={GameProfileBlueprintView} />}
      />
      <Route path="/session/:id/profiles/:pid/mapping" element={withWorkspace("profiles", <WithSession view={GameProfileMappingView} />)} />
      {!companionMode && <Route path="/companion" element={<CompanionPage />} />}
      <Route
        path="/logs"
        element={
          <SecondaryPage name="logs" header={false}>
            <Logs />
          </SecondaryPage>
        }
      />
      <Route path="/settings" element={home} />
      <Route path="/settings/:section" element={home} />
      <Route path="/settings/:section/:detail" element={home} />
      {["/devices", "/mapping", "/mapping/setup", "/mapping/binding/:id", "/telemetry", "/profiles", "/profiles/:id", "/calibration", "/calibration/:device"].map((p) => (
        <Route key={p} path={p} element={<Navigate replace to="/" />} />
      ))}
      <Route path="*" element={null} />
    </Routes>
  );
}

// One function for the page's life: the view reads the status again whenever it changes.
const setCompanionStatus = (next: unknown) => shellStore.getState().setCompanionStatus(companionDisplayStatusOf(next));

function CompanionPage() {
  const status = shellStore((s) => s.companionStatus);
  return (
    <SecondaryPage name="companion" header={false}>
      <Companion status={status} setStatus={setCompanionStatus} />
    </SecondaryPage>
  );
}

/** The settings overlays over the routes: global while at /settings, per session at its path. */
export function SettingsOverlays({ onShowGuide }: { onShowGuide(): void }) {
  const location = useLocation();
  const navigate = useNavigate();
  const path = location.pathname;
  if (path === "/settings" || path.startsWith("/settings/")) {
    const section = path.slice("/settings/".length) || null;
    return (
      <Settings
        scope="global"
        section={section}
        onSectionChange={(next) => navigate(next ? `/settings/${next}` : "/settings")}
        onShowGuide={() => {
          navigate("/");
          onShowGuide();
        }}
      />
    );
  }
  const match = sessionSettingsPath(path);
  if (!match) return null;
  return <SessionSettingsOverlay sessionId={match.sessionId} section={match.section} onShowGuide={onShowGuide} />;
}

/** A session's settings path: the session and the rest of the path as the section, as the global settings take it. */
export function sessionSettingsPath(path: string): { sessionId: string; section: string | null } | null {
  const match = /^\/session\/([^/]+)\/dashboard\/settings(?:\/(.+?))?\/?$/i.exec(path);
  return match ? { sessionId: match[1], section: match[2] ?? null } : null;
}

/** The profile whose custom dashboard a non-Train-Sim-World session's settings edit. */
export function sessionSettingsProfileId(
  session: Pick<GameSession, "id" | "preferred_profile_id">,
  active: GameSessionStatus | null,
  profiles: Pick<GameProfileSummary, "id">[] | undefined,
): string | null {
  const activeProfile = active?.profile?.id;
  if (active?.session?.id === session.id && activeProfile !== undefined) return activeProfile;
  return session.preferred_profile_id ?? profiles?.[0]?.id ?? null;
}

function SessionSettingsOverlay({ sessionId, section, onShowGuide }: { sessionId: string; section: string | null; onShowGuide(): void }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const { session, profiles, profilesError, active } = useSessionProfiles(sessionId);
  const listError = gameSessionStore(sessionListError);
  const root = `/session/${sessionId}/dashboard/settings`;
  return (
    <div className="session-dashboard-settings-overlay">
      {!session || (session.kind !== "tsw6" && profiles === undefined) ? (
        // The custom dashboard's settings wait for the profiles, or they would offer no profile.
        <div className="settings-overlay">
          <LoadingNote text={t("gameSession.loadingSettings")} error={session ? profilesError : listError} />
        </div>
      ) : session.kind === "tsw6" ? (
        <Settings scope="dashboard" section={section} sessionId={sessionId} onSectionChange={(next) => navigate(next ? `${root}/${next}` : root)} onShowGuide={onShowGuide} />
      ) : (
        <CustomDashboardSettings sessionId={sessionId} profileId={sessionSettingsProfileId(session, active, profiles)} />
      )}
    </div>
  );
}
