// The mapping landing: opens the mapping of the shown profile, or says that there is none yet.
import { useEffect } from "react";
import { Link, useNavigate } from "react-router";
import { useI18n } from "../i18n/LanguageProvider";
import { LoadingNote } from "./common/LoadingText";
import type { SessionViewProps } from "./viewProps";
import { shownProfile } from "./workspace/model";
import { useSessionProfiles } from "./workspace/useSessionProfiles";

export default function MappingLanding({ sessionId }: SessionViewProps) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const { session, profiles, profilesError, active } = useSessionProfiles(sessionId);

  const shown = session && profiles ? shownProfile(session, active, profiles) : null;
  const target = shown ? `/session/${sessionId}/profiles/${shown.id}/mapping` : null;
  useEffect(() => {
    if (target) navigate(target, { replace: true });
  }, [target, navigate]);

  if (!session || profiles === undefined || target) return <LoadingNote text={t("gameSession.loadingSession")} error={profilesError} />;
  return (
    <div className="tessaly-mapping-landing" data-view="MappingLanding">
      <h2>{t("gameSession.mappingTitle")}</h2>
      <p>{t("gameSession.mappingEmpty")}</p>
      <Link className="tessaly-button tessaly-button-primary" to={`/session/${sessionId}/profiles/manage`}>
        {t("gameSession.manageProfiles")}
      </Link>
    </div>
  );
}
