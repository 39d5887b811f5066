// What a session's page shows in its session's place: the wait for the session list, the list's
// failure, or that the loaded list holds no session with the page's id.
import { useI18n } from "../../i18n/LanguageProvider";
import { gameSessionStore, sessionListError } from "../../stores/gameSessionStore";
import { LoadingNote } from "../common/LoadingText";

export function SessionNote() {
  const { t } = useI18n();
  const loaded = gameSessionStore((s) => s.sessionsLoaded);
  const listError = gameSessionStore(sessionListError);
  return <LoadingNote text={t("gameSession.loadingSession")} error={loaded ? t("gameSession.sessionNotFound") : listError} />;
}
