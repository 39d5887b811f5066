// The settings view's Updates group: a manual check, the install of an offered release and the
// changelog, with the flow's progress and errors below.
import { ArrowDownToLine, BookOpen, RefreshCw, X } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { INTERFACE_VERSION, RUNNING_RELEASE_NOTES, normalizeReleaseNotes, updateDownloadingText, updateStatusText, useAppUpdater } from "../../api/appUpdater";
import { companionMode } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import { MenuButton } from "./controls";

const RUNNING_NOTES = normalizeReleaseNotes(RUNNING_RELEASE_NOTES);

function ChangelogPanel({ version, notes, onClose }: { version: string; notes: string; onClose(): void }) {
  const { t } = useI18n();
  const titleId = useId();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="settings-changelog-backdrop">
      <div className="settings-changelog-panel" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="settings-changelog-heading">
          <div>
            <span id={titleId}>{t("settings.releaseNotes")}</span>
            <strong>{version}</strong>
          </div>
          <button type="button" className="settings-changelog-close" aria-label={t("window.close")} title={t("window.close")} onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <div className="settings-changelog-body">{notes}</div>
      </div>
    </div>
  );
}

export function UpdatesGroup() {
  const { t } = useI18n();
  const { updateState, pendingInstall, checkForUpdates, installUpdate } = useAppUpdater();
  const [changelogOpen, setChangelogOpen] = useState(false);
  const { status } = updateState;
  const downloading = status === "downloading";
  // The offered release's notes when it has any, else those of the running version.
  const changelog = updateState.body ? { version: updateState.version ?? INTERFACE_VERSION, notes: updateState.body } : RUNNING_NOTES ? { version: INTERFACE_VERSION, notes: RUNNING_NOTES } : null;
  return (
    <div className="settings-stack settings-updates" data-state={status}>
      <h4 className="settings-group-heading">{t("settings.updates")}</h4>
      <MenuButton
        name="check-updates"
        label={t("settings.checkUpdates")}
        status={`${t("settings.currentVersion")} ${INTERFACE_VERSION} - ${updateStatusText(updateState, t)}`}
        disabled={companionMode || status === "checking" || downloading || status === "off"}
        onClick={() => void checkForUpdates()}
      />
      <div className="settings-action-row">
        {pendingInstall && (
          <button type="button" className="settings-action-button" disabled={downloading} onClick={() => void installUpdate()}>
            <ArrowDownToLine size={12} aria-hidden="true" />
            {t("settings.installUpdate")}
          </button>
        )}
        <button type="button" className="settings-action-button" disabled={!changelog} onClick={() => setChangelogOpen(true)}>
          <BookOpen size={12} aria-hidden="true" />
          {t("settings.openChangelog")}
        </button>
      </div>
      {status === "idle" && <p className="settings-note settings-note-neutral">{t("settings.updateSource")}</p>}
      {status === "off" && <p className="settings-note settings-note-neutral">{t("settings.updateNoReleaseKey")}</p>}
      {status === "checking" && (
        <p className="settings-update-progress">
          <RefreshCw size={12} aria-hidden="true" className="animate-spin" />
          {t("settings.updateChecking")}
        </p>
      )}
      {downloading && (
        <p className="settings-update-progress">
          <ArrowDownToLine size={12} aria-hidden="true" />
          {updateDownloadingText(updateState, t)}
        </p>
      )}
      {status === "error" && (
        <p className="settings-error" role="alert">
          {updateState.message}
        </p>
      )}
      {changelogOpen && changelog && <ChangelogPanel version={changelog.version} notes={changelog.notes} onClose={() => setChangelogOpen(false)} />}
    </div>
  );
}
