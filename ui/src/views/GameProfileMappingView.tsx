// The mapping of one game profile: its controls in the sections of its blueprint, each with its key
// and the controller inputs bound to it. Inputs are bound by learn mode or chosen by hand, and
// every edit saves the whole bindings list.
import { Crosshair, Layers, ListPlus, Pencil, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { Link } from "react-router";
import { suggestBindingMode, updateGameProfileBindings } from "../api/commands";
import { companionMode, errorText } from "../api/invoke";
import { useLearnMode } from "../hooks/useLearnMode";
import { useI18n } from "../i18n/LanguageProvider";
import { profile_label_layout, type KeyLayout } from "../keyboardLabels";
import { deviceStore } from "../stores/deviceStore";
import { isRecord } from "../stores/json";
import type { GameProfileControl } from "../../generated/records";
import { gameProfileSummaryOf, gameSessionStore } from "../stores/gameSessionStore";
import { noticeFailure } from "./common/format";
import { LoadingNote } from "./common/LoadingText";
import { sourceOf, type DetectedInput } from "./devices/rules";
import { InputDialog } from "./mapping/InputDialog";
import {
  BindingsQueue,
  drivenTogether,
  bindingList,
  bindingOutput,
  bindingsValue,
  bindingModeText,
  bindingsOf,
  controlKeyText,
  inputArgument,
  modeName,
  newBinding,
  outputChoices,
  profileSections,
  reasonText,
  sectionName,
  sourceLabel,
  suggestedOutput,
  suggestionOf,
  withBinding,
  withoutBinding,
  type BindingEntry,
  type DeviceLookup,
  type ModeSuggestion,
  type OutputMode,
} from "./mapping/model";
import type { SessionViewProps } from "./viewProps";
import { useSessionProfiles } from "./workspace/useSessionProfiles";

interface Proposal {
  controlId: string;
  input: DetectedInput;
  suggestion: ModeSuggestion | null;
  error: string | null;
  /** The output the user chose; none: the one the suggestion leads to. */
  output: OutputMode | null;
}

// The id of a device that is not connected, for the user who needs to tell it apart.
function deviceIdOf(source: unknown, devices: DeviceLookup): string | undefined {
  const id = isRecord(source) && typeof source.device === "string" ? source.device : "";
  return id && !devices(id).connected ? id : undefined;
}

const OUTPUT_LABELS: Record<string, string> = { keyboard: "mapping.outputKeyboard", direct: "mapping.outputDirect", virtual: "mapping.outputVirtual" };

/** The saved listing takes the place of the profile's copy in the shared session state. */
function keepListing(sessionId: string, answer: unknown): void {
  const listing = gameProfileSummaryOf(answer);
  if (!listing) return;
  const store = gameSessionStore.getState();
  const list = store.profilesBySession[sessionId];
  if (list) store.setProfiles(sessionId, list.map((p) => (p.id === listing.id ? listing : p)));
}

function useDeviceName(): DeviceLookup {
  const devices = deviceStore((s) => s.devices);
  const seen = deviceStore((s) => s.seenNames);
  return useMemo(() => {
    const names = new Map(devices.map((d) => [d.id, d.display_name]));
    return (id: string) => {
      const name = names.get(id);
      return name !== undefined ? { name, connected: true } : { name: seen?.[id] ?? null, connected: false };
    };
  }, [devices, seen]);
}

export default function GameProfileMappingView({ sessionId, profileId = "" }: SessionViewProps) {
  const { t } = useI18n();
  const { profiles, profilesError } = useSessionProfiles(sessionId);
  const profile = profiles?.find((p) => p.id === profileId) ?? null;
  const deviceName = useDeviceName();
  const learn = useLearnMode();
  const [learning, setLearning] = useState<string | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const [note, setNote] = useState<{ controlId: string; text: string } | null>(null);
  const [choosing, setChoosing] = useState<GameProfileControl | null>(null);
  const [saving, setSaving] = useState(false);
  const [tab, setTab] = useState<string | null>(null);

  const stored = profile?.bindings;
  const bindings = useMemo(() => bindingList(stored), [stored]);
  const shared = useMemo(() => drivenTogether(bindings, profile?.controls ?? []), [bindings, profile?.controls]);
  const storedValue = useRef(stored);
  storedValue.current = stored;
  const translate = useRef(t);
  translate.current = t;
  const queue = useRef<BindingsQueue | null>(null);
  if (!queue.current || queue.current.key !== `${sessionId}/${profileId}`) {
    queue.current = new BindingsQueue(
      bindings,
      (next) => updateGameProfileBindings(sessionId, profileId, bindingsValue(storedValue.current, next)),
      (event, busy) => {
        setSaving(busy);
        if ("error" in event) noticeFailure("mapping.saveFailedPrefix", event.error, translate.current);
        else keepListing(sessionId, event.listing);
      },
      `${sessionId}/${profileId}`,
    );
  }
  useEffect(() => queue.current?.rebase(bindings), [bindings]);

  const propose = (controlId: string, input: DetectedInput) => {
    setNote(null);
    setProposal({ controlId, input, suggestion: null, error: null, output: null });
    const same = (p: Proposal | null) => p !== null && p.controlId === controlId && p.input === input;
    suggestBindingMode(controlId, inputArgument(input)).then(
      (answer) => setProposal((p) => (same(p) ? { ...p!, suggestion: suggestionOf(answer), error: suggestionOf(answer) ? null : t("mapping.noSuggestion") } : p)),
      (error) => setProposal((p) => (same(p) ? { ...p!, error: errorText(error) } : p)),
    );
  };

  const { status, outcome, detected, candidates: heard, error: learnError } = learn.state;
  useEffect(() => {
    if (learning === null || status !== "idle") return;
    const controlId = learning;
    setLearning(null);
    if (outcome === "detected" && detected) propose(controlId, detected);
    else if (outcome === "expired") setNote({ controlId, text: t(heard.length > 0 ? "mapping.inputHeardNotCommitted" : "mapping.noInputDetected") });
    else if (outcome === "error") noticeFailure("mapping.learnFailedPrefix", learnError, t);
    // Runs once at the end of each learn run: what it ended with is read, not watched.
  }, [status, learning]);

  const sections = useMemo(() => profileSections(profile), [profile]);

  if (!profiles) return <LoadingNote text={t("mapping.loadingProfile")} error={profilesError} />;
  if (!profile) return <p className="tessaly-empty-note">{t("mapping.profileNotFound")}</p>;

  const layout: KeyLayout = profile_label_layout(profile);
  const shown = sections.find((s) => s.id === tab) ?? sections[0];
  const controlCount = profile.controls.length;

  const startLearn = (controlId: string) => {
    setProposal(null);
    setNote(null);
    setLearning(controlId);
    learn.start();
  };
  const edit = (change: (list: unknown[]) => unknown[]) => {
    setSaving(true);
    void queue.current?.enqueue(change);
  };
  const controlOf = (id: string) => profile.controls.find((c) => c.id === id);
  const outputOf = (p: Proposal): OutputMode => {
    const control = controlOf(p.controlId);
    return p.output ?? (control && p.suggestion ? suggestedOutput(control, p.suggestion) : "keyboard");
  };
  const saveProposal = (p: Proposal) => {
    if (!p.suggestion) return;
    const binding = newBinding(p.controlId, p.input, p.suggestion, outputOf(p));
    setProposal(null);
    edit((list) => withBinding(list, binding));
  };
  const remove = (binding: BindingEntry) => edit((list) => withoutBinding(list, binding));

  return (
    <div className="tessaly-mapping" data-view="GameProfileMappingView" data-profile-id={profileId}>
      <header className="tessaly-page-heading">
        <div>
          <h2>{profile.name}</h2>
          <p>{t("mapping.subtitle")}</p>
        </div>
        <div className="tessaly-heading-actions">
          <span className="tessaly-badge" data-tone={saving ? "warning" : "muted"} role="status" data-saving={saving ? "true" : "false"}>
            {t(saving ? "mapping.saving" : "mapping.saved")}
          </span>
          <Link className="tessaly-button" to={`/session/${sessionId}/profiles/${profileId}/blueprint`}>
            <Pencil size={11} aria-hidden="true" />
            {t("profile.editControls")}
          </Link>
          {/* The management page's return softkey comes back to this profile's mapping. */}
          <Link className="tessaly-button" data-mapping-action="manage-profiles" to={`/session/${sessionId}/profiles/manage?returnTo=${encodeURIComponent(`/session/${sessionId}/profiles/${profileId}/mapping`)}`}>
            <Layers size={11} aria-hidden="true" />
            {t("gameSession.manageProfiles")}
          </Link>
        </div>
      </header>
      {controlCount === 0 ? (
        <p className="tessaly-empty-note">{t("mapping.noControls")}</p>
      ) : (
        <>
          <div className="tessaly-tabs" role="tablist">
            {sections.map((s) => (
              <button
                key={s.id}
                type="button"
                role="tab"
                aria-selected={s === shown}
                data-active={s === shown ? "true" : "false"}
                data-section-id={s.id}
                title={sectionName(s, t)}
                onClick={() => setTab(s.id)}
              >
                {sectionName(s, t)}
              </button>
            ))}
          </div>
          <div className="tessaly-tab-body" role="tabpanel">
            {shown?.groups.map((group) => (
              <section key={group.id} className="tessaly-mapping-group" data-group-id={group.id}>
                <h3 className="tessaly-group-heading">{sectionName(group, t)}</h3>
                <ul className="tessaly-rule-list">
                  {group.controls.map((control) => {
                    const id = control.id;
                    const name = control.name;
                    const own = bindingsOf(bindings, control);
                    const keyText = controlKeyText(control, layout);
                    const listening = learning === id && status === "listening";
                    const mine = proposal?.controlId === id ? proposal : null;
                    const choices = outputChoices(control);
                    return (
                      <li key={id} className="tessaly-rule tessaly-mapping-control" data-control-id={id}>
                        <div className="tessaly-rule-head">
                          <span>{name}</span>
                          <span className="tessaly-mapping-key">
                            <span className="tessaly-badge">{t(control.control_type === "axis" ? "mapping.axis" : "mapping.button")}</span>
                            <kbd data-empty={keyText ? "false" : "true"}>{keyText || t("mapping.noKey")}</kbd>
                          </span>
                        </div>
                        {own.length === 0 ? (
                          <p className="tessaly-muted">{t("mapping.notBound")}</p>
                        ) : (
                          <ul className="tessaly-mapping-bindings">
                            {own.map(({ index, binding }) => {
                              const others = shared.get(binding) ?? [];
                              const output = bindingOutput(binding);
                              return (
                                <li key={index} data-binding-index={index} data-output-mode={output}>
                                  <span title={deviceIdOf(binding.source, deviceName)}>{sourceLabel(binding.source, deviceName, t)}</span>
                                  <span className="tessaly-muted">{bindingModeText(binding, t)}</span>
                                  <span className="tessaly-badge" data-binding-output={output}>
                                    {OUTPUT_LABELS[output] ? t(OUTPUT_LABELS[output]) : output}
                                  </span>
                                  {others.length > 0 && (
                                    <span className="tessaly-note" data-also-drives={others.join(", ")}>
                                      {`${t("mapping.alsoDrives")} ${others.join(", ")}`}
                                    </span>
                                  )}
                                  <button
                                    type="button"
                                    className="tessaly-button tessaly-button-square"
                                    data-mapping-action="remove"
                                    aria-label={t("mapping.removeBinding")}
                                    title={t("mapping.removeBinding")}
                                    disabled={companionMode}
                                    onClick={() => remove(binding)}
                                  >
                                    <Trash2 size={11} aria-hidden="true" />
                                  </button>
                                </li>
                              );
                            })}
                          </ul>
                        )}
                        {listening && (
                          <div className="tessaly-mapping-learn" role="status">
                            <p>{t("mapping.listening")}</p>
                            {learn.state.candidates.length > 0 && (
                              <ul className="tessaly-candidates">
                                {learn.state.candidates.map((c) => (
                                  <li key={sourceLabel(sourceOf(c.input), deviceName, t)} data-held={c.held ? "true" : "false"}>
                                    {sourceLabel(sourceOf(c.input), deviceName, t)}
                                  </li>
                                ))}
                              </ul>
                            )}
                          </div>
                        )}
                        {mine && (
                          <div className="tessaly-mapping-learn" data-proposal="true">
                            <p>
                              <strong>{t("mapping.learnedInput")}</strong> {sourceLabel(sourceOf(mine.input), deviceName, t)}
                            </p>
                            {mine.suggestion ? (
                              <p data-suggested-mode={mine.suggestion.mode}>
                                <strong>{t("mapping.suggestedMode")}</strong> {modeName(mine.suggestion.mode, t)}
                                {mine.suggestion.reason && <span className="tessaly-muted">{` (${reasonText(mine.suggestion.reason, t)})`}</span>}
                              </p>
                            ) : mine.error ? (
                              <p className="tessaly-error-text" role="alert">
                                {mine.error}
                              </p>
                            ) : (
                              <p className="tessaly-muted">{t("app.loading")}</p>
                            )}
                            {mine.suggestion && choices.length > 1 && (
                              <fieldset className="tessaly-mapping-output" data-output-choice={outputOf(mine)}>
                                <legend>{t("mapping.output")}</legend>
                                {choices.map((choice) => (
                                  <label key={choice}>
                                    <input
                                      type="radio"
                                      name={`output-${id}`}
                                      value={choice}
                                      data-output-option={choice}
                                      checked={outputOf(mine) === choice}
                                      onChange={() => setProposal((p) => (p === mine ? { ...mine, output: choice } : p))}
                                    />
                                    {t(OUTPUT_LABELS[choice])}
                                  </label>
                                ))}
                              </fieldset>
                            )}
                            <div className="tessaly-rule-actions">
                              <button type="button" className="tessaly-button tessaly-button-primary" data-mapping-action="save" disabled={!mine.suggestion} onClick={() => saveProposal(mine)}>
                                {t("mapping.saveBinding")}
                              </button>
                              <button type="button" className="tessaly-button" onClick={() => setProposal(null)}>
                                {t("common.cancel")}
                              </button>
                            </div>
                          </div>
                        )}
                        {note?.controlId === id && <p className="tessaly-note">{note.text}</p>}
                        <div className="tessaly-rule-actions">
                          {listening ? (
                            <button type="button" className="tessaly-button" onClick={() => learn.cancel()}>
                              <X size={11} aria-hidden="true" />
                              {t("mapping.stopLearning")}
                            </button>
                          ) : (
                            <button type="button" className="tessaly-button" data-mapping-action="learn" disabled={companionMode || learning !== null} onClick={() => startLearn(id)}>
                              <Crosshair size={11} aria-hidden="true" />
                              {t("mapping.learn")}
                            </button>
                          )}
                          <button type="button" className="tessaly-button" data-mapping-action="choose" disabled={companionMode || learning !== null} onClick={() => setChoosing(control)}>
                            <ListPlus size={11} aria-hidden="true" />
                            {t("mapping.chooseInput")}
                          </button>
                        </div>
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))}
          </div>
        </>
      )}
      {choosing && (
        <InputDialog
          controlName={choosing.name}
          onClose={() => setChoosing(null)}
          onChoose={(input) => {
            const controlId = choosing.id;
            setChoosing(null);
            propose(controlId, input);
          }}
        />
      )}
    </div>
  );
}
