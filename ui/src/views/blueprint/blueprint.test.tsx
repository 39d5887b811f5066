import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gameSessionStore } from "../../stores/gameSessionStore";
import { toastStore } from "../../stores/toastStore";
import { control as controlRecord, profileSummary, sessionSummary } from "../../test/records";
import { script, type Script } from "../../test/scripted";
import GameProfileBlueprintView from "../GameProfileBlueprintView";
import { blueprintSections, catalogEndpoints, controlCatalogOf, controlDraft, controlEdit, emptyForm, formOf } from "./model";

const invoke = vi.fn();
const TSW = sessionSummary({
  kind: "tsw6",
  display_name: "Train Sim World 6",
  capabilities: { keyboard_output: true, window_detection: true, endpoint_catalog: "tsw_catalog", dashboard_provider: "tsw_dmi" },
});
const HORN = controlRecord({ endpoint: "Horn", key: { code: "KeyH" }, behavior: "hold" });
const THROTTLE = controlRecord({
  id: "throttle",
  name: "Throttle",
  control_type: "axis",
  keys: { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "up", decrease_target: "down", step_size: 0.1, deadzone: 0.01 },
});
const TABS = [
  { id: "cab", name: "Cab", groups: [{ id: "main", name: "Main", controls: [{ id: "horn", type: "button" }, { id: "throttle", type: "button_pair" }] }] },
  { id: "empty", name: "Empty", groups: [] },
];
const PROFILE = profileSummary({
  id: "p1",
  session_id: "s1",
  name: "BR 101",
  controls: [HORN, THROTTLE],
  bindings: [],
  mapping_blueprint: { tabs: TABS },
  file_path: "/data/p1.yaml",
  can_reset: false,
  can_delete: true,
});
// The engine answers the stored profile, whose unset members are left out.
const stored = (draft: unknown) => Object.fromEntries(Object.entries(draft as object).filter(([, v]) => v !== null));
const CATALOG = [
  {
    id: "train",
    name: "Train",
    groups: [
      {
        id: "g",
        name: "G",
        default_open: true,
        controls: [
          {
            id: "power",
            name: "Throttle",
            kind: "axis",
            key_hint: "A / D",
            input_identifier: "Throttle",
            split_targets: [{ id: "up", name: "Throttle Increase", kind: "button", key_hint: "A", input_identifier: null, split_targets: [] }],
          },
          { id: "horn", name: "Horn", kind: "button", key_hint: "Space", input_identifier: "Horn", split_targets: [] },
        ],
      },
    ],
  },
];

const answer = (table: Script) => script(invoke, table);
const edits = () => invoke.mock.calls.filter(([c]) => /blueprint/.test(c));
const toasts = () => toastStore.getState().toasts.map((t) => [t.kind, t.title]);
const listed = () => gameSessionStore.getState().profilesBySession.s1?.[0];
const control = (id: string) => document.querySelector(`[data-control-id="${id}"]`) as HTMLElement;
const section = (id: string) => document.querySelector(`[data-section-id="${id}"]`) as HTMLElement;

function renderView() {
  return render(
    <MemoryRouter>
      <GameProfileBlueprintView sessionId="s1" profileId="p1" />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  gameSessionStore.setState({ sessions: [TSW], sessionsLoaded: true, active: null, detection: null, profilesBySession: { s1: [PROFILE] }, loading: false, error: null });
  toastStore.setState({ toasts: [] });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("blueprint rules", () => {
  const withForm = (patch: object) => ({ ...formOf(HORN), ...patch });

  it.each([
    ["nothing changed", withForm({}), {}],
    ["the endpoint cleared", withForm({ endpoint: "" }), { endpoint: null }],
    ["the behaviour", withForm({ behavior: "tap" }), { assignment: { key: { code: "KeyH" }, behavior: "tap", keys: null } }],
    [
      "the endpoint and a modifier",
      withForm({ endpoint: "Bell", key: { code: "KeyH", modifiers: ["ShiftLeft"] } }),
      { endpoint: "Bell", assignment: { key: { code: "KeyH", modifiers: ["ShiftLeft"] }, behavior: "hold", keys: null } },
    ],
  ])("saving a button form with %s", (_name, after, edit) => {
    expect(controlEdit(formOf(HORN), after)).toEqual(edit);
  });

  it("keeps an axis's step size and dead zone when its keys change", () => {
    const after = { ...formOf(THROTTLE), increase: { code: "KeyW", modifiers: [] } };
    expect(controlEdit(formOf(THROTTLE), after).assignment?.keys).toEqual({ increase: { code: "KeyW" }, decrease: { code: "KeyD" }, increase_target: "up", decrease_target: "down", step_size: 0.1, deadzone: 0.01 });
  });

  it("makes a draft with an id of its own from the name", () => {
    const draft = controlDraft({ ...emptyForm(), name: " Sand Now ", key: { code: "KeyX", modifiers: [] } }, { now: () => 36 ** 3, random: () => 0 });
    expect(draft).toEqual({ id: "control_sand_now_1000_000000", name: "Sand Now", control_type: "button", endpoint: null, key: { code: "KeyX" }, behavior: "tap", keys: null });
  });

  it.each([
    ["256 × W", "W".repeat(256), "control_www"],
    ["256 × ö", "ö".repeat(256), "control_virtual_input_"],
    ["W and ö in turn", "Wö".repeat(128), "control_w_w_"],
  ])("gives a new control named %s an id within the engine's bound and keeps the name whole", (_, name, start) => {
    const draft = controlDraft({ ...emptyForm(), name, key: { code: "KeyX", modifiers: [] } }, { now: () => 1_700_000_000_000, random: () => 0.5 });
    expect(draft.name).toBe(name);
    expect(draft.id.startsWith(start) && draft.id.endsWith(`_${(1_700_000_000_000).toString(36)}_iiiiii`)).toBe(true);
    expect([...draft.id].length).toBeLessThanOrEqual(256);
  });

  it("takes the catalog's input identifiers, from its text form too, and no catalog of another form", () => {
    expect(catalogEndpoints(controlCatalogOf(CATALOG) ?? [])).toEqual(["Throttle", "Horn"]);
    expect(catalogEndpoints(controlCatalogOf(JSON.stringify(CATALOG)) ?? [])).toEqual(["Throttle", "Horn"]);
    const split = { ...CATALOG[0].groups[0].controls[0], split_targets: [{ ...CATALOG[0].groups[0].controls[1], id: "bell", input_identifier: "Bell" }] };
    expect(catalogEndpoints(controlCatalogOf([{ ...CATALOG[0], groups: [{ ...CATALOG[0].groups[0], controls: [split] }] }]) ?? [])).toEqual(["Throttle", "Bell"]);
    const noKind = { ...CATALOG[0].groups[0].controls[1], kind: undefined };
    for (const other of [{ tabs: CATALOG }, [{ ...CATALOG[0], groups: [{ ...CATALOG[0].groups[0], controls: [noKind] }] }], [{ ...CATALOG[0], groups: [{ ...CATALOG[0].groups[0], controls: [split, { ...split, split_targets: [noKind] }] }] }], "[", null]) {
      expect(controlCatalogOf(other)).toBeNull();
    }
  });

  it("reads a stored blueprint's items that have a text id, whatever else the file holds", () => {
    const mapping_blueprint = {
      schemaVersion: 1,
      readonly: true,
      tabs: [
        { id: "cab", icon: "train", groups: [{ id: "main", name: "Main", controls: [{ id: "horn", name: 7 }, { name: "no id" }, "horn"] }, { id: 3, name: "Numbered" }] },
        { name: "No id" },
        null,
        { id: "empty", name: "Empty", groups: "none" },
      ],
    };
    expect(blueprintSections({ ...PROFILE, mapping_blueprint })).toEqual([
      { id: "cab", name: "cab", groups: [{ id: "main", name: "Main", entries: [{ id: "horn", name: "7" }] }] },
      { id: "empty", name: "Empty", groups: [] },
    ]);
    expect(blueprintSections({ ...PROFILE, mapping_blueprint: [TABS] })).toEqual([]);
  });
});

describe("blueprint view", () => {
  it("shows the sections, groups and controls with their keys and endpoints", () => {
    renderView();
    expect([...document.querySelectorAll("[data-section-id] h3")].map((h) => h.textContent)).toEqual(["Cab", "Empty"]);
    expect(within(control("horn")).getByText("H")).toBeTruthy();
    expect(within(control("horn")).getByText("Endpoint: Horn")).toBeTruthy();
    expect(within(control("throttle")).getByText("A / D")).toBeTruthy();
    expect(within(control("throttle")).getByText("Endpoint: None")).toBeTruthy();
  });

  it("adds a section and keeps the saved profile in the shared state", async () => {
    const saved = { ...PROFILE, mapping_blueprint: { tabs: [...TABS, { id: "section_brakes_1", name: "Brakes", groups: [] }] }, file_path: undefined };
    delete (saved as Record<string, unknown>).file_path;
    answer({ add_blueprint_section: saved });
    renderView();
    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    const dialog = screen.getByRole("dialog", { name: "Add section" });
    fireEvent.change(within(dialog).getByLabelText("Section name"), { target: { value: "  Brakes " } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Add section" })));
    expect(edits()).toEqual([["add_blueprint_section", { sessionId: "s1", profileId: "p1", draft: { name: "Brakes" } }]]);
    await waitFor(() => expect(section("section_brakes_1")).toBeTruthy());
    expect(listed()).toMatchObject({ file_path: "/data/p1.yaml", can_delete: true });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("adds a control to a group with a key and an endpoint from the session's catalog", async () => {
    answer({ get_control_catalog: JSON.stringify(CATALOG), add_blueprint_control: (a: Record<string, unknown>) => ({ ...PROFILE, controls: [...PROFILE.controls, stored(a.draft)] }) });
    renderView();
    fireEvent.click(within(section("cab")).getByRole("button", { name: "Add control" }));
    const dialog = screen.getByRole("dialog", { name: "Add control" });
    await waitFor(() => expect(within(dialog).getAllByRole("option", { name: "Throttle" })).toHaveLength(1));
    fireEvent.change(within(dialog).getByLabelText("Name"), { target: { value: "Bell" } });
    fireEvent.change(within(dialog).getByLabelText("Endpoint"), { target: { value: "Horn" } });
    expect(within(dialog).getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    fireEvent.change(within(dialog).getByLabelText("Key"), { target: { value: "KeyB" } });
    fireEvent.click(within(dialog).getByLabelText("Ctrl"));
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    const [[name, args]] = edits();
    expect(name).toBe("add_blueprint_control");
    expect(args).toMatchObject({
      sessionId: "s1",
      profileId: "p1",
      sectionId: "cab",
      groupId: "main",
      draft: { name: "Bell", control_type: "button", endpoint: "Horn", key: { code: "KeyB", modifiers: ["ControlLeft"] }, behavior: "tap", keys: null },
    });
    expect(args.draft.id).toMatch(/^control_bell_[0-9a-z]+_[0-9a-z]{6}$/);
    await waitFor(() => expect(listed()?.controls).toHaveLength(3));
  });

  it("saves an edited control's endpoint first and then its keys, each only when it changed", async () => {
    answer({
      get_control_catalog: CATALOG,
      set_blueprint_control_endpoint: (a: Record<string, unknown>) => ({ ...PROFILE, controls: [{ ...HORN, endpoint: a.endpoint }, THROTTLE] }),
      set_blueprint_control_key_assignment: (a: Record<string, unknown>) => ({ ...PROFILE, controls: [{ ...HORN, endpoint: "Throttle", key: a.key, behavior: a.behavior }, THROTTLE] }),
    });
    renderView();
    fireEvent.click(within(control("horn")).getByRole("button", { name: "Edit" }));
    let dialog = screen.getByRole("dialog", { name: "Edit control: Horn" });
    await waitFor(() => expect(within(dialog).getAllByRole("option", { name: "Throttle" })).toHaveLength(1));
    fireEvent.change(within(dialog).getByLabelText("Endpoint"), { target: { value: "Throttle" } });
    fireEvent.change(within(dialog).getByLabelText("Key"), { target: { value: "KeyJ" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    expect(edits()).toEqual([
      ["set_blueprint_control_endpoint", { sessionId: "s1", profileId: "p1", controlId: "horn", endpoint: "Throttle" }],
      ["set_blueprint_control_key_assignment", { sessionId: "s1", profileId: "p1", controlId: "horn", key: { code: "KeyJ" }, behavior: "hold", keys: null }],
    ]);
    await waitFor(() => expect(within(control("horn")).getByText("J")).toBeTruthy());

    invoke.mockClear();
    fireEvent.click(within(control("throttle")).getByRole("button", { name: "Edit" }));
    dialog = screen.getByRole("dialog", { name: "Edit control: Throttle" });
    fireEvent.change(within(dialog).getByLabelText("Increase action"), { target: { value: "faster" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    expect(edits().map(([c]) => c)).toEqual(["set_blueprint_control_key_assignment"]);
  });

  it.each([
    ["section", () => within(section("cab")).getByRole("button", { name: "Remove section" }), "remove_blueprint_section", { sectionId: "cab" }],
    ["control", () => within(control("throttle")).getByRole("button", { name: "Remove control" }), "remove_blueprint_control", { controlId: "throttle" }],
  ])("removes a %s after confirming", async (_kind, button, command, args) => {
    answer({ [command]: { ...PROFILE, controls: [HORN] } });
    renderView();
    fireEvent.click(button());
    expect(edits()).toEqual([]);
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" })));
    expect(edits()).toEqual([[command, { sessionId: "s1", profileId: "p1", ...args }]]);
    await waitFor(() => expect(listed()?.controls).toEqual([HORN]));
  });

  it("draws a long blueprint one page of sections at a time, and shows a new section's page", async () => {
    const many = Array.from({ length: 45 }, (_, i) => ({ id: `s${i}`, name: `Section ${i}`, groups: [{ id: "main", name: "Main", controls: [{ id: "horn" }] }] }));
    const long = { ...PROFILE, mapping_blueprint: { tabs: many } };
    gameSessionStore.setState({ profilesBySession: { s1: [long] } });
    const added = { ...long, mapping_blueprint: { tabs: [...many, { id: "section_new_1", name: "New", groups: [] }] } };
    answer({ add_blueprint_section: added });
    renderView();
    const shown = () => [...document.querySelectorAll("[data-section-id]")].map((e) => e.getAttribute("data-section-id"));
    const range = () => document.querySelector("[data-blueprint-range]")?.textContent;
    expect(shown()).toEqual(many.slice(0, 20).map((t) => t.id));
    expect(range()).toBe("Sections 1–20 / 45");
    fireEvent.click(screen.getAllByRole("button", { name: "Next" })[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "Next" })[0]);
    expect(shown()).toEqual(many.slice(40).map((t) => t.id));
    expect(screen.getAllByRole("button", { name: "Next" })[0]).toHaveProperty("disabled", true);
    fireEvent.click(screen.getAllByRole("button", { name: "Previous" })[0]);
    expect(range()).toBe("Sections 21–40 / 45");

    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    fireEvent.change(within(screen.getByRole("dialog")).getByLabelText("Section name"), { target: { value: "New" } });
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add section" })));
    await waitFor(() => expect(shown()).toEqual([...many.slice(40).map((t) => t.id), "section_new_1"]));
    expect(range()).toBe("Sections 41–46 / 46");
  });

  it("keeps the listed profile when the answer is no profile", async () => {
    answer({ add_blueprint_section: { ...PROFILE, controls: [{ id: "horn", key: "H" }] } });
    renderView();
    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    fireEvent.change(within(screen.getByRole("dialog")).getByLabelText("Section name"), { target: { value: "Brakes" } });
    await act(async () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add section" })));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(listed()).toBe(PROFILE);
  });

  it("shows the store's text when a change fails, keeps the dialog and the profile", async () => {
    answer({ add_blueprint_section: new Error("invalid data: blueprint section 'cab' already exists") });
    renderView();
    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    const dialog = screen.getByRole("dialog", { name: "Add section" });
    fireEvent.change(within(dialog).getByLabelText("Section name"), { target: { value: "Cab" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Add section" })));
    expect(toasts()).toEqual([["error", "Blueprint change failed: invalid data: blueprint section 'cab' already exists"]]);
    expect(screen.getByRole("dialog", { name: "Add section" })).toBeTruthy();
    expect(listed()).toBe(PROFILE);
  });

  it("offers a free-text endpoint when the catalog cannot be read, and none for a game without endpoints", async () => {
    answer({ get_control_catalog: new Error("catalog unavailable") });
    const view = renderView();
    fireEvent.click(within(control("horn")).getByRole("button", { name: "Edit" }));
    const dialog = screen.getByRole("dialog");
    await within(dialog).findByText("catalog unavailable");
    expect((within(dialog).getByLabelText("Endpoint") as HTMLInputElement).value).toBe("Horn");
    view.unmount();

    gameSessionStore.setState({ sessions: [{ ...TSW, capabilities: { ...TSW.capabilities, endpoint_catalog: "none" } }] });
    renderView();
    fireEvent.click(within(control("horn")).getByRole("button", { name: "Edit" }));
    expect(within(screen.getByRole("dialog")).queryByLabelText("Endpoint")).toBeNull();
  });

  it.each([
    ["while the session list loads", { sessions: [], sessionsLoaded: false, error: null }, "Loading session..."],
    ["when the session list failed", { sessions: [], sessionsLoaded: false, error: "Game session error: sessions folder unreadable" }, "Game session error: sessions folder unreadable"],
    ["when the loaded list has no such session", { sessions: [], sessionsLoaded: true }, "This game session was not found."],
    ["when the profile is not there", { profilesBySession: { s1: [] } }, "This game profile was not found."],
    ["when the profile has no blueprint", { profilesBySession: { s1: [{ ...PROFILE, mapping_blueprint: undefined }] } }, "This profile's blueprint has no sections yet. Add one to start."],
  ])("says so %s", (_name, state, text) => {
    gameSessionStore.setState(state);
    renderView();
    expect(screen.getByText(text)).toBeTruthy();
  });
});
