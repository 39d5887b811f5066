// The profile mapping view and the blueprint view in Chromium, against a scripted shell that
// keeps the session's game profiles as the engine's store would, in the page's session storage so
// that they outlive a reload: inputs bound by learn mode and by hand, removed, saved as whole
// lists; sections and controls added, edited and removed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { TOURS_SEEN, artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { TSW, TSW_SESSION, frameAnswers, noSession } from "./tsw_fixture.mjs";

const PROFILE = "9a8b7c6d-1e2f-4a3b-9c4d-5e6f7a8b9c21";
const STICK = "sdl:030000005e0400008e02000014010000";

const BR101 = {
  id: PROFILE,
  session_id: TSW,
  name: "BR 101 DE",
  controls: [
    { id: "throttle", name: "Throttle", control_type: "axis", endpoint: "Throttle", keys: { increase: { code: "KeyA" }, decrease: { code: "KeyD" }, increase_target: "throttle_up", decrease_target: "throttle_down", step_size: 0.1, deadzone: 0.01 } },
    { id: "horn", name: "Horn", control_type: "button", endpoint: "Horn", key: { code: "Minus", modifiers: ["ShiftLeft"] }, behavior: "hold" },
    { id: "sifa", name: "Safety acknowledge", control_type: "button", key: { code: "KeyQ" } },
  ],
  bindings: [{ source: { device: STICK, axis: 1 }, target: "throttle", mode: { type: "direct_absolute" } }],
  mapping_blueprint: {
    schemaVersion: 1,
    tabs: [
      {
        id: "drive",
        name: "Driving",
        groups: [
          { id: "main", name: "Main", controls: [{ id: "throttle", type: "button_pair", name: "Throttle" }] },
          { id: "warning", name: "Warning", controls: [{ id: "horn", type: "button", name: "Horn" }] },
        ],
      },
    ],
  },
  created_at: "2026-02-01T09:00:00Z",
  modified_at: "2026-03-01T12:00:00Z",
  file_path: "/data/sessions/tsw/profiles/br101.yaml",
  can_reset: false,
  can_delete: true,
};

const CATALOG = [
  {
    id: "train",
    name: "Train",
    groups: [
      {
        id: "throttle",
        name: "Throttle",
        default_open: true,
        controls: [
          { id: "power", name: "Throttle", kind: "axis", key_hint: "A / D", input_identifier: "Throttle", split_targets: [] },
          { id: "horn", name: "Horn", kind: "button", key_hint: "Space", input_identifier: "Horn", split_targets: [] },
          { id: "sander", name: "Sander", kind: "button", key_hint: "X", input_identifier: "Sander", split_targets: [] },
        ],
      },
    ],
  },
];

function answers(extra = {}) {
  return {
    ...frameAnswers({ ui: { ...TOURS_SEEN, theme: "dark", window_opacity_percent: 100 }, live_weather: { enabled: false }, companion_display: { auto_start: false } }, noSession),
    list_devices: [{ id: STICK, display_name: "Xbox Controller", vendor_id: 1118, product_id: 654, axis_count: 4, button_count: 12, hat_count: 1 }],
    list_game_sessions: [{ ...TSW_SESSION, profile_count: 1 }],
    detect_game_windows: { active_game: "none", running_games: [], sessions: [] },
    get_control_catalog: JSON.stringify(CATALOG),
    start_learn_mode: "5e0c9a3d-7f2b-4c1e-9a8d-6b5c4d3e2f10",
    profiles: [BR101],
    ...extra,
  };
}

// The session store's side of the commands these views call; serialised into the page.
function respond(cmd, args, shell) {
  const a = shell.answers;
  if (!shell.restored) {
    shell.restored = true;
    const kept = sessionStorage.getItem("fake-profiles");
    if (kept) a.profiles = JSON.parse(kept);
  }
  if (a.failing && Object.prototype.hasOwnProperty.call(a.failing, cmd)) return { err: a.failing[cmd] };
  if (a.stalled?.includes(cmd)) return new Promise(() => undefined);
  const profile = () => a.profiles.find((p) => p.id === args.profileId);
  const store = (changed) => {
    const next = { ...changed, modified_at: new Date().toISOString() };
    a.profiles = a.profiles.map((p) => (p.id === next.id ? next : p));
    sessionStorage.setItem("fake-profiles", JSON.stringify(a.profiles));
    return { ok: next };
  };
  const tabs = (p) => p.mapping_blueprint.tabs;
  const chord = (c) => (c && c.modifiers?.length ? { code: c.code, modifiers: c.modifiers } : c ? { code: c.code } : null);
  switch (cmd) {
    case "list_game_profiles":
      return { ok: a.profiles.filter((p) => p.session_id === args.sessionId) };
    case "poll_learn_commit": {
      shell.polls = (shell.polls ?? 0) + 1;
      const input = { kind: "button", device: "sdl:030000005e0400008e02000014010000", index: 5 };
      if (shell.polls % 3 !== 0) return { ok: { status: "listening", candidates: [{ input, held: shell.polls % 3 === 1 }] } };
      return { ok: { status: "committed", commit: { kind: "plain", input } } };
    }
    case "suggest_binding_mode":
      return { ok: args.source.kind === "axis" ? { mode: "direct_absolute", reason: "axis input detected - no calibration available", parameters: {} } : { mode: "momentary", reason: `${args.source.kind} input detected`, parameters: {} } };
    case "update_game_profile_bindings":
      return store({ ...profile(), bindings: args.bindings });
    case "add_blueprint_section": {
      const p = profile();
      const id = `section_${args.draft.name.toLowerCase().replace(/[^a-z0-9-]+/g, "_")}_1760000000000`;
      if (tabs(p).some((t) => t.id === id)) return { err: `invalid data: blueprint section '${id}' already exists` };
      return store({ ...p, mapping_blueprint: { ...p.mapping_blueprint, tabs: [...tabs(p), { id, name: args.draft.name.trim(), groups: [{ id: "main", name: "Main", controls: [] }] }] } });
    }
    case "remove_blueprint_section": {
      const p = profile();
      const gone = new Set(tabs(p).filter((t) => t.id === args.sectionId).flatMap((t) => t.groups.flatMap((g) => g.controls.map((c) => c.id))));
      return store({ ...p, controls: p.controls.filter((c) => !gone.has(c.id)), mapping_blueprint: { ...p.mapping_blueprint, tabs: tabs(p).filter((t) => t.id !== args.sectionId) } });
    }
    case "add_blueprint_control": {
      const p = profile();
      const d = args.draft;
      const entry = { id: d.id, type: d.control_type === "axis" ? "button_pair" : "button", name: d.name, endpoint: d.endpoint, output: { kind: "keyboard", key: chord(d.key), target: d.id } };
      const next = tabs(p).map((t) => (t.id !== args.sectionId ? t : { ...t, groups: t.groups.map((g) => (g.id !== args.groupId ? g : { ...g, controls: [...g.controls, entry] })) }));
      const control = { id: d.id, name: d.name, control_type: d.control_type, endpoint: d.endpoint ?? undefined, key: chord(d.key) ?? undefined, behavior: d.behavior ?? undefined };
      return store({ ...p, controls: [...p.controls, control], mapping_blueprint: { ...p.mapping_blueprint, tabs: next } });
    }
    case "remove_blueprint_control": {
      const p = profile();
      const next = tabs(p).map((t) => ({ ...t, groups: t.groups.map((g) => ({ ...g, controls: g.controls.filter((c) => c.id !== args.controlId) })) }));
      return store({ ...p, controls: p.controls.filter((c) => c.id !== args.controlId), mapping_blueprint: { ...p.mapping_blueprint, tabs: next } });
    }
    case "set_blueprint_control_endpoint": {
      const p = profile();
      return store({ ...p, controls: p.controls.map((c) => (c.id === args.controlId ? { ...c, endpoint: args.endpoint ?? undefined } : c)) });
    }
    case "set_blueprint_control_key_assignment": {
      const p = profile();
      const keys = args.keys ? { ...args.keys, increase: chord(args.keys.increase), decrease: chord(args.keys.decrease) } : undefined;
      return store({ ...p, controls: p.controls.map((c) => (c.id === args.controlId ? { ...c, key: chord(args.key) ?? undefined, behavior: args.behavior ?? undefined, keys } : c)) });
    }
    default:
      return undefined;
  }
}

const harness = pageHarness({ before, after });

async function open(path, extra = {}) {
  const opened = await harness.open(path, fakeShellScript(answers(extra), respond));
  await opened.page.waitForFunction(() => window.__fakeShell.listenerCount("engine_event") >= 1);
  return opened;
}
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: artifactPath(name) });
};
const calls = (page, pattern) => page.evaluate((p) => window.__fakeShell.calls.filter(([c]) => new RegExp(p).test(c)), pattern.source);
const mappingPath = `/session/${TSW}/profiles/${PROFILE}/mapping`;
const blueprintPath = `/session/${TSW}/profiles/${PROFILE}/blueprint`;
const control = (page, id) => page.locator(`[data-control-id="${id}"]`);
const fieldOf = (scope, text) => scope.getByLabel(text, { exact: true });

describe("profile mapping view", () => {
  it("binds a button by learn mode with the suggested mode, keeps it over a reload, and removes it", async () => {
    const { page, context, errors } = await open(mappingPath);
    const view = page.locator('[data-view="GameProfileMappingView"]');
    await view.getByRole("tab", { name: "Driving" }).waitFor();
    assert.deepEqual(await view.getByRole("tab").allTextContents(), ["Driving", "Additional"]);
    assert.equal(await control(page, "horn").locator("kbd").textContent(), "Shift + ß");
    assert.equal(await control(page, "throttle").locator(".tessaly-mapping-bindings li > span").first().textContent(), "Xbox Controller · Axis 1");
    await shot(page, "mapping-sections.png");

    await control(page, "horn").getByRole("button", { name: "Learn" }).click();
    await control(page, "horn").getByText("Listening: move a lever and bring it back to where it started, press a button or push a hat on your device.").waitFor();
    await shot(page, "mapping-learning.png");
    await control(page, "horn").getByText("(button input detected)").waitFor();
    assert.equal(await control(page, "horn").locator('[data-proposal="true"] p').first().textContent(), "Input: Xbox Controller · Button 5");
    await shot(page, "mapping-learned.png");
    await control(page, "horn").getByRole("button", { name: "Save binding" }).click();
    await control(page, "horn").getByText("Xbox Controller · Button 5").waitFor();
    await page.getByRole("status").filter({ hasText: "All changes saved" }).waitFor();
    await shot(page, "mapping-saved.png");
    const learned = { source: { device: STICK, button: 5 }, target: "horn", mode: { type: "momentary" } };
    assert.deepEqual(await calls(page, /^(start_learn_mode|suggest_binding_mode|update_game_profile_bindings)$/), [
      ["start_learn_mode", { windowMs: 4000 }],
      ["suggest_binding_mode", { controlId: "horn", source: { kind: "button", device: STICK, index: 5 } }],
      ["update_game_profile_bindings", { sessionId: TSW, profileId: PROFILE, bindings: [...BR101.bindings, learned] }],
    ]);

    await page.reload();
    await control(page, "horn").getByText("Xbox Controller · Button 5").waitFor();
    await shot(page, "mapping-after-reload.png");
    await control(page, "horn").getByRole("button", { name: "Remove binding" }).click();
    await control(page, "horn").getByText("No input bound").waitFor();
    assert.deepEqual((await calls(page, /^update_game_profile_bindings$/)).map(([, a]) => a.bindings), [BR101.bindings]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("binds a hat direction chosen by hand in the Additional section", async () => {
    const { page, context, errors } = await open(mappingPath);
    await page.getByRole("tab", { name: "Additional" }).click();
    await control(page, "sifa").getByRole("button", { name: "Choose input" }).click();
    const dialog = page.getByRole("dialog", { name: "Choose input: Safety acknowledge" });
    await fieldOf(dialog, "Input").selectOption("hat");
    await dialog.getByLabel("Direction").selectOption("S");
    await shot(page, "mapping-choose-input.png");
    await dialog.getByRole("button", { name: "Use input" }).click();
    await control(page, "sifa").getByText("(hat input detected)").waitFor();
    await control(page, "sifa").getByRole("button", { name: "Save binding" }).click();
    await control(page, "sifa").getByText("Xbox Controller · Hat 0 S").waitFor();
    assert.deepEqual((await calls(page, /^update_game_profile_bindings$/)).map(([, a]) => a.bindings.at(-1)), [{ source: { device: STICK, hat: 0, direction: "S" }, target: "sifa", mode: { type: "momentary" } }]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("opens Manage Profiles from the session's mapping, and its return softkey comes back to the mapping", async () => {
    const { page, context, errors } = await open(`/session/${TSW}/mapping`);
    // The stock session has its profile, so its mapping softkey leads to the profile's mapping.
    await page.waitForFunction((p) => location.pathname === p, mappingPath);
    const view = page.locator('[data-view="GameProfileMappingView"]');
    await view.getByRole("tab", { name: "Driving" }).waitFor();
    await shot(page, "mapping-manage-profiles-way-in.png");
    await view.getByRole("link", { name: "Manage profiles" }).click();
    await page.locator('[data-view="GameProfilesPanel"]').getByRole("heading", { name: "Manage Profiles" }).waitFor();
    await page.locator('[data-view="GameProfilesPanel"]').getByText("BR 101 DE").waitFor();
    await shot(page, "mapping-manage-profiles.png");
    const back = page.locator('[data-softkey-action="return.session"]');
    assert.equal(await back.getAttribute("data-softkey-to"), mappingPath);
    await back.click();
    await page.waitForFunction((p) => location.pathname === p, mappingPath);
    await view.getByRole("tab", { name: "Driving" }).waitFor();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows a failed save's text and keeps the saved bindings", async () => {
    const { page, context } = await open(mappingPath, { failing: { update_game_profile_bindings: "io error at /data/sessions/tsw/profiles/br101.yaml: disk full" } });
    await control(page, "throttle").getByRole("button", { name: "Remove binding" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Saving bindings failed: io error at /data/sessions/tsw/profiles/br101.yaml: disk full" }).waitFor();
    await control(page, "throttle").getByText("Xbox Controller · Axis 1").waitFor();
    await shot(page, "mapping-save-failed.png");
    await context.close();
  });

  it("says that the profile loads, and why it failed", async () => {
    const loading = await open(mappingPath, { stalled: ["list_game_profiles"] });
    await loading.page.getByText("Loading profile...").waitFor();
    await shot(loading.page, "mapping-loading.png");
    await loading.context.close();
    const { page, context } = await open(mappingPath, { failing: { list_game_profiles: "Profile error: profiles folder unreadable" } });
    await page.getByRole("alert").filter({ hasText: "Profile error: profiles folder unreadable" }).waitFor();
    await shot(page, "mapping-failed.png");
    await context.close();
  });
});

describe("long names", () => {
  // Names with no space to break at: the profile's, a section's and a control's.
  const LONG = "W".repeat(300);
  const long = {
    ...BR101,
    name: LONG,
    controls: [...BR101.controls, { id: "long", name: LONG, control_type: "button", key: { code: "KeyL" } }],
    mapping_blueprint: { schemaVersion: 1, tabs: [...BR101.mapping_blueprint.tabs, { id: "long", name: LONG, groups: [{ id: "main", name: "Main", controls: [{ id: "long", type: "button", name: LONG }] }] }] },
  };
  const outside = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll("button, a")]
        .map((el) => [el.textContent.trim().slice(0, 30) || el.getAttribute("aria-label"), el.getBoundingClientRect()])
        .filter(([, r]) => r.width > 0 && (r.left < 0 || r.right > window.innerWidth))
        .map(([name, r]) => `${name}: ${Math.round(r.left)}-${Math.round(r.right)}`),
    );

  it("keep every button of the blueprint and the mapping view inside a 1,000-pixel window", async () => {
    const { page, context, errors } = await open(blueprintPath, { profiles: [long] });
    const blueprint = page.locator('[data-view="GameProfileBlueprintView"]');
    await control(page, "long").waitFor();
    assert.equal(await blueprint.locator(".tessaly-page-heading h2").textContent(), LONG);
    assert.deepEqual(await outside(page), []);
    await shot(page, "blueprint-long-names.png");

    await blueprint.getByRole("link", { name: "Open mapping" }).click();
    const mapping = page.locator('[data-view="GameProfileMappingView"]');
    await mapping.locator(".tessaly-page-heading h2").waitFor();
    assert.equal(await mapping.locator(".tessaly-page-heading h2").textContent(), LONG);
    // A section's tab is cut short, with the whole name on hover.
    const tab = mapping.locator('[role="tab"][data-section-id="long"]');
    assert.equal(await tab.getAttribute("title"), LONG);
    assert.deepEqual(await outside(page), []);
    await tab.click();
    await control(page, "long").waitFor();
    assert.deepEqual(await outside(page), []);
    await shot(page, "mapping-long-names.png");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("blueprint view", () => {
  it("adds a section and a control with a key and an endpoint, edits and removes it, and the mapping view lists it", async () => {
    const { page, context, errors } = await open(blueprintPath);
    const view = page.locator('[data-view="GameProfileBlueprintView"]');
    await control(page, "horn").getByText("Endpoint: Horn").waitFor();
    assert.equal(await control(page, "horn").locator("kbd").textContent(), "Shift + ß");
    await shot(page, "blueprint-view.png");

    await view.getByRole("button", { name: "Add section" }).click();
    const sectionDialog = page.getByRole("dialog", { name: "Add section" });
    await sectionDialog.getByLabel("Section name").fill("Brakes");
    await sectionDialog.getByRole("button", { name: "Add section" }).click();
    const brakes = page.locator('[data-section-id="section_brakes_1760000000000"]');
    await brakes.getByText("Brakes", { exact: true }).waitFor();

    await brakes.getByRole("button", { name: "Add control" }).click();
    const add = page.getByRole("dialog", { name: "Add control" });
    await add.getByLabel("Name").fill("Sander");
    await add.getByLabel("Endpoint").locator('option[value="Sander"]').waitFor({ state: "attached" });
    await add.getByLabel("Endpoint").selectOption("Sander");
    await fieldOf(add, "Key").selectOption("KeyX");
    await add.getByLabel("Ctrl").check();
    await shot(page, "blueprint-add-control.png");
    await add.getByRole("button", { name: "Save" }).click();
    const sander = brakes.locator(".tessaly-blueprint-control");
    await sander.getByText("Ctrl + X").waitFor();
    await sander.getByText("Endpoint: Sander").waitFor();
    await shot(page, "blueprint-control-added.png");
    const [[, added]] = await calls(page, /^add_blueprint_control$/);
    assert.match(added.draft.id, /^control_sander_[0-9a-z]+_[0-9a-z]{6}$/);
    assert.deepEqual({ ...added, draft: { ...added.draft, id: "-" } }, {
      sessionId: TSW,
      profileId: PROFILE,
      sectionId: "section_brakes_1760000000000",
      groupId: "main",
      draft: { id: "-", name: "Sander", control_type: "button", endpoint: "Sander", key: { code: "KeyX", modifiers: ["ControlLeft"] }, behavior: "tap", keys: null },
    });

    await control(page, "horn").getByRole("button", { name: "Edit" }).click();
    const edit = page.getByRole("dialog", { name: "Edit control: Horn" });
    await edit.locator('option[value="Throttle"]').waitFor({ state: "attached" });
    await edit.getByLabel("Endpoint").selectOption("");
    await fieldOf(edit, "Key").selectOption("KeyH");
    await shot(page, "blueprint-edit-control.png");
    await edit.getByRole("button", { name: "Save" }).click();
    await control(page, "horn").getByText("Endpoint: None").waitFor();
    await control(page, "horn").locator("kbd", { hasText: "Shift + H" }).waitFor();
    assert.deepEqual(await calls(page, /^set_blueprint_control_/), [
      ["set_blueprint_control_endpoint", { sessionId: TSW, profileId: PROFILE, controlId: "horn", endpoint: null }],
      ["set_blueprint_control_key_assignment", { sessionId: TSW, profileId: PROFILE, controlId: "horn", key: { code: "KeyH", modifiers: ["ShiftLeft"] }, behavior: "hold", keys: null }],
    ]);

    await view.getByRole("link", { name: "Open mapping" }).click();
    await page.waitForURL(`**${mappingPath}`);
    await page.getByRole("tab", { name: "Brakes" }).click();
    await page.locator('[data-view="GameProfileMappingView"] .tessaly-rule', { hasText: "Sander" }).locator("kbd", { hasText: "Ctrl + X" }).waitFor();
    await shot(page, "blueprint-control-in-mapping.png");

    await page.getByRole("link", { name: "Edit controls" }).click();
    await page.waitForURL(`**${blueprintPath}`);
    await brakes.locator(".tessaly-blueprint-control").getByRole("button", { name: "Remove control" }).click();
    await page.getByRole("dialog", { name: "Remove control" }).getByRole("button", { name: "Delete" }).click();
    await brakes.getByText("No controls in this group yet.").waitFor();
    await brakes.getByRole("button", { name: "Remove section" }).click();
    await page.getByRole("dialog", { name: "Remove section" }).getByRole("button", { name: "Delete" }).click();
    await brakes.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows the store's text when a change fails", async () => {
    const { page, context } = await open(blueprintPath, { failing: { add_blueprint_section: "invalid data: Blueprint section name must not be empty" } });
    await page.getByRole("button", { name: "Add section" }).click();
    const dialog = page.getByRole("dialog", { name: "Add section" });
    await dialog.getByLabel("Section name").fill("Cab");
    await dialog.getByRole("button", { name: "Add section" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Blueprint change failed: invalid data: Blueprint section name must not be empty" }).waitFor();
    await shot(page, "blueprint-change-failed.png");
    await context.close();
  });

  it("says that the session and the profile load, and why they failed", async () => {
    const loading = await open(blueprintPath, { stalled: ["list_game_profiles"] });
    await loading.page.getByText("Loading profile...").waitFor();
    await shot(loading.page, "blueprint-loading.png");
    await loading.context.close();
    const { page, context } = await open(blueprintPath, { failing: { list_game_sessions: "Game session error: sessions folder unreadable" } });
    await page.getByRole("alert").filter({ hasText: "Game session error: sessions folder unreadable" }).waitFor();
    await shot(page, "blueprint-failed.png");
    await context.close();
  });
});
