// The DMI dashboard of a Train Sim World session: the screen model of the latest snapshots, drawn
// as an ETCS-style cab display, with its sounds, acknowledgements, application messages and the
// Safety System's emergency brake.
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { useLocation } from "react-router";
import { acknowledgeDmiMessage, recordAppMessage, triggerEmergencyBrake } from "../api/commands";
import { useEngineEvent } from "../api/events";
import { companionMode } from "../api/invoke";
import { connectionSoundEvent, playSoundRule } from "../dmi/audio";
import { InterventionTrigger } from "../dmi/interventionTrigger";
import { buildPlanningAreaModel, nextPlanningTargetId, type PlanLimit, type PlanMarker, type PlanProfilePoint, type PlanSignal, type PlanStation, type RouteItem } from "../dmi/planning";
import { finite, timeOfDay, type Units } from "../dmi/presentation";
import { buildDmiMessageList, cabAcknowledgement, soundIntentsToPlay } from "../dmi/protection";
import { buildDmiScreenModel, type DmiScreenModel } from "../dmi/screenModel";
import { buildSpeedDialModel } from "../dmi/speedDial";
import { crashPending, withPrefix } from "../i18n/join";
import { useI18n } from "../i18n/LanguageProvider";
import { appStore } from "../stores/appStore";
import type { DashboardSnapshot, DmiPlanning, DmiSnapshot } from "../../generated/records";
import { field } from "../stores/json";
import { companionErrorText } from "./companionModel";
import { DmiScreen } from "./dmi/DmiScreen";
import type { DashboardInputs } from "./viewProps";

const ignore = () => undefined;
/** Frame-cost measures kept on the page's performance timeline before they are cleared. */
const MEASURES_KEPT = 3000;

/** The older planning lists, kept only where their values and distances are usable. */
function olderLists(planning: DmiPlanning | null) {
  const ok = (v: unknown): v is number => finite(v) && v >= 0;
  const speedLimitsAhead: PlanLimit[] = [];
  for (const r of planning?.speed_restrictions ?? []) {
    const d = r.distance_m.value;
    const kph = r.kph.value;
    if (ok(kph) && ok(d)) speedLimitsAhead.push({ key: `limit-${speedLimitsAhead.length}`, distanceM: d, speedKph: kph });
  }
  const signalsAhead: PlanSignal[] = [];
  for (const r of planning?.signals ?? []) {
    const d = r.distance_m.value;
    const aspect = r.aspect.value;
    if (aspect !== null && ok(d)) signalsAhead.push({ key: `signal-${signalsAhead.length}`, distanceM: d, aspect });
  }
  const markers: PlanMarker[] = [];
  for (const r of planning?.markers ?? []) {
    const d = r.distance_m.value;
    if (ok(d)) markers.push({ key: `marker-${markers.length}`, distanceM: d, label: r.label.value, kind: r.kind.value, platformLengthM: r.platform_length_m.value });
  }
  const stations: PlanStation[] = [];
  for (const r of planning?.stations ?? []) {
    const d = r.distance_m.value;
    const name = r.name.value;
    if (name !== null && ok(d)) stations.push({ key: `station-${stations.length}`, distanceM: d, name, platformLengthM: r.platform_length_m.value });
  }
  const trackProfile: PlanProfilePoint[] = [];
  for (const r of planning?.track_profile ?? []) {
    const d = r.distance_m.value;
    if (ok(d)) trackProfile.push({ distanceM: d, heightM: finite(r.height_m.value) ? r.height_m.value : null, tunnel: r.tunnel === true });
  }
  return { speedLimitsAhead, signalsAhead, markers, stations, trackProfile };
}

/** How far the train has run since the route monitor items were made, at most 2.5 s worth. */
export function routeMonitorOffsetM(dmi: DmiSnapshot | null): number {
  if (!dmi || dmi.freshness !== "fresh" || dmi.connection.status !== "connected") return 0;
  const kph = dmi.speed.kph;
  const at = dmi.generated_at_ms;
  const made = dmi.planning.route_monitor.generated_at_ms;
  if (kph === null || made <= 0 || at <= made) return 0;
  return (Math.abs(kph) / 3.6) * (Math.min(2500, at - made) / 1000);
}

function useAppMessages(dmi: DmiSnapshot | null, dashboard: DashboardSnapshot | null, inputs: DashboardInputs): void {
  // A message keeps the language shown when it was raised.
  const { t } = useI18n();
  const recorded = useRef(new Set<string>());
  const counter = useRef(0);
  const lastLoco = useRef<string | null>(null);
  const slipping = useRef(false);
  const loco = appStore((s) => s.currentLoco);
  const record = (id: string, text: string, type: string, source: string, timestampMs?: number) => {
    if (companionMode) return;
    recordAppMessage(id, text, type, source, timestampMs).catch(ignore);
  };
  const once = (id: string, text: string, type: string, source: string, timestampMs?: number) => {
    const key = `${id}\u0000${text}`;
    if (recorded.current.has(key)) return;
    recorded.current.add(key);
    record(id, text, type, source, timestampMs);
  };
  const snapshotTime = dmi?.generated_at_ms;

  // Worded as the Companion page words it.
  const companionStatus = inputs.companionStatus;
  const companionError = typeof companionStatus?.error === "string" ? (companionErrorText(companionStatus, t) ?? "") : null;
  useEffect(() => {
    if (companionError === null) return;
    once("app:companion", companionError ? `${t("dashboard.companionSharingError")}: ${companionError}` : t("dashboard.companionSharingError"), "error", "backend:companion_display.status.error", snapshotTime);
  });
  const crashCount = inputs.crashReports.length;
  useEffect(() => {
    if (crashCount === 0) return;
    once("app:crash-reports", crashCount === 1 ? t("dashboard.crashReportPending") : crashPending(crashCount, t), "warn", "backend:crash_reports.pending");
  }, [crashCount]);
  useEffect(() => {
    for (const m of inputs.profileMessages) {
      const key = `page\u0000${m.id}`;
      if (recorded.current.has(key)) continue;
      recorded.current.add(key);
      record(m.id, m.text, m.type, m.source ?? "frontend:dashboard", m.timestampMs ?? Date.now());
    }
  }, [inputs.profileMessages]);
  const dashLocoName = dashboard?.loco?.friendly_name;
  const locoName = dashLocoName || loco?.friendly_name || null;
  useEffect(() => {
    if (!locoName || locoName === lastLoco.current) return;
    lastLoco.current = locoName;
    counter.current += 1;
    const source = dashLocoName ? "backend:dashboard_snapshot.loco.friendly_name" : "backend:engine_event.loco_changed.friendly_name";
    record(`app:${counter.current}`, withPrefix("dashboard.locoPrefix", locoName, t), "info", source, Date.now());
  }, [locoName]);
  // The simulator's own value, as read: a flag or an object with one.
  const slipValue = dashboard?.feed.wheel_slip?.value;
  const slipNow = slipValue === true || field(slipValue, "IsSlipping") === true;
  useEffect(() => {
    const started = slipNow && !slipping.current;
    slipping.current = slipNow;
    if (!started || dmi) return;
    counter.current += 1;
    record(`app:${counter.current}`, t("dashboard.wheelSlip"), "warn", "backend:dashboard_snapshot.feed.wheel_slip", Date.now());
  }, [slipNow]);
}

export default function Dashboard(inputs: DashboardInputs) {
  const { t } = useI18n();
  const location = useLocation();
  const dmi = appStore((s) => s.dmiSnapshot);
  const dashboard = appStore((s) => s.dashboardSnapshot);
  const settings = appStore((s) => s.settings);
  const status = appStore((s) => s.status);
  const host = appStore((s) => s.host);
  const port = appStore((s) => s.port);
  const connectionError = appStore((s) => s.connectionError);
  const health = appStore((s) => s.health);
  const currentLoco = appStore((s) => s.currentLoco);
  const readOnly = false;

  const applied = useRef<number | null>(null);
  const measured = useRef(0);
  if (typeof performance !== "undefined" && dmi) performance.mark("dmi:apply-start");

  const units: Units = settings?.ui.speed_units === "imperial" ? "imperial" : "metric";
  const messages = useMemo(() => buildDmiMessageList(readOnly, dmi?.messages, units, t), [dmi?.messages, units, t]);
  const model: DmiScreenModel = useMemo(
    () =>
      buildDmiScreenModel({
        state: {
          t,
          connection: { status, host, port, error: connectionError },
          currentLoco,
          health,
          messages,
          companionStatus: inputs.companionStatus,
          crashReports: inputs.crashReports,
          simTime: timeOfDay(dmi?.runtime.sim_time_iso),
          wallTime: new Date().toTimeString().slice(0, 5),
        },
        readOnly,
        pathname: location.pathname,
        page: "session",
        settings,
        dashboardSnapshot: dashboard,
        dmiSnapshot: dmi,
        selectedPlanningTargetId: inputs.selectedPlanningTargetId,
        selectedPlanningDistanceScaleM: inputs.planningDistanceScaleM,
        selectedSpeedDialRangeKph: inputs.speedDialRangeKph,
      }),
    [t, status, host, port, connectionError, currentLoco, health, messages, inputs.companionStatus, inputs.crashReports, location.pathname, settings, dashboard, dmi, inputs.selectedPlanningTargetId, inputs.planningDistanceScaleM, inputs.speedDialRangeKph],
  );
  const areas = model.dashboard!.areas;
  const distanceUnits = areas.B.distanceUnits as Units;
  const dial = useMemo(
    () =>
      buildSpeedDialModel({
        speedMeter: areas.B.speedMeter,
        unit: units === "imperial" ? "mph" : "km/h",
        displayUnit: units,
        distanceUnit: distanceUnits,
        value: (areas.B.speed as { value: number | null }).value,
        max: 140,
        limitSpeed: areas.B.currentLimitKph as number | null,
        nextLimitSpeed: areas.B.nextLimitKph as number | null,
        nextLimitDist: areas.B.targetDistanceM as number | null,
        supervisionState: areas.B.supervision as string,
        signalAspect: areas.B.signalAspect as string | null,
        signalDist: areas.B.signalDistanceM as number | null,
        isSlipping: areas.B.isSlipping as boolean,
        t,
      }),
    [areas.B, units, distanceUnits, t],
  );
  const planning = dmi?.planning ?? null;
  const plan = useMemo(() => {
    const d = areas.D;
    const freshness = d.planningFreshness as { state: string };
    return buildPlanningAreaModel({
      routeMonitorItems: d.routeMonitorItems as RouteItem[],
      routeMonitorOffsetM: routeMonitorOffsetM(dmi),
      ...olderLists(planning),
      currentLimitKph: d.currentLimitKph as number | null,
      advisoryBrakeMarkerDistanceM: dmi?.speed_meter.advisory_brake_marker_distance_m.value ?? null,
      gradientPercent: d.gradientPercent as number | null,
      selectedDistanceScaleM: d.distanceScaleM,
      distanceScaleOptionsM: d.distanceScaleOptionsM as unknown[],
      displayUnit: units,
      distanceUnit: distanceUnits,
      connected: model.status.connected,
      routeDataState: freshness.state,
      t,
    });
  }, [areas.D, dmi, planning, units, distanceUnits, model.status.connected, t]);

  // The TARGET softkey's request moves the focus on to the next target of the planning area; a
  // request raised before this view was drawn is not this view's.
  const focusSequence = inputs.planningFocus?.sequence ?? 0;
  const handledFocus = useRef(focusSequence);
  const { targets, choice } = areas.D;
  useEffect(() => {
    if (focusSequence === handledFocus.current) return;
    handledFocus.current = focusSequence;
    const next = nextPlanningTargetId(targets, choice.selectedTargetId);
    if (next !== null) inputs.setSelectedPlanningTargetId(next);
  }, [focusSequence]);

  // Frame cost: from the snapshot reaching the view to the drawing being committed.
  useLayoutEffect(() => {
    if (!dmi || typeof performance === "undefined") return;
    const at = model.generatedAtMs;
    if (at === applied.current) return;
    applied.current = at;
    try {
      performance.measure("dmi:snapshot-applied", "dmi:apply-start");
    } catch {
      // No start mark: nothing to measure.
    }
    // The timeline keeps what it is given: the marks go at once, the measures every few minutes.
    performance.clearMarks("dmi:apply-start");
    measured.current += 1;
    if (measured.current >= MEASURES_KEPT) {
      performance.clearMeasures("dmi:snapshot-applied");
      measured.current = 0;
    }
  });

  // Sounds of the snapshot.
  const seen = useRef(new Set<string>());
  const intents = dmi?.sound_intents;
  const mode = areas.E.mode;
  useEffect(() => {
    const audio = settings?.audio;
    for (const { kind, event } of soundIntentsToPlay(intents, mode, seen.current))
      playSoundRule(event, audio).catch(() => {
        console.warn(`DMI sound intent ${kind} failed`);
      });
  }, [intents]);

  // The game link's own sounds.
  const lastStatus = useRef(status);
  useEffect(() => {
    const event = connectionSoundEvent(lastStatus.current, status);
    lastStatus.current = status;
    if (!event) return;
    const audio = settings?.audio;
    playSoundRule(event, audio).catch(() => {
      console.warn(`DMI sound intent ${event} failed`);
    });
  }, [status]);

  // The Safety System's emergency brake.
  const trigger = useRef<InterventionTrigger | null>(null);
  useEffect(() => {
    trigger.current = new InterventionTrigger(() => void triggerEmergencyBrake().catch(ignore));
    return () => trigger.current?.dispose();
  }, []);
  useEffect(() => {
    trigger.current?.update({ enabled: inputs.etcsIntervention && !readOnly, supervision: String(areas.B.supervision), protectionMode: areas.E.mode, areaE: areas.E.display });
  }, [inputs.etcsIntervention, areas.B.supervision, areas.E.mode, areas.E.display]);

  // Acknowledgement from the screen and from the cab.
  const acknowledge = (id: string) => void acknowledgeDmiMessage(id).catch(ignore);
  useEngineEvent("key_action_sent", (event) => {
    const id = cabAcknowledgement(event, messages, readOnly);
    if (id) acknowledge(id);
  });

  useAppMessages(dmi, dashboard, inputs);

  return (
    <div className="view-slot dmi-dashboard" data-view="Dashboard" data-dmi-sequence={String(dmi?.sequence ?? "")}>
      <DmiScreen model={model} plan={plan} dial={dial} onAck={acknowledge} />
    </div>
  );
}
