// The desktop views in Chromium against the real command layer: the page's shell calls go to the
// engine's own command table and the engine's events come back to the page, through the program
// desktop_e2e_server of the C++ build (the engine with the fake Train Sim World server behind
// it). The telemetry view browses the fake game's tree, the settings view switches live weather,
// the session devices panel holds the engine's device monitor streaming while it is shown and
// its rule wizard learns a button from the engine's live input, and profile management creates
// and clones game profiles in the engine's store.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifactPath, artifactsDir, fakeShellScript, launchBrowser, serveDist } from "./harness.mjs";

const SERVER = process.env.KESTRELINK_DESKTOP_E2E_SERVER ?? resolve(artifactsDir, "..", "app", "desktop_e2e_server");
// The build road (make test-ui) names the artifacts folder and has built the server; run by hand
// without a C++ build the suite says so and stands aside.
const required = Boolean(process.env.KESTRELINK_UI_ARTIFACTS);
const missing = !existsSync(SERVER);
const STOCK_TSW = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const STICK = "sdl:0300000000e2e0000000000000000000";

/** The engine side: one JSON request per line; answers by id, events to whoever listens. */
class Engine {
  constructor() {
    this.child = spawn(SERVER, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.nextId = 1;
    this.waiting = new Map();
    this.onEvent = () => {};
    this.ready = new Promise((ok, fail) => {
      this.child.once("exit", (code) => fail(new Error(`desktop_e2e_server ended with ${code}`)));
      createInterface({ input: this.child.stdout }).on("line", (line) => {
        const message = JSON.parse(line);
        if (message.ready) return ok();
        if (message.event) return this.onEvent(message.event, message.payload);
        const pending = this.waiting.get(message.id);
        this.waiting.delete(message.id);
        if (pending) pending(message);
      });
    });
  }
  send(request) {
    const id = this.nextId++;
    return new Promise((ok) => {
      this.waiting.set(id, ok);
      this.child.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  }
  /** The command's answer; throws its error text. */
  async call(cmd, args = {}) {
    const answer = await this.send({ cmd, args });
    if ("err" in answer) throw new Error(String(answer.err));
    return answer.ok;
  }
  close() {
    return new Promise((ok) => {
      this.child.once("exit", ok);
      this.child.stdin.end();
    });
  }
}

// The shell's page interface: every command goes to the test process, which hands it to the
// engine; the engine's answer ({ok} or {err}) is the command's.
const forward = (cmd, args) => (cmd.startsWith("plugin:") ? undefined : window.__desktopInvoke(cmd, args ?? {}));

async function until(check, what, limit = 20_000) {
  const end = Date.now() + limit;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe("desktop views against the real command layer", { skip: !required && missing ? `no ${SERVER}` : false }, () => {
  let engine;
  let server;
  let origin;
  let browser;
  let page = null;

  before(async () => {
    assert.ok(!missing, `the C++ build makes ${SERVER}`);
    engine = new Engine();
    await engine.ready;
    // The tours were seen: the views open where the tests go.
    const settings = await engine.call("get_settings");
    settings.ui = { ...settings.ui, onboarding_version: 5, game_session_onboarding_version: 1, tsw_onboarding_version: 2 };
    await engine.call("update_settings", { patch: settings });
    engine.onEvent = (event, payload) => {
      page?.evaluate(([e, p]) => window.__fakeShell?.emit(e, p), [event, payload]).catch(() => {});
    };
    ({ server, origin } = await serveDist());
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.close();
    await engine?.close();
  });

  async function open(path) {
    const context = await browser.browser.newContext({ viewport: { width: 1000, height: 692 }, reducedMotion: "reduce" });
    page = await context.newPage();
    page.setDefaultTimeout(15_000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.exposeFunction("__desktopInvoke", (cmd, args) => engine.send({ cmd, args }));
    await page.addInitScript(fakeShellScript({}, forward));
    await page.goto(origin + path);
    return { page, context, errors };
  }
  const shot = async (name) => {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: artifactPath(name) });
  };

  it("switches live weather: the setting is saved and the engine's status follows", async () => {
    const { context, errors } = await open("/settings/weather");
    const button = page.locator('[data-setting="live-weather"]');
    await button.waitFor();
    const before = (await engine.call("get_settings")).live_weather.enabled;
    assert.equal(await button.getAttribute("data-active"), String(before));
    await button.click();
    await until(async () => (await engine.call("get_settings")).live_weather.enabled === !before, "the saved setting");
    await until(async () => (await engine.call("get_live_weather_status")).enabled === !before, "the weather status");
    assert.equal(await button.getAttribute("data-active"), String(!before));
    await button.click();
    await until(async () => (await engine.call("get_live_weather_status")).enabled === before, "the status switched back");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("streams the device monitor while the session devices panel is shown, and stops when it goes", async () => {
    const { context, errors } = await open(`/session/${STOCK_TSW}/devices`);
    const panel = page.locator('[data-view="SessionDevicesPanel"]');
    await panel.waitFor();
    const streaming = async () => (await engine.send({ streaming: {} })).ok;
    await until(async () => (await streaming()) === 1, "the page's view to count");
    await panel.locator(".tessaly-badge", { hasText: "Live" }).first().waitFor();
    await shot("desktop-devices-live.png");
    await page.locator('[data-softkey-action="nav.home"]').click();
    await until(async () => (await streaming()) === 0, "the view to be given back");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("learns the button pressed on the engine's side in the rule wizard", async () => {
    const { context, errors } = await open(`/session/${STOCK_TSW}/devices`);
    const panel = page.locator('[data-view="SessionDevicesPanel"]');
    await panel.getByRole("tab", { name: "Rules" }).click();
    await panel.getByRole("button", { name: "New Rule" }).click();
    const wizard = page.getByRole("dialog", { name: "New Rule" });
    await wizard.waitFor();
    // Pressed once the session's start state is taken: after its first poll.
    await page.waitForFunction(() => {
      const names = window.__fakeShell.calls.map(([c]) => c);
      return names.indexOf("poll_learn_commit") > names.indexOf("start_learn_mode") && names.includes("start_learn_mode");
    });
    await engine.send({ button: { device: STICK, index: 3, pressed: true } });
    await engine.send({ button: { device: STICK, index: 3, pressed: false } });
    await wizard.getByText("Input: Button 3").waitFor();
    await shot("desktop-rule-wizard-learned.png");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("creates and clones a game profile that the engine stores", async () => {
    const { context, errors } = await open(`/session/${STOCK_TSW}/profiles/manage`);
    const list = page.locator(".tessaly-profile-list");
    await page.getByRole("button", { name: "New Profile" }).click();
    const create = page.getByRole("dialog", { name: "New Game Profile" });
    await create.getByLabel("Name").fill("  Night shift ");
    await create.getByRole("button", { name: "Create" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Game Profile created" }).waitFor();
    await list.getByText("Night shift").waitFor();
    const stored = async () => (await engine.call("list_game_profiles", { sessionId: STOCK_TSW })).map((p) => p.name);
    assert.ok((await stored()).includes("Night shift"), JSON.stringify(await stored()));

    const made = (await engine.call("list_game_profiles", { sessionId: STOCK_TSW })).find((p) => p.name === "Night shift");
    await list.locator(`[data-profile-id="${made.id}"]`).getByRole("button", { name: "Clone Game Profile" }).click();
    const clone = page.getByRole("dialog", { name: "Clone Game Profile" });
    assert.equal(await clone.getByLabel("Name").inputValue(), "Night shift Copy");
    await clone.getByRole("button", { name: "Create" }).click();
    await page.locator(".kestrelink-toast", { hasText: "Game Profile cloned" }).waitFor();
    await until(async () => (await stored()).includes("Night shift Copy"), "the clone in the engine's store");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a launch of a session without a game profile leaves the running session and leads to its profiles", async () => {
    await engine.send({ window: { handle: 0x79, class: "UnrealWindow", title: "Train Sim World 6" } });
    await engine.call("start_game_session", { sessionId: STOCK_TSW, profileId: null });
    await until(async () => (await engine.call("get_active_game_session")).state === "active", "the session to run");
    const bare = await engine.call("create_game_session", { displayName: "Branch Line", kind: "custom", windowMatch: null });
    const { context, errors } = await open("/");
    await page.locator(`.tessaly-session-card[data-session-id="${bare.id}"]`).getByRole("button", { name: "Launch" }).click();
    await page.getByRole("dialog", { name: "Stop active session" }).getByRole("button", { name: "Stop" }).click();
    const toast = page.locator(".kestrelink-toast", { hasText: "Branch Line has no game profile yet." });
    await toast.waitFor();
    await shot("desktop-launch-without-profile.png");
    const status = await engine.call("get_active_game_session");
    assert.equal(status.state, "active");
    assert.equal(status.session.id, STOCK_TSW);
    await toast.getByRole("button", { name: "Manage profiles" }).click();
    await page.waitForURL(`${origin}/session/${bare.id}/profiles/manage`);
    await engine.call("stop_game_session");
    await engine.call("delete_game_session", { id: bare.id });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("browses the fake game's endpoint tree while a Train Sim World session runs", async () => {
    await engine.send({ window: { handle: 0x78, class: "UnrealWindow", title: "Train Sim World 6" } });
    await engine.call("start_game_session", { sessionId: STOCK_TSW, profileId: null });
    await until(async () => (await engine.call("get_active_game_session")).state === "active", "the session to run");
    const { context, errors } = await open(`/session/${STOCK_TSW}/telemetry`);
    await page.locator(".telemetry-view").waitFor();
    const actor = page.locator(".telemetry-tree > .telemetry-node-list > .telemetry-node", { hasText: "CurrentDrivableActor" });
    await actor.first().waitFor();
    await actor.first().getByRole("button", { name: "Expand node" }).first().click();
    await actor.first().locator(".telemetry-node-list .telemetry-node").first().waitFor();
    await shot("desktop-telemetry-tree.png");
    await engine.call("stop_game_session");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
