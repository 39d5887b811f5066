import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { loadLanguage } from "../../i18n/translations";
import { deviceStore } from "../../stores/deviceStore";
import { gameSessionStore } from "../../stores/gameSessionStore";
import { toastStore } from "../../stores/toastStore";
import { control, profileSummary, sessionSummary } from "../../test/records";
import { script, type Script } from "../../test/scripted";
import GameProfileMappingView from "../GameProfileMappingView";
import { BindingsQueue, profileSections, suggestionOf } from "./model";

const STICK = "sdl:0300";
const invoke = vi.fn();
const SESSION = sessionSummary({ kind: "sim_rail", display_name: "SimRail" });
const CONTROLS = [
  control({
    id: "throttle",
    name: "Throttle",
    control_type: "axis",
    keys: { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "throttle_up", decrease_target: "throttle_down", step_size: 0.1, deadzone: 0.01 },
  }),
  control({ key: { code: "Minus", modifiers: ["ShiftLeft"] } }),
  control({ id: "wipers", name: "Wipers", key: { code: "KeyV" } }),
];
const HORN_BINDING = { source: { device: STICK, button: 3 }, target: "horn", mode: { type: "momentary" } };
// Something the view neither shows nor edits; a save must keep it.
const FOREIGN = { comment: "kept as it is" };
const PROFILE = profileSummary({
  name: "Class 66 DE",
  controls: CONTROLS,
  bindings: [HORN_BINDING, FOREIGN],
  mapping_blueprint: { tabs: [{ id: "drive", name: "Driving", groups: [{ id: "main", name: "Main", controls: [{ id: "throttle", type: "button_pair" }, { id: "horn", type: "button" }] }] }] },
});

const answer = (table: Script) => script(invoke, table);
// The engine's answer to a bindings save: the profile with the list sent.
const saveAnswer = (args: Record<string, unknown>) => ({ ...PROFILE, bindings: args.bindings, modified_at: "now" });
const saves = () => invoke.mock.calls.filter(([c]) => c === "update_game_profile_bindings").map(([, a]) => a.bindings);
const toasts = () => toastStore.getState().toasts.map((t) => [t.kind, t.title]);
const storedBindings = () => gameSessionStore.getState().profilesBySession.s1?.[0]?.bindings;

function renderView(profileId = "p1", language?: "de" | "fr" | "es" | "it") {
  const view = (
    <MemoryRouter>
      <GameProfileMappingView sessionId="s1" profileId={profileId} />
    </MemoryRouter>
  );
  return render(language ? <LanguageProvider initial={language}>{view}</LanguageProvider> : view);
}
const row = (id: string) => document.querySelector(`[data-control-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  gameSessionStore.setState({ sessions: [SESSION], sessionsLoaded: true, active: null, detection: null, profilesBySession: { s1: [PROFILE] }, loading: false, error: null });
  deviceStore.setState({ devices: [], seenNames: {}, monitorTick: null });
  deviceStore.getState().setDevices([{ id: STICK, display_name: "Stick", vendor_id: 1, product_id: 2, axis_count: 2, button_count: 8, hat_count: 1 }]);
  toastStore.setState({ toasts: [] });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("sections for choosing", () => {
  const profile = (tabs: unknown, controls: object[] = CONTROLS) => ({ id: "p", controls, mapping_blueprint: { tabs } });
  const shape = (p: object | null) => profileSections(p as never).map((s) => [s.id, s.name, s.groups.map((g) => [g.id, g.name, g.controls.map((c) => c.id)])]);

  it.each([
    ["no profile: none", null, []],
    ["no blueprint: every control under Controls / Main", { id: "p", controls: CONTROLS }, [["controls", "Controls", [["main", "Main", ["throttle", "horn", "wipers"]]]]]],
    [
      "blueprint entries by their id, each control once, the rest under Additional",
      profile([
        { id: "a", name: "A", groups: [{ id: "g1", name: "G1", controls: [{ id: "horn" }, { id: "gone" }] }, { id: "g2", name: "G2", controls: [{ id: "horn" }] }] },
        { id: "bad", groups: [] },
        { id: "b", name: "B", groups: [{ id: "g3", name: "G3", controls: ["throttle"] }] },
      ]),
      [
        ["a", "A", [["g1", "G1", ["horn"]]]],
        ["b", "B", [["g3", "G3", ["throttle"]]]],
        ["additional", "Additional", [["additional", "Profile controls", ["wipers"]]]],
      ],
    ],
    ["tabs that list nothing of the profile: the fallback", profile([{ id: "a", name: "A", groups: [{ id: "g", name: "G", controls: [{ id: "gone" }] }] }]), [["controls", "Controls", [["main", "Main", ["throttle", "horn", "wipers"]]]]]],
  ])("%s", (_name, p, expected) => {
    expect(shape(p)).toEqual(expected);
  });
});

describe("mode suggestion", () => {
  it.each([
    [{ mode: "incremental", reason: "hat input detected", parameters: { step: 0.1 } }, true],
    [{ mode: "momentary", reason: "button input detected" }, false],
    [{ mode: "momentary", parameters: {} }, false],
    [{ mode: "momentary", reason: "r", parameters: [] }, false],
    ["momentary", false],
  ])("an answer %j is taken: %s", (answer, taken) => {
    expect(suggestionOf(answer)).toEqual(taken ? answer : null);
  });
});

describe("bindings queue", () => {
  it("applies each edit to the list the last save answered, and keeps it when a save fails", async () => {
    const sent: unknown[][] = [];
    const answers: Array<(bindings: unknown[]) => Promise<unknown>> = [
      async (b) => ({ bindings: [...b, "engine-added"] }),
      async () => Promise.reject("io error at /p.yaml: disk full"),
      async (b) => ({ bindings: b }),
    ];
    const events: unknown[] = [];
    const queue = new BindingsQueue(["a"], (b) => (sent.push(b), answers.shift()!(b)), (e) => events.push(e));
    void queue.enqueue((l) => [...l, "b"]);
    void queue.enqueue((l) => [...l, "c"]);
    await queue.enqueue((l) => [...l, "d"]);
    expect(sent).toEqual([
      ["a", "b"],
      ["a", "b", "engine-added", "c"],
      ["a", "b", "engine-added", "d"],
    ]);
    expect(events[1]).toEqual({ error: "io error at /p.yaml: disk full" });
  });
});

describe("profile mapping view", () => {
  it("shows the blueprint's sections as tabs, each control with its key in the profile's layout and its bindings", () => {
    renderView();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Driving", "Additional"]);
    expect(within(row("horn")).getByText("Shift + ß")).toBeTruthy();
    expect(within(row("throttle")).getByText("A / D")).toBeTruthy();
    expect(within(row("horn")).getByText("Stick · Button 3")).toBeTruthy();
    expect(within(row("horn")).getByText("momentary")).toBeTruthy();
    expect(within(row("throttle")).getByText("No input bound")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Additional" }));
    expect(row("wipers")).toBeTruthy();
    expect(row("horn")).toBeNull();
  });

  it("binds by learn mode with the suggested mode and saves the whole list, which the shared state keeps", async () => {
    const input = { kind: "button", device: STICK, index: 5 };
    let polls = 0;
    answer({
      start_learn_mode: "learn-1",
      poll_learn_commit: () => (++polls < 2 ? { status: "listening", candidates: [{ input, held: true }] } : { status: "committed", commit: { kind: "plain", input } }),
      suggest_binding_mode: { mode: "momentary", reason: "button input detected", parameters: {} },
      update_game_profile_bindings: saveAnswer,
    });
    const view = renderView();
    fireEvent.click(within(row("throttle")).getByRole("button", { name: "Learn" }));
    await within(row("throttle")).findByText("Listening: move a lever and bring it back to where it started, press a button or push a hat on your device.");
    await within(row("throttle")).findByText("Stick · Button 5");
    await within(row("throttle")).findByText("(button input detected)");
    expect(invoke).toHaveBeenCalledWith("start_learn_mode", { windowMs: 4000 });
    expect(invoke).toHaveBeenCalledWith("suggest_binding_mode", { controlId: "throttle", source: input });
    expect(saves()).toEqual([]);

    await act(async () => fireEvent.click(within(row("throttle")).getByRole("button", { name: "Save binding" })));
    const learned = { source: { device: STICK, button: 5 }, target: "throttle", mode: { type: "momentary" } };
    await waitFor(() => expect(saves()).toEqual([[HORN_BINDING, FOREIGN, learned]]));
    expect(invoke.mock.calls.find(([c]) => c === "update_game_profile_bindings")?.[1]).toMatchObject({ sessionId: "s1", profileId: "p1" });
    await waitFor(() => expect(storedBindings()).toEqual([HORN_BINDING, FOREIGN, learned]));

    // A new page reads the saved list from the shared state.
    view.unmount();
    renderView();
    expect(within(row("throttle")).getByText("Stick · Button 5")).toBeTruthy();
  });

  const lever = { kind: "axis", device: STICK, index: 0 };
  const NOTHING = "No input was detected. Try again.";
  const HEARD = "An input was heard but not learned, because it had not settled back in time. Learn again, bring the lever back to where it started and hold it still for a moment (or let go of the button).";
  it.each([
    ["nothing heard", [], { status: "expired" }, NOTHING],
    ["a lever held away", [{ input: lever, held: false, value: 0.9 }], { status: "expired" }, HEARD],
    ["a button still held", [{ input: { kind: "button", device: STICK, index: 2 }, held: true }], { status: "expired" }, HEARD],
    ["a lever that came back", [{ input: lever, held: false, value: 0.9 }], { status: "committed", commit: { kind: "plain", input: lever } }, null],
  ])("when the learn window ends with %s, says what happened and saves nothing", async (_name, candidates, end, note) => {
    let polls = 0;
    answer({ start_learn_mode: "learn-1", poll_learn_commit: () => (++polls < 2 ? { status: "listening", candidates } : end) });
    renderView();
    fireEvent.click(within(row("throttle")).getByRole("button", { name: "Learn" }));
    if (note) {
      await within(row("throttle")).findByText(note, {}, { timeout: 3000 });
      expect(row("throttle").querySelector("[data-proposal]")).toBeNull();
    } else {
      await waitFor(() => expect(row("throttle").querySelector("[data-proposal]")?.textContent).toContain("Stick · Axis 0"), { timeout: 3000 });
      expect(row("throttle").querySelector(".tessaly-note")).toBeNull();
    }
    expect(saves()).toEqual([]);
  });

  // The engine waits for a lever to settle: one brought back just before the window ends is
  // heard, not learned, and each language says that it had not settled back.
  it.each([
    ["de", "Eine Eingabe wurde erkannt, aber nicht angelernt, weil das Bedienelement nicht rechtzeitig wieder zur Ruhe gekommen ist. Starte das Anlernen erneut, bring den Hebel in seine Ausgangsstellung zurück und halte ihn dort einen Moment still (oder lass die Taste los)."],
    ["fr", "Une entrée a été détectée mais pas apprise, car la commande n'était pas revenue au repos à temps. Relancez l'apprentissage, ramenez le levier à sa position de départ et laissez-le immobile un instant (ou relâchez le bouton)."],
    ["es", "Se detectó una entrada, pero no se aprendió porque el control no volvió a quedar en reposo a tiempo. Vuelve a aprender, devuelve la palanca a su posición inicial y déjala quieta un momento (o suelta el botón)."],
    ["it", "È stato rilevato un ingresso, ma non è stato appreso perché il comando non è tornato a riposo in tempo. Riprova ad apprendere, riporta la leva alla posizione di partenza e tienila ferma per un attimo (oppure rilascia il pulsante)."],
  ] as const)("in %s, a lever brought back as the window ends is heard but had not settled back in time", async (language, note) => {
    await loadLanguage(language);
    let polls = 0;
    const back = [{ input: lever, held: false, value: 0.02 }];
    answer({ start_learn_mode: "learn-1", poll_learn_commit: () => (++polls < 2 ? { status: "listening", candidates: back } : { status: "expired" }) });
    renderView("p1", language);
    fireEvent.click(row("throttle").querySelector('[data-mapping-action="learn"]')!);
    await within(row("throttle")).findByText(note, {}, { timeout: 3000 });
  });

  it("binds an input chosen by hand, and an edit made while a save runs builds on that save", async () => {
    let release!: () => void;
    const first = new Promise<void>((ok) => (release = ok));
    let count = 0;
    answer({
      suggest_binding_mode: { mode: "momentary", reason: "hat input detected", parameters: {} },
      update_game_profile_bindings: async (args: Record<string, unknown>) => {
        if (++count === 1) await first;
        return saveAnswer(args);
      },
    });
    renderView();
    fireEvent.click(within(row("horn")).getByRole("button", { name: "Choose input" }));
    const dialog = screen.getByRole("dialog", { name: "Choose input: Horn" });
    fireEvent.change(within(dialog).getByLabelText("Input"), { target: { value: "hat" } });
    fireEvent.change(within(dialog).getByLabelText("Number"), { target: { value: "0" } });
    fireEvent.change(within(dialog).getByLabelText("Direction"), { target: { value: "W" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Use input" }));
    await within(row("horn")).findByText("(hat input detected)");
    expect(invoke).toHaveBeenCalledWith("suggest_binding_mode", { controlId: "horn", source: { kind: "hat", device: STICK, index: 0, direction: "W" } });
    fireEvent.click(within(row("horn")).getByRole("button", { name: "Save binding" }));
    const hat = { source: { device: STICK, hat: 0, direction: "W" }, target: "horn", mode: { type: "momentary" } };
    // The old binding is removed while the new one is still being saved.
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(screen.getByRole("status").textContent).toBe("Saving...");
    fireEvent.click(within(within(row("horn")).getByText("Stick · Button 3").closest("li")!).getByRole("button", { name: "Remove binding" }));
    await act(async () => release());
    await waitFor(() => expect(saves()).toEqual([[HORN_BINDING, FOREIGN, hat], [FOREIGN, hat]]));
    await waitFor(() => expect(storedBindings()).toEqual([FOREIGN, hat]));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("All changes saved"));
  });

  it("a failed save shows the store's text and the next edit builds on the last saved list", async () => {
    let count = 0;
    answer({
      update_game_profile_bindings: (args: Record<string, unknown>) => (++count === 1 ? new Error("game profile not found: p1") : saveAnswer(args)),
    });
    renderView();
    const remove = () => fireEvent.click(within(row("horn")).getByRole("button", { name: "Remove binding" }));
    remove();
    await waitFor(() => expect(toasts()).toEqual([["error", "Saving bindings failed: game profile not found: p1"]]));
    expect(within(row("horn")).getByText("Stick · Button 3")).toBeTruthy();
    remove();
    await waitFor(() => expect(saves()).toEqual([[FOREIGN], [FOREIGN]]));
    await waitFor(() => expect(storedBindings()).toEqual([FOREIGN]));
  });

  const chosen = { source: { device: STICK, button: 0 }, target: "wipers", mode: { type: "momentary" } };
  it.each([
    ["an object without a list as none, and saves a list", {}, 0, [chosen]],
    ["null as none, and saves a list", null, 0, [chosen]],
    ["the list an object holds, and saves it in that object", { bindings: [HORN_BINDING], origin: "import" }, 1, { bindings: [HORN_BINDING, chosen], origin: "import" }],
  ])("reads %s", async (_name, stored, shown, sent) => {
    gameSessionStore.setState({ profilesBySession: { s1: [{ ...PROFILE, bindings: stored }] } });
    answer({ suggest_binding_mode: { mode: "momentary", reason: "button input detected", parameters: {} }, update_game_profile_bindings: saveAnswer });
    renderView();
    expect(row("horn").querySelectorAll(".tessaly-mapping-bindings li")).toHaveLength(shown);
    fireEvent.click(screen.getByRole("tab", { name: "Additional" }));
    fireEvent.click(within(row("wipers")).getByRole("button", { name: "Choose input" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Use input" }));
    await within(row("wipers")).findByText("(button input detected)");
    await act(async () => fireEvent.click(within(row("wipers")).getByRole("button", { name: "Save binding" })));
    await waitFor(() => expect(saves()).toEqual([sent]));
    await waitFor(() => expect(within(row("wipers")).getByText("Stick · Button 0")).toBeTruthy());
  });

  it.each([
    ["while the profiles load", undefined, null, "Loading profile..."],
    ["when their load failed", undefined, "Profile error: profiles folder unreadable", "Profile error: profiles folder unreadable"],
    ["when the profile is not among them", [], null, "This game profile was not found."],
  ])("says what it waits for %s", async (_name, list, failure, text) => {
    gameSessionStore.setState({ profilesBySession: list ? { s1: list } : {} });
    invoke.mockImplementation((cmd: string) => (cmd === "list_game_profiles" ? (failure ? Promise.reject(failure) : new Promise(() => undefined)) : Promise.resolve(null)));
    renderView();
    expect(await screen.findByText(text)).toBeTruthy();
  });

  // A lever with both a key pair and an endpoint, as the stock Train Sim World profile has.
  const LEVER = { ...CONTROLS[0], endpoint: "Throttle" };
  const absolute = { mode: "direct_absolute", reason: "axis input detected — no calibration available", parameters: {} };
  it.each([
    ["a lever position goes to the endpoint", LEVER, absolute, null, { output_mode: "direct" }],
    ["the user may choose the key instead", LEVER, absolute, "keyboard", {}],
    ["a rate lever keeps its keys unless the endpoint is chosen", LEVER, { ...absolute, mode: "rate_control" }, "direct", { output_mode: "direct" }],
    ["a control without an endpoint only has its keys", CONTROLS[0], absolute, null, {}],
  ])("saves a learned axis with its output: %s", async (_name, lever, suggestion, choose, output) => {
    gameSessionStore.setState({ profilesBySession: { s1: [{ ...PROFILE, controls: [lever, ...CONTROLS.slice(1)] }] } });
    answer({ suggest_binding_mode: suggestion, update_game_profile_bindings: saveAnswer });
    renderView();
    fireEvent.click(within(row("throttle")).getByRole("button", { name: "Choose input" }));
    fireEvent.change(within(screen.getByRole("dialog")).getByLabelText("Input"), { target: { value: "axis" } });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Use input" }));
    await within(row("throttle")).findByText(`(${suggestion.reason})`);
    const options = within(row("throttle")).queryAllByRole("radio");
    expect(options.map((o) => (o.closest("label") as HTMLElement).textContent)).toEqual(lever.endpoint ? ["Key", "API write"] : []);
    if (choose) fireEvent.click(within(row("throttle")).getByRole("radio", { name: choose === "direct" ? "API write" : "Key" }));
    await act(async () => fireEvent.click(within(row("throttle")).getByRole("button", { name: "Save binding" })));
    const saved = { source: { device: STICK, axis: 0 }, target: "throttle", mode: { type: suggestion.mode }, ...output };
    await waitFor(() => expect(saves()).toEqual([[HORN_BINDING, FOREIGN, saved]]));
    await within(row("throttle")).findByText("output_mode" in output ? "API write" : "Key");
  });

  it("says of each binding of a shared input which other controls it drives too", () => {
    const twice = { source: { device: STICK, button: 3 }, target: "throttle", mode: { type: "momentary" } };
    const modified = { ...twice, target: "wipers", modified: { modifier: { device: STICK, button: 1 }, target: { device: STICK, button: 3 } } };
    gameSessionStore.setState({ profilesBySession: { s1: [{ ...PROFILE, bindings: [HORN_BINDING, twice, modified] }] } });
    renderView();
    const note = (id: string) => Array.from(row(id).querySelectorAll("[data-also-drives]")).map((e) => e.textContent);
    expect(note("horn")).toEqual(["Also drives: Throttle"]);
    expect(note("throttle")).toEqual(["Also drives: Horn"]);
    // Under a held modifier the input acts apart from its plain bindings.
    fireEvent.click(screen.getByRole("tab", { name: "Additional" }));
    expect(note("wipers")).toEqual([]);
  });

  it("names an unplugged device as it was last seen, marked not connected", () => {
    const gone = { source: { device: "sdl:ff0040794b657604", axis: 0 }, target: "throttle", mode: { type: "direct_absolute" } };
    gameSessionStore.setState({ profilesBySession: { s1: [{ ...PROFILE, bindings: [HORN_BINDING, gone] }] } });
    deviceStore.getState().removeDevice(STICK);
    renderView();
    expect(within(row("horn")).getByText("Stick (not connected) · Button 3")).toBeTruthy();
    expect(within(row("throttle")).getByText("Unknown device (not connected) · Axis 0").title).toBe("sdl:ff0040794b657604");
  });

  it("shows its own section, group and mode names in the page's language", async () => {
    await loadLanguage("de");
    const moving = { source: { device: STICK, axis: 1 }, target: "throttle", mode: { type: "rate_control" } };
    gameSessionStore.setState({ profilesBySession: { s1: [{ ...PROFILE, bindings: [HORN_BINDING, moving] }] } });
    answer({ suggest_binding_mode: { mode: "momentary", reason: "button input detected", parameters: {} } });
    renderView("p1", "de");
    expect(within(row("horn")).getByText("Taster")).toBeTruthy();
    expect(within(row("throttle")).getByText("Ratensteuerung")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Weitere" }));
    expect(screen.getByRole("heading", { name: "Steuerelemente des Profils" })).toBeTruthy();
    fireEvent.click(within(row("wipers")).getByRole("button", { name: "Eingabe wählen" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Eingabe verwenden" }));
    await within(row("wipers")).findByText("(Tastereingabe erkannt)");
  });
});
