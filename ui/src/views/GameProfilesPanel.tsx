// The profile management page of a game session: create, clone, export, import, reset and delete
// its game profiles.
import { Copy, Download, Pencil, Plus, RotateCcw, Trash2, Upload } from "lucide-react";
import { useId, useRef, useState } from "react";
import { useNavigate } from "react-router";
import {
  cloneGameProfile,
  createGameProfile,
  deleteGameProfile,
  exportGameProfile,
  importGameProfile,
  importGameProfileClearEndpoints,
  resetGameProfile,
  saveGameProfileExport,
} from "../api/commands";
import { companionMode } from "../api/invoke";
import { shellInvoke } from "../api/shellBridge";
import { useI18n } from "../i18n/LanguageProvider";
import { countOfEach, withPrefix } from "../i18n/join";
import type { GameProfileExportOptions, GameProfileImportOptions, GameProfileSummary } from "../../generated/records";
import { gameSessionStore } from "../stores/gameSessionStore";
import { listOf, num, recordOrNull } from "../stores/recordForm";
import { toastStore } from "../stores/toastStore";
import { ConfirmDialog, Dialog, DialogActions } from "./common/Dialog";
import { noticeFailure, noticeSuccess, shortDay } from "./common/format";
import { LoadingNote } from "./common/LoadingText";
import type { SessionViewProps } from "./viewProps";
import { exportFileName, isRunning, isUnsupportedEndpointsIssue } from "./workspace/model";
import { useSessionProfiles } from "./workspace/useSessionProfiles";

const ignore = () => undefined;

/** The parts an import takes; the engine fills in the other options. */
type ImportParts = Pick<GameProfileImportOptions, "import_control_profile" | "import_mapping_profile">;

type Pending =
  | { kind: "new" }
  | { kind: "clone"; profile: GameProfileSummary }
  | { kind: "reset" | "delete"; profile: GameProfileSummary }
  | { kind: "export"; profile: GameProfileSummary }
  | { kind: "import"; bytes: Uint8Array }
  | { kind: "clearEndpoints"; bytes: Uint8Array; options: ImportParts };

function reload(sessionId: string): void {
  const store = gameSessionStore.getState();
  store.refreshProfiles(sessionId).catch(ignore);
  store.refreshSessions().catch(ignore);
}

function PartsChoice({ control, mapping, onChange }: { control: boolean; mapping: boolean; onChange(control: boolean, mapping: boolean): void }) {
  const { t } = useI18n();
  return (
    <div className="tessaly-check-list">
      <label>
        <input type="checkbox" checked={control} onChange={(e) => onChange(e.target.checked, mapping)} />
        <span>{t("profile.controlProfile")}</span>
      </label>
      <label>
        <input type="checkbox" checked={mapping} onChange={(e) => onChange(control, e.target.checked)} />
        <span>{t("profile.mappingProfile")}</span>
      </label>
    </div>
  );
}

function NameDialog({ title, initial, busy, onSubmit, onClose }: { title: string; initial: string; busy: boolean; onSubmit(name: string): void; onClose(): void }) {
  const { t } = useI18n();
  const id = useId();
  const [name, setName] = useState(initial);
  const submit = () => {
    if (!name.trim()) {
      toastStore.getState().show({ kind: "error", title: t("profile.nameRequired") });
      return;
    }
    onSubmit(name.trim());
  };
  return (
    <Dialog
      title={title}
      onClose={onClose}
      busy={busy}
      name="profile-name"
      footer={<DialogActions label={t("common.create")} busy={busy} onConfirm={submit} onCancel={onClose} />}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="tessaly-field" htmlFor={`${id}-name`}>
          <span>{t("profile.name")}</span>
          <input id={`${id}-name`} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
      </form>
    </Dialog>
  );
}

function PartsDialog({
  title,
  confirm,
  busy,
  onSubmit,
  onClose,
}: {
  title: string;
  confirm: string;
  busy: boolean;
  onSubmit(control: boolean, mapping: boolean): void;
  onClose(): void;
}) {
  const [parts, setParts] = useState({ control: true, mapping: true });
  return (
    <Dialog
      title={title}
      onClose={onClose}
      busy={busy}
      name="profile-parts"
      footer={
        <DialogActions
          label={confirm}
          busy={busy}
          disabled={!parts.control && !parts.mapping}
          onConfirm={() => onSubmit(parts.control, parts.mapping)}
          onCancel={onClose}
        />
      }
    >
      <PartsChoice control={parts.control} mapping={parts.mapping} onChange={(control, mapping) => setParts({ control, mapping })} />
    </Dialog>
  );
}

/** The export answer: the file's bytes, as a list of numbers. */
const exportedBytes = (answer: unknown): number[] => recordOrNull<number[]>(answer, listOf(num)) ?? [];

function download(answer: unknown, name: string): void {
  const data = Uint8Array.from(exportedBytes(answer));
  const url = URL.createObjectURL(new Blob([data], { type: "application/x-yaml" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export default function GameProfilesPanel({ sessionId }: SessionViewProps) {
  const { t, language } = useI18n();
  const navigate = useNavigate();
  const { session, profiles, profilesError, active } = useSessionProfiles(sessionId);
  const [pending, setPending] = useState<Pending | null>(null);
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const running = isRunning(active, sessionId);
  const activeProfileId = running ? active?.profile?.id : session?.preferred_profile_id;

  const run = async (work: () => Promise<unknown>, success: string, failurePrefix: string, after?: () => void) => {
    setBusy(true);
    try {
      await work();
      noticeSuccess(success);
      reload(sessionId);
      setPending(null);
      after?.();
    } catch (error) {
      noticeFailure(failurePrefix, error, t);
    } finally {
      setBusy(false);
    }
  };

  const exportProfile = async (profile: GameProfileSummary, control: boolean, mapping: boolean) => {
    const options: GameProfileExportOptions = { include_control_profile: control, include_mapping_profile: mapping };
    const name = exportFileName(profile.name, control, mapping);
    const profileId = profile.id;
    setBusy(true);
    try {
      if (companionMode) {
        download(await exportGameProfile(sessionId, profileId, options), name);
      } else {
        const path = await shellInvoke("plugin:dialog|save", { defaultPath: name, filters: [{ name: t("common.filterProfile"), extensions: ["yaml", "yml"] }] });
        if (typeof path !== "string" || !path) {
          setPending(null);
          return;
        }
        await saveGameProfileExport(sessionId, profileId, path, options);
        noticeSuccess(t("profile.exportSuccess"));
      }
      setPending(null);
    } catch (error) {
      noticeFailure("profile.exportFailedPrefix", error, t);
    } finally {
      setBusy(false);
    }
  };

  const importProfile = async (bytes: Uint8Array, options: ImportParts, clear: boolean) => {
    setBusy(true);
    try {
      await (clear ? importGameProfileClearEndpoints(sessionId, bytes, options) : importGameProfile(sessionId, bytes, options));
      noticeSuccess(t("profile.importSuccess"));
      reload(sessionId);
      setPending(null);
    } catch (error) {
      if (!clear && isUnsupportedEndpointsIssue(error)) setPending({ kind: "clearEndpoints", bytes, options });
      else {
        noticeFailure("profile.importFailedPrefix", error, t);
        setPending(null);
      }
    } finally {
      setBusy(false);
    }
  };

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      setPending({ kind: "import", bytes: new Uint8Array(await file.arrayBuffer()) });
    } catch (error) {
      noticeFailure("profile.importFailedPrefix", error, t);
    }
  };

  let dialog = null;
  if (pending?.kind === "new" || pending?.kind === "clone") {
    const clone = pending.kind === "clone" ? pending.profile : null;
    dialog = (
      <NameDialog
        title={t(clone ? "profile.cloneProfile" : "profile.newGameProfile")}
        initial={clone ? `${clone.name} ${t("profile.nameCopySuffix")}` : ""}
        busy={busy}
        onClose={() => setPending(null)}
        onSubmit={(name) =>
          void (clone
            ? run(() => cloneGameProfile(sessionId, clone.id, name), t("profile.cloneSuccess"), "profile.cloneFailedPrefix")
            : run(() => createGameProfile(sessionId, name), t("profile.createSuccess"), "profile.createFailedPrefix"))
        }
      />
    );
  } else if (pending?.kind === "reset" || pending?.kind === "delete") {
    const reset = pending.kind === "reset";
    const profileId = pending.profile.id;
    dialog = (
      <ConfirmDialog
        title={t(reset ? "profile.resetGameProfile" : "profile.deleteGameProfile")}
        message={t(reset ? "profile.resetMessage" : "profile.deleteMessage")}
        confirmLabel={t(reset ? "common.confirm" : "common.delete")}
        danger={!reset}
        busy={busy}
        onCancel={() => setPending(null)}
        onConfirm={() =>
          void (reset
            ? run(() => resetGameProfile(sessionId, profileId), t("profile.resetSuccess"), "profile.resetFailedPrefix")
            : run(() => deleteGameProfile(sessionId, profileId), t("profile.deleteSuccess"), "profile.deleteFailedPrefix"))
        }
      />
    );
  } else if (pending?.kind === "export") {
    const profile = pending.profile;
    dialog = (
      <PartsDialog
        title={t("profile.exportProfile")}
        confirm={t("profile.exportProfile")}
        busy={busy}
        onClose={() => setPending(null)}
        onSubmit={(control, mapping) => void exportProfile(profile, control, mapping)}
      />
    );
  } else if (pending?.kind === "import") {
    const bytes = pending.bytes;
    dialog = (
      <PartsDialog
        title={t("gameSession.importProfile")}
        confirm={t("common.import")}
        busy={busy}
        onClose={() => setPending(null)}
        onSubmit={(control, mapping) => void importProfile(bytes, { import_control_profile: control, import_mapping_profile: mapping }, false)}
      />
    );
  } else if (pending?.kind === "clearEndpoints") {
    const { bytes, options } = pending;
    dialog = (
      <ConfirmDialog
        title={t("gameSession.clearUnsupportedEndpoints")}
        message={t("gameSession.clearUnsupportedEndpointsMessage")}
        confirmLabel={t("gameSession.clearAndImport")}
        busy={busy}
        onCancel={() => setPending(null)}
        onConfirm={() => void importProfile(bytes, options, true)}
      />
    );
  }

  return (
    <div className="tessaly-profiles" data-view="GameProfilesPanel">
      <header className="tessaly-page-heading">
        <div>
          <h2>{t("profile.manageTitle")}</h2>
          <p>{t("profile.manageSubtitle")}</p>
        </div>
        <div className="tessaly-heading-actions">
          <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => picker.current?.click()}>
            <Upload size={11} aria-hidden="true" />
            {t("common.import")}
          </button>
          <button type="button" className="tessaly-button tessaly-button-primary" disabled={companionMode} onClick={() => setPending({ kind: "new" })}>
            <Plus size={11} aria-hidden="true" />
            {t("profile.newProfile")}
          </button>
          <input
            ref={picker}
            type="file"
            hidden
            accept=".yaml,.yml,.json,.kestrelink-profile"
            data-testid="profile-import-file"
            onChange={(e) => {
              void onFile(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
        </div>
      </header>
      {profiles === undefined && <LoadingNote text={t("app.loading")} error={profilesError} />}
      {profiles !== undefined && profiles.length === 0 && <p className="tessaly-empty-note">{t("profile.noProfiles")}</p>}
      <ul className="tessaly-profile-list">
        {(profiles ?? []).map((profile) => {
          const id = profile.id;
          const controls = profile.controls.length;
          return (
            <li key={id} className="tessaly-profile-card" data-profile-id={id}>
              <div className="tessaly-profile-copy">
                <h3>
                  <span className="tessaly-profile-name">{profile.name}</span>
                  {profile.stock_id !== undefined && (
                    <span className="tessaly-badge" data-tone="muted">
                      {t("profile.stock")}
                    </span>
                  )}
                  {activeProfileId === profile.id && (
                    <span className="tessaly-badge" data-tone="accent">
                      {t("profile.active")}
                    </span>
                  )}
                </h3>
                <p className="tessaly-muted">
                  {`${countOfEach("profile.controls", controls, language, t)} · ${withPrefix("profile.lastEdited", shortDay(profile.modified_at, language, t("common.unknown")), t)}`}
                </p>
              </div>
              <div className="tessaly-profile-actions">
                <button type="button" className="tessaly-button" onClick={() => navigate(`/session/${sessionId}/profiles/${id}/blueprint`)}>
                  <Pencil size={11} aria-hidden="true" />
                  {t("profile.editControls")}
                </button>
                <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setPending({ kind: "clone", profile })}>
                  <Copy size={11} aria-hidden="true" />
                  {t("profile.cloneProfile")}
                </button>
                <button type="button" className="tessaly-button" onClick={() => setPending({ kind: "export", profile })}>
                  <Download size={11} aria-hidden="true" />
                  {t("profile.exportProfile")}
                </button>
                {profile.can_reset && (
                  <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setPending({ kind: "reset", profile })}>
                    <RotateCcw size={11} aria-hidden="true" />
                    {t("profile.resetGameProfile")}
                  </button>
                )}
                {profile.can_delete && (
                  <button type="button" className="tessaly-button tessaly-button-danger" disabled={companionMode} onClick={() => setPending({ kind: "delete", profile })}>
                    <Trash2 size={11} aria-hidden="true" />
                    {t("profile.deleteGameProfile")}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {dialog}
    </div>
  );
}
