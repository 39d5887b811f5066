// The blueprint of one game profile: its sections, groups and controls, with each control's
// endpoint and keys. Every change is one blueprint command; the saved profile it answers takes
// the place of the listed one.
import { Pencil, Plus, SlidersHorizontal, Trash2 } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { Link } from "react-router";
import {
  addBlueprintControl,
  addBlueprintSection,
  getControlCatalog,
  removeBlueprintControl,
  removeBlueprintSection,
  setBlueprintControlEndpoint,
  setBlueprintControlKeyAssignment,
} from "../api/commands";
import { companionMode, errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { profile_label_layout } from "../keyboardLabels";
import { SecondaryPage } from "../shell/SecondaryPage";
import type { EndpointCatalogKind, GameProfileControl } from "../../generated/records";
import { gameProfileOf, gameSessionStore } from "../stores/gameSessionStore";
import { ControlDialog, type EndpointChoice } from "./blueprint/ControlDialog";
import { blueprintSections, catalogEndpoints, SECTIONS_PER_PAGE, sectionPage, controlCatalogOf, controlDraft, controlEdit, emptyForm, formOf, type ControlForm } from "./blueprint/model";
import { ConfirmDialog, Dialog, DialogActions } from "./common/Dialog";
import { noticeFailure } from "./common/format";
import { LoadingNote } from "./common/LoadingText";
import { controlKeyText } from "./mapping/model";
import type { SessionViewProps } from "./viewProps";
import { SessionNote } from "./workspace/SessionNote";
import { useSessionProfiles } from "./workspace/useSessionProfiles";

type Pending =
  | { kind: "section" }
  | { kind: "removeSection"; sectionId: string; name: string }
  | { kind: "add"; sectionId: string; groupId: string }
  | { kind: "edit"; control: GameProfileControl }
  | { kind: "removeControl"; controlId: string; name: string };

/** The saved profile replaces the listed one; the listing's own fields stay. */
function keepProfile(sessionId: string, answer: unknown): void {
  const saved = gameProfileOf(answer);
  if (!saved) return;
  const store = gameSessionStore.getState();
  const list = store.profilesBySession[sessionId];
  if (list) store.setProfiles(sessionId, list.map((p) => (p.id === saved.id ? { ...p, ...saved } : p)));
}

function RemoveButton({ label, onClick }: { label: string; onClick(): void }) {
  return (
    <button type="button" className="tessaly-button tessaly-button-danger" disabled={companionMode} onClick={onClick}>
      <Trash2 size={11} aria-hidden="true" />
      {label}
    </button>
  );
}

function SectionDialog({ busy, onSubmit, onClose }: { busy: boolean; onSubmit(name: string): void; onClose(): void }) {
  const { t } = useI18n();
  const id = useId();
  const [name, setName] = useState("");
  const submit = () => {
    if (name.trim()) onSubmit(name.trim());
  };
  return (
    <Dialog
      title={t("blueprint.addSection")}
      onClose={onClose}
      busy={busy}
      name="blueprint-section"
      footer={<DialogActions label={t("blueprint.addSection")} busy={busy} disabled={!name.trim()} onConfirm={submit} onCancel={onClose} />}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="tessaly-field" htmlFor={`${id}-name`}>
          <span>{t("blueprint.sectionName")}</span>
          <input id={`${id}-name`} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
      </form>
    </Dialog>
  );
}

/** How the session's game names endpoints; a Train Sim World session's come from the control catalog. */
function useEndpointChoice(catalogKind: EndpointCatalogKind | undefined, wanted: boolean): { choice: EndpointChoice; error: string | null } {
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const listed = catalogKind === "tsw_catalog";
  useEffect(() => {
    if (!listed || !wanted || names !== null) return;
    getControlCatalog().then(
      (catalog) => setNames(catalogEndpoints(controlCatalogOf(catalog) ?? [])),
      (e) => setError(errorText(e)),
    );
  }, [listed, wanted, names]);
  if (catalogKind === "none" || catalogKind === undefined) return { choice: { kind: "none" }, error: null };
  if (!listed || error) return { choice: { kind: "text" }, error };
  return { choice: { kind: "list", names: names ?? [] }, error: null };
}

export default function GameProfileBlueprintView({ sessionId, profileId = "" }: SessionViewProps) {
  const { t } = useI18n();
  const { session, profiles, profilesError } = useSessionProfiles(sessionId);
  const [pending, setPending] = useState<Pending | null>(null);
  const [busy, setBusy] = useState(false);
  const [page, setPage] = useState(0);
  const profile = profiles?.find((p) => p.id === profileId) ?? null;
  // A blueprint can hold thousands of sections: it is read once per saved profile, and one page
  // of it is drawn at a time.
  const sections = useMemo(() => blueprintSections(profile), [profile]);
  const controls = useMemo(() => new Map((profile?.controls ?? []).map((c) => [c.id, c] as const)), [profile]);
  const dialogOpen = pending?.kind === "add" || pending?.kind === "edit";
  const endpoints = useEndpointChoice(session?.capabilities.endpoint_catalog, dialogOpen);

  const run = async (work: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    try {
      keepProfile(sessionId, await work());
      setPending(null);
      return true;
    } catch (error) {
      noticeFailure("blueprint.saveFailedPrefix", error, t);
      return false;
    } finally {
      setBusy(false);
    }
  };

  // The endpoint first when it changed, then the keys when they changed.
  const saveEdit = (control: GameProfileControl, form: ControlForm) =>
    run(async () => {
      const id = control.id;
      const edit = controlEdit(formOf(control), form);
      let saved: unknown = null;
      if ("endpoint" in edit) {
        saved = await setBlueprintControlEndpoint(sessionId, profileId, id, edit.endpoint);
        keepProfile(sessionId, saved);
      }
      if (edit.assignment) saved = await setBlueprintControlKeyAssignment(sessionId, profileId, id, edit.assignment.key, edit.assignment.behavior, edit.assignment.keys);
      return saved;
    });

  // Without the workspace around it, the page takes the frame's own secondary page.
  const pageOf = (content: React.ReactNode) => (
    <SecondaryPage name="blueprint" header={false}>
      <div className="tessaly-blueprint" data-view="GameProfileBlueprintView" data-profile-id={profileId}>
        {content}
      </div>
    </SecondaryPage>
  );
  if (!session) return pageOf(<SessionNote />);
  if (!profiles) return pageOf(<LoadingNote text={t("mapping.loadingProfile")} error={profilesError} />);
  if (!profile) return pageOf(<p className="tessaly-empty-note">{t("mapping.profileNotFound")}</p>);

  const layout = profile_label_layout(profile);
  const shown = sectionPage(sections.length, page);

  let dialog = null;
  if (pending?.kind === "section") {
    // A new section is the last one: its page is shown.
    const addSection = (name: string) =>
      void run(() => addBlueprintSection(sessionId, profileId, { name })).then((added) => {
        if (added) setPage(Number.MAX_SAFE_INTEGER);
      });
    dialog = <SectionDialog busy={busy} onClose={() => setPending(null)} onSubmit={addSection} />;
  } else if (pending?.kind === "removeSection" || pending?.kind === "removeControl") {
    const section = pending.kind === "removeSection";
    dialog = (
      <ConfirmDialog
        title={t(section ? "blueprint.removeSection" : "blueprint.removeControl")}
        message={`${pending.name}: ${t(section ? "blueprint.removeSectionMessage" : "blueprint.removeControlMessage")}`}
        confirmLabel={t("common.delete")}
        danger
        busy={busy}
        onCancel={() => setPending(null)}
        onConfirm={() =>
          void run(() =>
            pending.kind === "removeSection" ? removeBlueprintSection(sessionId, profileId, pending.sectionId) : removeBlueprintControl(sessionId, profileId, pending.controlId),
          )
        }
      />
    );
  } else if (pending?.kind === "add") {
    const { sectionId, groupId } = pending;
    dialog = (
      <ControlDialog
        title={t("blueprint.addControl")}
        initial={emptyForm()}
        creating
        endpoints={endpoints.choice}
        endpointError={endpoints.error}
        layout={layout}
        busy={busy}
        onClose={() => setPending(null)}
        onSave={(form) => void run(() => addBlueprintControl(sessionId, profileId, sectionId, groupId, controlDraft(form)))}
      />
    );
  } else if (pending?.kind === "edit") {
    const control = pending.control;
    dialog = (
      <ControlDialog
        title={`${t("blueprint.editControl")}: ${control.name}`}
        initial={formOf(control)}
        creating={false}
        endpoints={endpoints.choice}
        endpointError={endpoints.error}
        layout={layout}
        busy={busy}
        onClose={() => setPending(null)}
        onSave={(form) => void saveEdit(control, form)}
      />
    );
  }

  const pager = sections.length > SECTIONS_PER_PAGE && (
    <nav className="tessaly-heading-actions tessaly-blueprint-pager" aria-label={t("blueprint.sectionPages")}>
      <button type="button" className="tessaly-button" disabled={shown.page === 0} onClick={() => setPage(shown.page - 1)}>
        {t("common.previous")}
      </button>
      <span className="tessaly-muted" data-blueprint-range="">{`${t("blueprint.sectionsShown")} ${shown.from + 1}–${shown.to} / ${sections.length}`}</span>
      <button type="button" className="tessaly-button" disabled={shown.page === shown.pages - 1} onClick={() => setPage(shown.page + 1)}>
        {t("common.next")}
      </button>
    </nav>
  );

  return pageOf(
    <>
      <header className="tessaly-page-heading">
        <div>
          <h2>{profile.name}</h2>
          <p>{t("blueprint.subtitle")}</p>
        </div>
        <div className="tessaly-heading-actions">
          <Link className="tessaly-button" to={`/session/${sessionId}/profiles/${profileId}/mapping`}>
            <SlidersHorizontal size={11} aria-hidden="true" />
            {t("blueprint.openMapping")}
          </Link>
          <button type="button" className="tessaly-button tessaly-button-primary" disabled={companionMode} onClick={() => setPending({ kind: "section" })}>
            <Plus size={11} aria-hidden="true" />
            {t("blueprint.addSection")}
          </button>
        </div>
      </header>
      {sections.length === 0 && <p className="tessaly-empty-note">{t("blueprint.noSections")}</p>}
      {pager}
      {sections.slice(shown.from, shown.to).map((section) => (
        <section key={section.id} className="tessaly-blueprint-section" data-section-id={section.id}>
          <header className="tessaly-rule-head">
            <h3>{section.name}</h3>
            <span className="tessaly-rule-actions">
              {section.groups.length === 0 && (
                <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setPending({ kind: "add", sectionId: section.id, groupId: "main" })}>
                  <Plus size={11} aria-hidden="true" />
                  {t("blueprint.addControl")}
                </button>
              )}
              <RemoveButton label={t("blueprint.removeSection")} onClick={() => setPending({ kind: "removeSection", sectionId: section.id, name: section.name })} />
            </span>
          </header>
          {section.groups.map((group) => (
            <div key={group.id} className="tessaly-blueprint-group" data-group-id={group.id}>
              <div className="tessaly-rule-head">
                <h4 className="tessaly-group-heading">{group.name}</h4>
                <button
                  type="button"
                  className="tessaly-button"
                  data-blueprint-action="add-control"
                  disabled={companionMode}
                  onClick={() => setPending({ kind: "add", sectionId: section.id, groupId: group.id })}
                >
                  <Plus size={11} aria-hidden="true" />
                  {t("blueprint.addControl")}
                </button>
              </div>
              {group.entries.length === 0 ? (
                <p className="tessaly-muted">{t("blueprint.emptyGroup")}</p>
              ) : (
                <ul className="tessaly-rule-list">
                  {group.entries.map((entry) => {
                    const control = controls.get(entry.id) ?? null;
                    const keyText = control ? controlKeyText(control, layout) : "";
                    const endpoint = control?.endpoint ?? "";
                    return (
                      <li key={entry.id} className="tessaly-rule tessaly-blueprint-control" data-control-id={entry.id}>
                        <div className="tessaly-rule-head">
                          <span>{control?.name ?? entry.name}</span>
                          <span className="tessaly-mapping-key">
                            <span className="tessaly-badge">{t(control?.control_type === "axis" ? "mapping.axis" : "mapping.button")}</span>
                            <kbd data-empty={keyText ? "false" : "true"}>{keyText || t("mapping.noKey")}</kbd>
                          </span>
                        </div>
                        <p className="tessaly-rule-outputs" data-endpoint={endpoint}>
                          {`${t("blueprint.endpoint")}: ${endpoint || t("blueprint.noEndpoint")}`}
                        </p>
                        {control && (
                          <div className="tessaly-rule-actions">
                            <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setPending({ kind: "edit", control })}>
                              <Pencil size={11} aria-hidden="true" />
                              {t("common.edit")}
                            </button>
                            <RemoveButton
                              label={t("blueprint.removeControl")}
                              onClick={() => setPending({ kind: "removeControl", controlId: entry.id, name: control.name })}
                            />
                          </div>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          ))}
        </section>
      ))}
      {pager}
      {dialog}
    </>,
  );
}
