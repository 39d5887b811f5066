import { describe, expect, it } from "vitest";
import {
  buildDmiMessageList,
  buildTrainProtectionPanel,
  localClock,
  cabAcknowledgement,
  connectionIcon,
  levelIcon,
  localiseLimitText,
  readBool,
  readPzbProgramMode,
  resolveProtectionMode,
  soundIntentsToPlay,
  READ_ONLY_ACK_REASON,
} from "./protection";
import type { DmiMessage, DmiRuntime, PzbState, SoundIntent } from "../../generated/records";
import type { Sparse } from "../stores/arrival";
import { dmiWith } from "../test/dmi";
import { EMPTY_DMI_SNAPSHOT } from "./snapshot";
import engineCases from "../../../engine/dmi/tests/golden/pzb_program_modes.json";
import { dashboardWith, EMPTY_DASHBOARD_SNAPSHOT, feedValue } from "../test/dashboard";
import { LANGUAGES, type LanguageCode } from "../i18n/languages";
import { loadLanguage } from "../i18n/translations";
import { lookup } from "../i18n/translator";
import type { Units } from "./presentation";

const pzb = (over: Partial<PzbState> = {}): PzbState => ({
  system_on: true,
  mode: "m",
  hz500: false,
  hz1000: false,
  hz2000: false,
  acknowledged: false,
  restricted: false,
  influence_range: false,
  release_range: false,
  override_valid: false,
  emergency: false,
  overspeed: false,
  forced_brake: false,
  speed_limit_kph: null,
  ...over,
});
const withRuntime = (runtime: Sparse<DmiRuntime>) => dmiWith({ runtime });
const lamp = (panel: ReturnType<typeof buildTrainProtectionPanel>, id: string) => panel.lamps.find((l) => l.id === id)!;

describe("protection mode", () => {
  it("follows an explicit preference, else the runtime records, else the feed", () => {
    expect(resolveProtectionMode(null, null, "pzb")).toBe("pzb");
    expect(resolveProtectionMode(withRuntime({ pzb: pzb() }), null, "etcs")).toBe("etcs");
    expect(resolveProtectionMode(withRuntime({ pzb: pzb() }), null, "auto")).toBe("pzb");
    expect(resolveProtectionMode(withRuntime({ pzb: pzb({ system_on: false }), lzb: { system_on: false, isolated: true } }), null, "auto")).toBe("etcs");
    expect(resolveProtectionMode(withRuntime({ sifa_status: "first_warning", pzb: pzb({ system_on: false }) }), null, "custom")).toBe("pzb");
    const feed = (groups: Record<string, unknown>) => dashboardWith({ feed: Object.fromEntries(Object.entries(groups).map(([k, v]) => [k, feedValue(v)])) });
    expect(resolveProtectionMode(withRuntime({}), feed({ pzb_enabled: 1 }), "auto")).toBe("pzb");
    expect(resolveProtectionMode(withRuntime({}), feed({ lzb_enabled: "true", lzb_isolated: true }), "auto")).toBe("etcs");
    expect(resolveProtectionMode(withRuntime({}), feed({ pzb_program_mode: "M" }), "auto")).toBe("pzb");
    expect(resolveProtectionMode(withRuntime({}), feed({ pzb_program_mode: "M", pzb_active: false }), "auto")).toBe("etcs");
    expect(resolveProtectionMode(null, null, "auto")).toBe("etcs");
  });

  it("reads flags as booleans, 1 and 0, texts and Value members", () => {
    expect([true, 1, "true", { Value: 1 }, false, 0, "false", 2, "yes", null].map(readBool)).toEqual([true, true, true, true, false, false, false, null, null, null]);
  });
});

describe("PZB program mode", () => {
  const group = (value: unknown, endpoint = "CurrentDrivableActor/PZB.Property.Mode") => ({ ...feedValue(value, endpoint), freshness: { state: "fresh" as const, observed_at_ms: 1, age_ms: 40 } });
  it.each([
    [group(2, "CurrentDrivableActor/PZB_Service_V3.Function.PZB_GetProgramMode"), "70", "M"],
    [group(0, "CurrentDrivableActor/PZB_Service_V3.Function.PZB_GetProgramMode"), null, null],
    [group(0), "55", "U"],
    [group({ ReturnValue: "obere" }), "85", "O"],
    [group("Obere Zugart"), "OBE~", null],
    [group("M"), "70", "M"],
    [group({ Mode: "70" }), "70", null],
    [group("Test"), "TEST", null],
  ])("reads %j", (g, label, letter) => {
    const mode = readPzbProgramMode(g);
    expect(mode?.label ?? null).toBe(label);
    expect(mode?.letter ?? null).toBe(letter);
  });

  // The engine reads the same cases for the DMI and the braking profile.
  it.each(engineCases.map((c) => [c.value, c.endpoint, c.mode] as const))("reads %j from %s as the engine does: %s", (value, endpoint, letter) => {
    expect(readPzbProgramMode(group(value, endpoint))?.letter ?? null).toBe(letter);
  });

  it("describes the value in the title", () => {
    expect(readPzbProgramMode(group(1))?.title).toBe("PZB Zugart M / 70. CurrentDrivableActor/PZB.Property.Mode, fresh, 40 ms old");
  });
});

describe("train protection panel", () => {
  it("blinks the mode lamp for an acknowledged 1000 Hz influence outside the release range", () => {
    const panel = buildTrainProtectionPanel(withRuntime({ pzb: pzb({ hz1000: true, acknowledged: true }) }), null, true, "none", false);
    expect(lamp(panel, "pzb_mode")).toMatchObject({ label: "70", tone: "blinking" });
    expect(lamp(panel, "pzb_freq")).toMatchObject({ label: "1000", value: "Hz", tone: "warning" });
    expect(panel.messages.map((m) => m.id)).toEqual([]);
  });

  it("turns the mode lamp active and lists the release once the release range is reached", () => {
    const panel = buildTrainProtectionPanel(withRuntime({ pzb: pzb({ hz1000: true, acknowledged: true, release_range: true, restricted: true }) }), null, true, "none", false);
    expect(lamp(panel, "pzb_mode").tone).toBe("active");
    expect(lamp(panel, "pzb_freq")).toMatchObject({ label: "--", value: null, tone: "inactive" });
    expect(panel.messages).toEqual([{ id: "pzb-release", text: "BEFREIUNG MÖGL.", tone: "warning", title: "PZB 1000 Hz release is available - press Frei to release the restriction." }]);
  });

  it("keeps the first three messages in their order", () => {
    const panel = buildTrainProtectionPanel(
      withRuntime({ sifa_status: "second_warning", pzb: pzb({ emergency: true, override_valid: true }) }),
      null,
      false,
      "intervention",
      true,
    );
    expect(panel.messages.map((m) => m.id)).toEqual(["connection", "sifa-warning", "intervention"]);
    expect(panel.messages[1].title).toBe("SIFA second warning - press the SIFA button now.");
    expect(lamp(panel, "pzb_s").tone).toBe("warning-red");
  });

  it("lists other detected systems when there is no SIFA", () => {
    const system = (value: string) => ({ ...EMPTY_DMI_SNAPSHOT.facts.etcs_level, value });
    const dmi = dmiWith({ facts: { protection_systems: [system("AWS/TPWS"), system("ETCS L2")] } });
    const panel = buildTrainProtectionPanel(dmi, null, true, "none", false);
    expect(panel.available).toBe(true);
    expect(panel.messages).toEqual([{ id: "other-systems", text: "AWS TPWS ETCS", tone: "muted", title: "Other detected protection systems: AWS, TPWS, ETCS." }]);
    expect(lamp(panel, "pzb").title).toBe("PZB not detected.");
  });

  it("reads the influence from the feed when the runtime has no records", () => {
    const door = (is_open: boolean) => ({ ...EMPTY_DASHBOARD_SNAPSHOT.feed.typed.identity.service_name, value: { vehicle_index: 0, side: "left" as const, position: is_open ? 1 : 0, is_open } });
    const dash = dashboardWith({
      feed: {
        pzb_enabled: feedValue(true),
        pzb_program_mode: feedValue("O"),
        pzb_influence: feedValue({ "500Hz_Active_1": true, "speedLimit_x": 45 }),
        pzb_overspeed: feedValue({ IsOverspeed: 0, IsForcedBrake: 1 }),
        typed: { controls: { passenger_doors: [door(false), door(true)] } },
      },
    });
    const panel = buildTrainProtectionPanel(withRuntime({}), dash, true, "none", false);
    expect(lamp(panel, "pzb_freq")).toMatchObject({ label: "500", value: "Hz", tone: "warning-red" });
    expect(lamp(panel, "pzb_mode").label).toBe("85");
    expect(panel.anyDoorOpen).toBe(true);
    expect(panel.messages.map((m) => m.id)).toEqual(["pzb-emergency"]);
  });
});

describe("message list", () => {
  const message = (id: string, ts: number, over: Partial<DmiMessage> = {}): DmiMessage => ({
    id,
    severity: "info",
    text: id,
    timestamp_ms: ts,
    source: "derived",
    source_detail: "backend:dmi_runtime",
    confidence: "confirmed",
    ack_required: false,
    ...over,
  });

  it("sorts newest first, then acknowledgement, then severity, then id", () => {
    const list = buildDmiMessageList(
      false,
      [message("old", 1000), message("info", 5000), message("ack", 5000, { ack_required: true }), message("err", 5000, { severity: "error" })],
      "metric",
    );
    expect(list.map((m) => m.backendMessageId)).toEqual(["ack", "err", "info", "old"]);
    expect(list[0]).toMatchObject({ id: "dmi:ack:2", ackAction: { id: "dmi.message.ack.ack", label: "ACK", disabled: false } });
    expect(localClock(null)).toBe("--:--");
  });

  it("disables acknowledgement in read-only rendering", () => {
    const [entry] = buildDmiMessageList(true, [message("a", 1, { ack_required: true })], "metric");
    expect(entry).toMatchObject({ ackDisabled: true, ackUnavailableReason: READ_ONLY_ACK_REASON, ackAction: { disabled: true, readOnlyDisabled: true } });
  });

  it("rewrites limit changes in the user's units", () => {
    expect(localiseLimitText("Limit: 120 -> 80 km/h", "imperial")).toBe("Limit: 75 -> 50 mph");
    expect(localiseLimitText("Limit: 120.4 -> 79.5 km/h ahead", "metric")).toBe("Limit: 120 -> 80 km/h ahead");
  });

  // The engine's runtime messages as it raises them: an acknowledged one carries its time after the id.
  const RUNTIME: [string, string][] = [
    ["dmi-supervision-overspeed-1700000000000", "Permitted speed exceeded"],
    ["dmi-supervision-tsm", "Approaching target curve"],
    ["dmi-supervision-rsm", "Release speed monitoring"],
    ["dmi-supervision-warning-1700000000000", "Warning threshold exceeded"],
    ["dmi-supervision-intervention-1700000000000", "Intervention threshold exceeded"],
    ["dmi-supervision-degraded", "DMI supervision degraded"],
    ["dmi-supervision-normalized", "Speed normalized"],
    ["dmi-signal-changed", "Signal - Double Yellow"],
    ["dmi-speed-limit-changed", "Limit: 120 -> 80 km/h"],
    ["dmi-wheel-slip", "Wheel slip"],
    ["dmi-doors-open", "Door open"],
    ["dmi-doors-closed", "Doors closed"],
  ];
  const shownIn = async (language: LanguageCode, id: string, text: string, units: Units = "metric") => {
    await loadLanguage(language);
    return buildDmiMessageList(false, [message(id, 1, { text })], units, (key) => lookup(key, language))[0].text;
  };

  it.each(RUNTIME)("%s reads as the engine wrote it in English and in its own words in every other language", async (id, text) => {
    expect(await shownIn("en", id, text)).toBe(text);
    for (const { code } of LANGUAGES.filter((l) => l.code !== "en")) expect([code, await shownIn(code, id, text)]).not.toEqual([code, text]);
  });

  it.each([
    ["dmi-supervision-degraded", "DMI supervision degraded", "metric", "de", "DMI-Überwachung eingeschränkt"],
    ["dmi-supervision-overspeed-1700000000000", "Permitted speed exceeded", "metric", "fr", "Vitesse autorisée dépassée"],
    ["dmi-wheel-slip", "Wheel slip", "metric", "es", "Patinaje"],
    ["dmi-signal-changed", "Signal - Double Yellow", "metric", "de", "Signalbegriff - Double Yellow"],
    ["dmi-speed-limit-changed", "Limit: 120 -> 80 km/h", "imperial", "de", "Höchstgeschwindigkeit: 75 -> 50 mph"],
    ["dmi-speed-limit-changed", "Limit: 120 -> 80 km/h", "metric", "it", "Limite di velocità: 120 -> 80 km/h"],
    ["dmi-speed-limit-changed", "Limit: 120 -> 80 km/h", "imperial", "en", "Limit: 75 -> 50 mph"],
    // A value that does not read in the engine's form: the engine's text.
    ["dmi-signal-changed", "Signal changed", "metric", "de", "Signal changed"],
    ["dmi-signal-changed", "Signal - ", "metric", "de", "Signal - "],
    ["dmi-speed-limit-changed", "Limit: 120 -> 80 km/h ahead", "imperial", "de", "Limit: 75 -> 50 mph ahead"],
    // Ids the page does not know, and the page's own messages: the engine's text.
    ["dmi-pantograph-down", "Pantograph down", "metric", "de", "Pantograph down"],
    ["dmi-supervision-degraded-again", "DMI supervision degraded", "metric", "de", "DMI supervision degraded"],
    ["dmi-supervision-degraded-", "DMI supervision degraded", "metric", "de", "DMI supervision degraded"],
    ["app:3", "Lok - BR 146", "metric", "de", "Lok - BR 146"],
  ] as const)("%s %j in %s units shows in %s as %j", async (id, text, units, language, shown) => {
    expect(await shownIn(language, id, text, units)).toBe(shown);
  });

  it("acknowledges the newest waiting message on a cab acknowledgement", () => {
    const list = buildDmiMessageList(false, [message("a", 1, { ack_required: true }), message("b", 2, { ack_required: true })], "metric");
    expect(cabAcknowledgement({ type: "key_action_sent", action: "pzb_acknowledge", value: 1 }, list, false)).toBe("b");
    expect(cabAcknowledgement({ type: "key_action_sent", action: "safety_ack", value: 0.4 }, list, false)).toBeNull();
    expect(cabAcknowledgement({ type: "key_action_sent", action: "horn", value: 1 }, list, false)).toBeNull();
    expect(cabAcknowledgement({ type: "key_action_sent", action: "safety_ack", value: 1 }, list, true)).toBeNull();
  });
});

describe("symbols", () => {
  it("chooses level and connection symbols", () => {
    expect(["0", "1", "2", "3", "NTC"].map((l) => levelIcon(l).file)).toEqual(["LE01.png", "LE03.png", "LE04.png", "LE05.png", "LE02.png"]);
    expect(connectionIcon("connected").file).toBe("ST03.png");
    expect(connectionIcon("connecting").file).toBe("ST05.png");
    expect(connectionIcon("reconnecting").title).toBe("Radio connection lost, reconnecting (ST04)");
    expect(connectionIcon("disconnected").title).toBe("Radio connection lost (ST04)");
  });
});

describe("sounds", () => {
  it("plays each intent once and drops the ETCS sounds on PZB", () => {
    const seen = new Set<string>();
    const intents: SoundIntent[] = [
      { kind: "sinfo_once", timestamp_ms: 10 },
      { kind: "doors_closed", timestamp_ms: 10 },
    ];
    expect(soundIntentsToPlay(intents, "etcs", seen)).toEqual([
      { kind: "sinfo_once", event: "signal_changed_clear" },
      { kind: "doors_closed", event: "doors_closed" },
    ]);
    expect(soundIntentsToPlay(intents, "etcs", seen)).toEqual([]);
    expect(soundIntentsToPlay([{ kind: "s1_once", timestamp_ms: 20 }, { kind: "click", timestamp_ms: 20 }], "pzb", seen)).toEqual([{ kind: "click", event: "button_press" }]);
  });

  it("forgets the seen intents beyond 200", () => {
    const seen = new Set<string>();
    for (let i = 0; i <= 201; i++) soundIntentsToPlay([{ kind: "click", timestamp_ms: i }], "etcs", seen);
    expect(soundIntentsToPlay([{ kind: "click", timestamp_ms: 0 }], "etcs", seen)).toEqual([{ kind: "click", event: "button_press" }]);
  });
});
