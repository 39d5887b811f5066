// The session's dashboard: the DMI dashboard for a Train Sim World session, the custom dashboard of
// buttons for any other game.
import { useI18n } from "../i18n/LanguageProvider";
import { useDashboardInputs } from "../shell/dashboardInputs";
import { LoadingNote } from "./common/LoadingText";
import { lazyView } from "./common/lazyView";
import { CustomDashboardSurface } from "./customDashboard/CustomDashboardSurface";
import { isRunning, shownProfile } from "./workspace/model";
import { SessionNote } from "./workspace/SessionNote";
import { useSessionProfiles } from "./workspace/useSessionProfiles";

// The DMI dashboard is a module of its own, loaded only for the sessions that show it.
const Dashboard = lazyView(() => import("./Dashboard"));

export default function SessionDashboardSlot({ sessionId }: { sessionId: string }) {
  const { t } = useI18n();
  const inputs = useDashboardInputs();
  const { session, profiles, profilesError, active } = useSessionProfiles(sessionId);

  if (!session) return <SessionNote />;
  if (session.dashboard_provider === "tsw_dmi") return <Dashboard {...inputs} />;
  const profile = shownProfile(session, active, profiles);
  // Without its profiles the surface would ask for a profile that may well exist.
  if (!profile && profiles === undefined) return <LoadingNote text={t("app.loading")} error={profilesError} />;
  return <CustomDashboardSurface sessionId={sessionId} profile={profile} running={isRunning(active, sessionId)} />;
}
