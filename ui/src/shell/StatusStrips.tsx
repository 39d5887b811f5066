import { Minus, Square, TriangleAlert, X } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { createPortal } from "react-dom";
import { useShallow } from "zustand/react/shallow";
import { openExportFolder, saveEndpointInvestigationReport, scanEndpointInvestigationCandidates } from "../api/commands";
import { errorText } from "../api/invoke";
import { shellInvoke, windowOperation } from "../api/shellBridge";
import { en } from "../i18n/en";
import { companionSharingActive, withSuffix } from "../i18n/join";
import { useI18n } from "../i18n/LanguageProvider";
import type { TranslateFn } from "../i18n/translator";
import { distanceUnits, weatherSummary } from "../dmi/presentation";
import { appStore, connectionErrorStateOf, type UnresolvedNeed } from "../stores/appStore";
import { gameSessionStore, isActiveTswSession } from "../stores/gameSessionStore";
import { shellStore } from "../stores/shellStore";
import { alertPill, feedPill, type AlertPill } from "./alerts";
import { startWindowDrag } from "./ShellFrame";

const keepPress = (e: PointerEvent) => e.stopPropagation();

const WINDOW_CONTROLS = [
  { op: "minimize", label: "window.minimizeWindow", title: "window.minimize", Icon: Minus, size: 9, close: false },
  { op: "toggle_maximize", label: "window.maximizeRestoreWindow", title: "window.maximizeRestore", Icon: Square, size: 8, close: false },
  { op: "close", label: "window.closeWindow", title: "window.close", Icon: X, size: 9, close: true },
] as const;

function Pill({ pill, compact, onClick, buttonRef }: { pill: AlertPill; compact?: boolean; onClick?(): void; buttonRef?: React.Ref<HTMLButtonElement> }) {
  const content = (
    <>
      <TriangleAlert size={9} strokeWidth={2.4} aria-hidden="true" />
      <span data-overflow="truncate">{pill.label}</span>
    </>
  );
  const common = {
    className: "etcs-status-pill dmi-speed-cell-bevel-raised",
    title: pill.title,
    "data-status-tone": pill.tone,
    "data-status-compact": compact ? "true" : undefined,
  };
  return onClick ? (
    <button type="button" {...common} ref={buttonRef} onClick={onClick} onPointerDown={keepPress}>
      {content}
    </button>
  ) : (
    <span {...common}>{content}</span>
  );
}

export interface TopStripProps {
  activeTswSession: boolean;
  onActiveTswSessionPage: boolean;
}

export function TopStrip({ activeTswSession, onActiveTswSessionPage }: TopStripProps) {
  const { t } = useI18n();
  const status = appStore((s) => s.status);
  const connection = appStore(useShallow(connectionErrorStateOf));
  const loco = appStore((s) => s.currentLoco);
  const summary = appStore((s) => s.dashboardShellSummary);
  const crashReports = shellStore((s) => s.crashReports);
  const appAlert = shellStore((s) => s.appAlert);
  const [panelOpen, setPanelOpen] = useState(false);
  const gapsRef = useRef<HTMLButtonElement>(null);

  const friendly = loco?.friendly_name ?? null;
  const identity = !activeTswSession
    ? "Kestrelink"
    : friendly
      ? `Kestrelink - ${friendly}`
      : t(status === "connected" ? "dashboard.detectingLocomotive" : "dashboard.noLocomotive");
  const pill = alertPill({ ...connection, onActiveTswSessionPage, crashReports, appAlert }, t);
  const feed = feedPill({ freshness: activeTswSession ? summary.freshness : null, freshnessReasons: summary.freshnessReasons }, t);
  // The needs are those of the Train Sim World feed, which runs only with its session.
  const needs = activeTswSession ? summary.unresolvedNeeds : [];
  const gapsShown = needs.length > 0;
  useEffect(() => {
    if (!gapsShown) setPanelOpen(false);
  }, [gapsShown]);

  return (
    <div className="etcs-status-strip etcs-status-strip-top" onPointerDown={(e) => startWindowDrag(e, true)}>
      <span className="etcs-status-identity" data-testid="status-identity">
        <span data-overflow="truncate">{identity}</span>
      </span>
      {pill && <Pill pill={pill} />}
      {feed && <Pill pill={feed} />}
      {gapsShown && (
        <Pill
          pill={{ label: `${t("gaps.label")} ${needs.length}`, tone: "warning", title: withSuffix("gaps.titleSuffix", needs.length, t) }}
          compact
          buttonRef={gapsRef}
          onClick={() => setPanelOpen((open) => !open)}
        />
      )}
      {panelOpen && gapsShown && <UnmappedNeedsPanel needs={needs} anchor={gapsRef.current} onClose={() => setPanelOpen(false)} />}
      <div className="etcs-status-window-controls" role="group" aria-label={t("window.controls")} onPointerDown={keepPress}>
        {WINDOW_CONTROLS.map(({ op, label, title, Icon, size, close }) => (
          <button
            key={op}
            type="button"
            className={`etcs-window-control${close ? " etcs-window-control-close" : ""} dmi-speed-cell-bevel-raised`}
            aria-label={t(label)}
            title={t(title)}
            onClick={() => windowOperation(op)}
          >
            <Icon size={size} strokeWidth={2.4} aria-hidden="true" />
          </button>
        ))}
      </div>
    </div>
  );
}

interface ScanResult {
  file_path: string;
  discovered_candidate_count: number;
  new_candidate_count: number;
  updated_candidate_count: number;
  truncated: boolean;
}

function lastComponent(path: string): string {
  const name = path.split(/[\\/]/).pop();
  return name || "endpoint-investigation.json";
}

/** A need by its id in the window's language; the engine's text for a need sent without a known id. */
function needText(need: UnresolvedNeed, t: TranslateFn): string {
  if (!need.id) return need.label;
  const key = `telemetryNeed.${need.id.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase())}`;
  return Object.hasOwn(en, key) ? t(key) : need.label;
}

function UnmappedNeedsPanel({ needs, anchor, onClose }: { needs: UnresolvedNeed[]; anchor: HTMLElement | null; onClose(): void }) {
  const { t } = useI18n();
  const ref = useRef<HTMLDivElement>(null);
  const [scanning, setScanning] = useState(false);
  const [scan, setScan] = useState<ScanResult | null>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveNote, setSaveNote] = useState<{ text: string; title?: string } | null>(null);

  useEffect(() => {
    const onPress = (e: Event) => {
      const target = e.target as Node;
      if (ref.current?.contains(target) || anchor?.contains(target)) return;
      onClose();
    };
    // Escape closes the panel and gives the focus back to its button when it was inside.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      const inside = ref.current?.contains(document.activeElement) ?? false;
      onClose();
      if (inside) anchor?.focus();
    };
    document.addEventListener("pointerdown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [anchor, onClose]);

  const box = anchor?.getBoundingClientRect();
  const style = box ? { top: box.bottom + 2, right: window.innerWidth - box.right } : { top: 17, right: 8 };

  const runScan = async () => {
    setScanning(true);
    setScanError(null);
    try {
      setScan((await scanEndpointInvestigationCandidates(needs.map((need) => need.label))) as ScanResult);
    } catch (error) {
      setScanError(errorText(error));
    } finally {
      setScanning(false);
    }
  };

  const saveCopy = async () => {
    if (!scan) return;
    setSaving(true);
    try {
      const chosen = await shellInvoke("plugin:dialog|save", {
        title: t("gaps.saveDialogTitle"),
        defaultPath: lastComponent(scan.file_path),
        filters: [{ name: "JSON", extensions: ["json"] }],
      });
      if (typeof chosen === "string" && chosen) {
        await saveEndpointInvestigationReport(scan.file_path, chosen);
        setSaveNote({ text: t("gaps.reportSaved"), title: chosen });
      }
    } catch (error) {
      setSaveNote({ text: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const openFolder = () => {
    if (scan) openExportFolder(scan.file_path).catch((error) => setSaveNote({ text: errorText(error) }));
  };

  // Drawn on the page itself: inside the scaled surface a fixed position would scale with it.
  return createPortal(
    <div ref={ref} role="dialog" aria-label={t("gaps.panelLabel")} className="etcs-unmapped-needs-panel" style={{ position: "fixed", ...style }} onPointerDown={keepPress}>
      <div className="etcs-unmapped-needs-header">
        <strong>{`${t("gaps.heading")} (${needs.length})`}</strong>
        <button type="button" aria-label={t("window.close")} onClick={onClose}>
          <X size={10} aria-hidden="true" />
        </button>
      </div>
      <p>{t("gaps.body")}</p>
      <div className="etcs-unmapped-needs-actions">
        <button type="button" title={t("gaps.logCandidatesTitle")} disabled={scanning} onClick={runScan}>
          {t(scanning ? "gaps.logging" : "gaps.logCandidates")}
        </button>
        {scan && (
          <>
            <button type="button" title={t("gaps.saveCopyTitle")} disabled={saving} onClick={saveCopy}>
              {t(saving ? "gaps.saving" : "gaps.saveCopy")}
            </button>
            <button type="button" title={t("gaps.folderTitle")} onClick={openFolder}>
              {t("gaps.folder")}
            </button>
          </>
        )}
      </div>
      {scan && (
        <p title={scan.file_path}>
          {`${scan.discovered_candidate_count} ${t("gaps.found")} / ${scan.new_candidate_count} ${t("gaps.new")} / ${scan.updated_candidate_count} ${t("gaps.refreshed")}`}
          {scan.truncated ? ` / ${t("gaps.truncated")}` : ""}
        </p>
      )}
      {scanError && <p className="etcs-unmapped-needs-error">{scanError}</p>}
      {saveNote && <p title={saveNote.title}>{saveNote.text}</p>}
      <ul>
        {needs.map((need) => (
          <li key={need.label}>{needText(need, t)}</li>
        ))}
      </ul>
    </div>,
    document.body,
  );
}

export function BottomStrip() {
  const { t } = useI18n();
  const companion = shellStore((s) => s.companionStatus);
  const active = companion?.state === "active";
  const clients = companion?.clients.length ?? 0;
  const url = companion?.url ?? null;
  const tswRunning = gameSessionStore((s) => isActiveTswSession(s.active));
  const summary = appStore((s) => s.dashboardShellSummary);
  const units = appStore((s) => distanceUnits(s.settings));
  const weather = weatherSummary(summary.weather, summary.liveWeatherEnabled, units, t);
  const collapse = (text: string) => text.replace(/\s+/g, " ").trim();
  const weatherLabel = collapse(weather.label);
  const weatherValue = collapse(weather.value);
  const weatherTitle = `${weatherLabel}: ${weatherValue}.`;
  return (
    <div className="etcs-status-strip etcs-status-strip-bottom">
      {tswRunning && (
        <span className="etcs-status-text" data-status-tone={weather.tone} data-weather title={weatherTitle} aria-label={weatherTitle}>
          <span data-overflow="truncate">{collapse(`${weatherLabel} ${weatherValue}`)}</span>
        </span>
      )}
      {active && (
        <span className="etcs-status-text etcs-status-companion" title={companionSharingActive(clients, url, t)}>
          <span data-overflow="truncate">{clients > 0 ? `CMP ${clients}` : t("shell.companionOn")}</span>
        </span>
      )}
    </div>
  );
}
