// The session devices panel: connected controllers, their live inputs, the session's own axis
// calibrations, its input rules and what uses each device.
import { Download } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { getDeviceMonitorSnapshot, getInputRuleMonitorState, setDeviceMonitorStreaming, updateGameSession } from "../api/commands";
import { useEngineEvent } from "../api/events";
import { companionMode, errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { deviceStore, type DeviceRecord } from "../stores/deviceStore";
import { gameSessionStore, gameSessionSummaryOf } from "../stores/gameSessionStore";
import type { GameSession } from "../../generated/records";
import { CalibrateTab } from "./devices/CalibrateTab";
import { editQueue } from "./devices/edits";
import { ImportDialog } from "./devices/ImportDialog";
import { calibrationEntries, countsText, latestActivity, liveOf, shownDeviceId, tickOf, type Activity, type MonitorTick } from "./devices/model";
import { MonitorTab } from "./devices/MonitorTab";
import { RulesTab, UsedByTab, type MonitorRow } from "./devices/RulesTab";
import { monitorRows } from "./devices/rules";
import { RuleWizard } from "./devices/RuleWizard";
import type { SessionViewProps } from "./viewProps";

export const RULE_MONITOR_POLL_MS = 1000;
export const ACTIVITY_MARK_MS = 1500;

const ignore = () => undefined;
type Tab = "monitor" | "calibrate" | "rules" | "usedBy";
const TABS: Array<[Tab, string]> = [
  ["monitor", "workspace.tabMonitor"],
  ["calibrate", "workspace.tabCalibrate"],
  ["rules", "workspace.tabRules"],
  ["usedBy", "workspace.tabUsedBy"],
];

/** Device monitoring is on exactly while the panel is shown; the first tick comes from a snapshot. */
function useLiveTicks(): { tick: MonitorTick | null; serial: number; ticked: boolean; activity: Activity | null } {
  const { t } = useI18n();
  const tick = deviceStore((s) => s.monitorTick);
  const [ticked, setTicked] = useState(false);
  const [activity, setActivity] = useState<{ value: Activity; until: number } | null>(null);
  const counter = useRef(0);
  const previous = useRef<MonitorTick | null>(null);
  // Numbers each tick, so that the wizard's preview steps once per tick.
  const serial = useMemo(() => ++counter.current, [tick]);

  useEffect(() => {
    setDeviceMonitorStreaming(true).catch(ignore);
    getDeviceMonitorSnapshot()
      .then((snapshot) => {
        const checked = tickOf(snapshot);
        if (!checked) return;
        deviceStore.getState().setMonitorTick(checked);
        setTicked(true);
      })
      .catch(ignore);
    return () => {
      setDeviceMonitorStreaming(false).catch(ignore);
    };
  }, []);
  useEngineEvent("device_monitor_tick", (event) => {
    deviceStore.getState().setMonitorTick(tickOf(event));
    setTicked(true);
  });

  useEffect(() => {
    const found = latestActivity(previous.current, tick, t);
    previous.current = tick;
    if (found) setActivity({ value: found, until: Date.now() + ACTIVITY_MARK_MS });
  }, [tick]);
  useEffect(() => {
    if (!activity) return undefined;
    const timer = setTimeout(() => setActivity(null), Math.max(0, activity.until - Date.now()));
    return () => clearTimeout(timer);
  }, [activity]);

  return { tick, serial, ticked, activity: activity?.value ?? null };
}

function useRuleMonitor(): MonitorRow[] {
  const [rows, setRows] = useState<MonitorRow[]>([]);
  useEffect(() => {
    let stopped = false;
    const read = () =>
      getInputRuleMonitorState().then(
        (value) => !stopped && setRows(monitorRows(value)),
        () => !stopped && setRows([]),
      );
    void read();
    const timer = setInterval(read, RULE_MONITOR_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);
  return rows;
}

function DevicesHeading({ ticked }: { ticked: boolean }) {
  const { t } = useI18n();
  return (
    <div className="tessaly-panel-heading">
      <h3>{t("nav.devices")}</h3>
      <span className="tessaly-badge" data-tone={ticked ? "success" : "muted"}>
        {t(ticked ? "devices.live" : "devices.waiting")}
      </span>
    </div>
  );
}

function DevicesPanel({ session }: { session: GameSession }) {
  const { t } = useI18n();
  const devices = deviceStore((s) => s.devices);
  const { tick, serial, ticked, activity } = useLiveTicks();
  const monitor = useRuleMonitor();
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>("monitor");
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"import" | "wizard" | null>(null);

  const selected: DeviceRecord | undefined = devices.find((d) => d.id === selectedId) ?? devices[0];
  const entries = calibrationEntries(session);
  const sessionId = session.id;

  // Each edit is sent after the one before it and built from the session that save stored.
  const edit = useMemo(
    () =>
      editQueue(
        () => gameSessionStore.getState().sessions.find((s) => s.id === sessionId),
        async (patch) => {
          setError(null);
          try {
            const saved = gameSessionSummaryOf(await updateGameSession(sessionId, patch));
            if (saved) {
              const store = gameSessionStore.getState();
              store.setSessions(store.sessions.map((s) => (s.id === saved.id ? saved : s)));
            }
            return true;
          } catch (e) {
            setError(errorText(e));
            return false;
          }
        },
      ),
    [sessionId],
  );

  const live = liveOf(tick, selected?.id ?? "");
  return (
    <div className="tessaly-devices" data-view="SessionDevicesPanel">
      <div className="tessaly-devices-layout">
        <aside className="tessaly-device-list">
          <DevicesHeading ticked={ticked} />
          {devices.length === 0 ? (
            <p className="tessaly-empty-note">{t("devices.noDevices")}</p>
          ) : (
            <ul>
              {devices.map((d) => (
                <li key={d.id}>
                  <button
                    type="button"
                    className="tessaly-pick-row tessaly-device-item"
                    aria-pressed={selected?.id === d.id}
                    data-selected={selected?.id === d.id ? "true" : "false"}
                    data-activity={activity?.device === d.id ? "true" : "false"}
                    onClick={() => setSelectedId(d.id)}
                  >
                    <strong>{d.display_name}</strong>
                    <span>{countsText(d)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {activity && <p className="tessaly-activity">{activity.text}</p>}
          <footer className="tessaly-device-list-foot">
            <span>{t("devices.gameLocalSettings")}</span>
            <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setDialog("import")}>
              <Download size={11} aria-hidden="true" />
              {t("common.import")}
            </button>
          </footer>
        </aside>

        <div className="tessaly-device-compact">
          <DevicesHeading ticked={ticked} />
          <label className="tessaly-field tessaly-field-inline">
            <span>{t("devices.selectedDevice")}</span>
            <select value={selected?.id ?? ""} onChange={(e) => setSelectedId(e.target.value)}>
              {devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {`${d.display_name} (${countsText(d, t("devices.countsNone"))})${activity?.device === d.id ? ` - ${t("devices.activeSuffix")}` : ""}`}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setDialog("import")}>
            {t("common.import")}
          </button>
        </div>

        {selected && (
          <section className="tessaly-device-page" aria-label={selected.display_name}>
            <header className="tessaly-device-page-head">
              <h3>{selected.display_name}</h3>
              <span className="tessaly-muted">{shownDeviceId(selected.id)}</span>
            </header>
            {error && (
              <p className="tessaly-error-line" role="alert">
                {error}
              </p>
            )}
            <div className="tessaly-tabs" role="tablist">
              {TABS.map(([id, key]) => (
                <button key={id} type="button" role="tab" aria-selected={tab === id} data-active={tab === id ? "true" : "false"} onClick={() => setTab(id)}>
                  {t(key)}
                </button>
              ))}
            </div>
            <div className="tessaly-tab-body" role="tabpanel">
              {tab === "monitor" && <MonitorTab device={selected} live={live} ticked={ticked} entries={entries} />}
              {tab === "calibrate" && <CalibrateTab device={selected} live={live} entries={entries} edit={edit} />}
              {tab === "rules" && <RulesTab session={session} device={selected.id} monitor={monitor} edit={edit} onNewRule={() => setDialog("wizard")} />}
              {tab === "usedBy" && <UsedByTab session={session} device={selected.id} />}
            </div>
          </section>
        )}
      </div>

      {dialog === "import" && <ImportDialog session={session} devices={devices} edit={edit} onClose={() => setDialog(null)} />}
      {dialog === "wizard" && (
        <RuleWizard liveFor={(device) => liveOf(tick, device)} tickSerial={serial} edit={edit} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

export function SessionDevicesPanel({ sessionId }: SessionViewProps) {
  const { t } = useI18n();
  const session = gameSessionStore((s) => s.sessions.find((x) => x.id === sessionId));
  if (!sessionId) return <p className="tessaly-empty-note">{t("devices.noSessionId")}</p>;
  if (!session) return <p className="tessaly-empty-note">{t("devices.loadingSession")}</p>;
  return <DevicesPanel session={session} />;
}
