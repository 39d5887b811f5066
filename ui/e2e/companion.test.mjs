// Companion mode against the real companion display server: a phone-sized Chromium pairs, the
// desktop approves through its command table, the page follows the event stream, recovers when
// the network drops and comes back without a reload, keeps the desktop's controls disabled, and
// after giving up on a network that stays down starts again once brought to the foreground; the
// phone then starts the stock Train Sim World session against a fake game and sees its DMI; when
// the desktop stops sharing the phone says so and takes no press, and it comes back by itself
// once sharing starts again.
// The desktop side is the program companion_e2e_server of the C++ build; a loopback proxy between
// browser and server stands for the phone's network.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import net from "node:net";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifactsDir, distDir, launchBrowser } from "./harness.mjs";

const SERVER = process.env.KESTRELINK_COMPANION_E2E_SERVER ?? resolve(artifactsDir, "..", "app", "companion_e2e_server");
// The build road (make test-ui) names the artifacts folder and has built the server; run by hand
// without a C++ build the suite says so and stands aside.
const required = Boolean(process.env.KESTRELINK_UI_ARTIFACTS);
const missing = !existsSync(SERVER);

/** The desktop: the real engine behind the command table, one JSON request per line. */
class Desktop {
  constructor() {
    this.child = spawn(SERVER, [distDir], { stdio: ["pipe", "pipe", "inherit"] });
    this.nextId = 1;
    this.waiting = new Map();
    this.ready = new Promise((ok, fail) => {
      this.child.once("exit", (code) => fail(new Error(`companion_e2e_server ended with ${code}`)));
      createInterface({ input: this.child.stdout }).on("line", (line) => {
        const message = JSON.parse(line);
        if (message.ready) return ok();
        const pending = this.waiting.get(message.id);
        this.waiting.delete(message.id);
        if (!pending) return;
        if ("ok" in message) pending.ok(message.ok);
        else pending.fail(new Error(String(message.err)));
      });
    });
  }
  send(request) {
    const id = this.nextId++;
    return new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail });
      this.child.stdin.write(`${JSON.stringify({ id, ...request })}\n`);
    });
  }
  call(cmd, args = {}) {
    return this.send({ cmd, args });
  }
  notify(title, message = "") {
    return this.send({ notify: { title, message } });
  }
  close() {
    return new Promise((ok) => {
      this.child.once("exit", ok);
      this.child.stdin.end();
    });
  }
}

/**
 * A loopback proxy that can drop every connection and refuse new ones until restored, refuse new
 * ones alone, and send what comes later to another port.
 */
function networkProxy(targetPort) {
  const pairs = new Set();
  const state = { up: true, refused: 0, streamsOpened: 0, target: targetPort };
  const server = net.createServer((client) => {
    if (!state.up) {
      state.refused += 1;
      client.destroy();
      return;
    }
    const upstream = net.connect(state.target, "127.0.0.1");
    const pair = { client, upstream };
    pairs.add(pair);
    client.once("data", (head) => {
      if (head.toString("latin1").startsWith("GET /events")) state.streamsOpened += 1;
    });
    client.pipe(upstream);
    upstream.pipe(client);
    const end = () => {
      client.destroy();
      upstream.destroy();
      pairs.delete(pair);
    };
    for (const s of [client, upstream]) {
      s.on("error", end);
      s.on("close", end);
    }
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () =>
      ok({
        port: server.address().port,
        state,
        drop() {
          state.up = false;
          for (const { client, upstream } of [...pairs]) {
            client.destroy();
            upstream.destroy();
          }
        },
        refuseNew() {
          state.up = false;
        },
        restore() {
          state.up = true;
        },
        retarget(port) {
          state.target = port;
        },
        close: () => new Promise((done) => server.close(() => done())),
      }),
    ),
  );
}

/** Waits for a condition the test asserts, polling; fails with `what` after `limitMs`. */
async function until(what, check, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Sends numbered notifications until the page shows one: the stream follows the engine. */
async function untilStreamDelivers(desktop, page, prefix) {
  let n = 0;
  return until(`a "${prefix}" notification on the page`, async () => {
    await desktop.notify(`${prefix}-${n++}`, "from the desktop");
    const shown = await page.getByText(new RegExp(`^${prefix}-\\d+$`)).count();
    return shown > 0;
  });
}

const PHONE = {
  viewport: { width: 390, height: 844 },
  deviceScaleFactor: 3,
  isMobile: true,
  hasTouch: true,
  userAgent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
};

describe("companion mode against the real server", { skip: missing && !required ? `no ${SERVER}; build the C++ tree first` : false }, () => {
  let desktop;
  let proxy;
  let browser;
  let page;
  const shots = join(artifactsDir, "companion");

  before(async () => {
    assert.ok(!missing, `${SERVER} is missing: build the C++ tree first`);
    mkdirSync(shots, { recursive: true });
    desktop = new Desktop();
    await desktop.ready;
    browser = await launchBrowser();
  });

  after(async () => {
    await page?.context().close();
    await browser?.close();
    await proxy?.close();
    await desktop?.close();
  });

  it("pairs once the desktop approves, follows the stream, recovers from a dropped network and disables the desktop's controls", async () => {
    const started = await desktop.call("start_companion_display_session");
    assert.equal(started.state, "active");
    const token = new URL(started.url).searchParams.get("t");
    const serverPort = Number(started.bound_addr.slice(started.bound_addr.lastIndexOf(":") + 1));
    proxy = await networkProxy(serverPort);

    const context = await browser.browser.newContext(PHONE);
    // The page runs under the server's content security policy: nothing it does is refused.
    await context.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page = await context.newPage();
    const refused = [];
    page.on("console", (m) => {
      if (/Content Security Policy/i.test(m.text())) refused.push(m.text());
    });
    await page.goto(`http://127.0.0.1:${proxy.port}/?t=${encodeURIComponent(token)}`);

    // The pairing gate: the code the desktop lists, the interface not drawn yet.
    const gate = page.locator('.companion-pairing-screen[data-pairing-state="pending"]');
    await gate.waitFor({ timeout: 30_000 });
    const code = (await page.locator(".companion-pairing-screen-code").textContent()).trim();
    await page.screenshot({ path: join(shots, "pairing-pending.png") });
    const listed = await desktop.call("get_companion_display_status");
    assert.deepEqual(
      listed.pending_pairings.map((p) => [p.code, p.device_name]),
      [[code, "Phone"]],
    );
    assert.equal(await page.locator('[data-view="CompanionNoSession"]').count(), 0);

    // The desktop approves through its command table; the next poll lets the phone in.
    const approved = await desktop.call("approve_companion_display_pairing", { code });
    assert.deepEqual(approved.pending_pairings, []);
    await page.locator('[data-view="CompanionNoSession"]').waitFor({ timeout: 30_000 });
    assert.equal(await page.locator(".companion-pairing-screen").count(), 0);
    assert.equal(await page.locator("html").getAttribute("data-companion"), "true");
    await page.getByText("No active session").waitFor();
    await untilStreamDelivers(desktop, page, "first");
    await page.screenshot({ path: join(shots, "trusted.png") });

    // The network drops: the page tries again while it is down, and picks up once it is back.
    await page.evaluate(() => {
      window.__sameDocument = "kept";
    });
    const opened = proxy.state.streamsOpened;
    proxy.drop();
    await until("a reconnect attempt while the network is down", () => proxy.state.refused > 0);
    proxy.restore();
    await until("a new event stream", () => proxy.state.streamsOpened > opened);
    await untilStreamDelivers(desktop, page, "back");
    assert.equal(await page.evaluate(() => window.__sameDocument), "kept");
    assert.equal(await page.evaluate(() => performance.getEntriesByType("navigation").length), 1);

    // The desktop's own controls stay disabled on the phone; its settings otherwise work. The
    // phone's routes live in the address's fragment, behind the page's own address and token.
    const go = (path) =>
      page.evaluate((p) => {
        location.hash = p;
      }, path);
    await go("/settings/network");
    const keyFile = page.locator('button[data-setting="key-file"]');
    await keyFile.waitFor({ timeout: 30_000 });
    assert.equal(await keyFile.isDisabled(), true);
    assert.match(await keyFile.textContent(), /Desktop only/);
    await go("/settings/general");
    const opacity = page.locator(".settings-percent-slider");
    await opacity.waitFor({ timeout: 30_000 });
    assert.equal(await opacity.isDisabled(), true);
    await page.screenshot({ path: join(shots, "settings-general.png") });
    assert.equal(await page.evaluate(() => window.__sameDocument), "kept");
    assert.deepEqual(refused, []);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    // The device secret stays in the page's storage, never in a cookie that goes to every port.
    assert.deepEqual(await context.cookies(), []);
  });

  it("gives up while the network stays down, showing no session, and starts again when brought to the foreground", async () => {
    assert.ok(page, "the first case pairs the page");
    proxy.drop();
    // After three failed reconnects the page reports the service unavailable: no session, so it
    // returns home from the settings page it was on.
    await until("the page back home without a session", () => page.evaluate(() => location.hash === "#/"), 60_000);
    await page.getByText("No active session").waitFor();
    const opened = proxy.state.streamsOpened;
    proxy.restore();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await until("a new event stream after the resume", () => proxy.state.streamsOpened > opened);
    await untilStreamDelivers(desktop, page, "resumed");
    assert.equal(await page.evaluate(() => window.__sameDocument), "kept");
  });

  it("starts the stock Train Sim World session from the phone and shows its DMI", async () => {
    assert.ok(page, "the first case pairs the page");
    const session = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    await desktop.send({ window: { handle: 0x77, class: "UnrealWindow", title: "Train Sim World 6" } });
    await desktop.send({ tsw_value: { endpoint: "CurrentDrivableActor.Function.HUD_GetSpeed", value: 25 } }); // m/s
    // The phone's own command request, with the credential it paired with.
    const started = await page.evaluate(async (id) => {
      const credential = JSON.parse(localStorage.getItem("kestrelink.companion.credential"));
      const response = await fetch(`/invoke?t=${encodeURIComponent(window.__KESTRELINK_TOKEN__)}`, {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "X-Kestrelink-Device-Id": credential.deviceId,
          "X-Kestrelink-Device-Secret": credential.deviceSecret,
        },
        body: JSON.stringify({ cmd: "start_game_session", args: { sessionId: id } }),
      });
      return response.json();
    }, session);
    assert.ok("ok" in started, JSON.stringify(started));
    assert.equal(started.ok.session.id, session);
    // The page follows the desktop's session to its page, whose DMI shows the game's speed.
    await until("the session's page", () => page.evaluate((id) => location.hash === `#/session/${id}`, session));
    const dial = page.locator("svg.dmi-screen [data-dmi-area='B'][data-dmi-speed='90']");
    await dial.waitFor({ timeout: 40_000 });
    await page.screenshot({ path: join(shots, "tsw-session-dmi.png") });
    await desktop.send({ tsw_value: { endpoint: "CurrentDrivableActor.Function.HUD_GetSpeed", value: 12.5 } });
    await page.locator("svg.dmi-screen [data-dmi-area='B'][data-dmi-speed='45']").waitFor({ timeout: 30_000 });
    await desktop.call("stop_game_session");
  });

  it("says that sharing stopped, takes no press, and comes back by itself once sharing starts again", async () => {
    assert.ok(page, "the first case pairs the page");
    await page.getByText("No active session").waitFor({ timeout: 30_000 });
    // While sharing is stopped the phone's address refuses it, as a stopped desktop does: a port
    // the desktop lets go of meanwhile may be taken by another test's server.
    proxy.refuseNew();
    await desktop.call("stop_companion_display_session");
    const notice = page.locator('.companion-link-notice[data-link-reason="sharing_stopped"]');
    await notice.waitFor({ timeout: 30_000 });
    await page.getByRole("alertdialog", { name: "Sharing was stopped on the desktop" }).waitFor();
    // Whatever the phone showed lies behind it, its softkeys and toasts too: a press anywhere
    // lands on the notice.
    const missed = await page.evaluate(() => {
      const out = [];
      for (const y of [20, innerHeight / 2, innerHeight - 20]) {
        for (const x of [20, innerWidth / 2, innerWidth - 20]) {
          const hit = document.elementFromPoint(x, y);
          if (!hit?.closest(".companion-link-notice")) out.push(`${x},${y}: ${hit?.tagName}.${hit?.className}`);
        }
      }
      return out;
    });
    assert.deepEqual(missed, []);
    await page.screenshot({ path: join(shots, "sharing-stopped.png") });

    const opened = proxy.state.streamsOpened;
    const refusedBefore = proxy.state.refused;
    await until("the phone trying again while sharing is stopped", () => proxy.state.refused > refusedBefore);
    const again = await desktop.call("start_companion_display_session");
    proxy.retarget(Number(again.bound_addr.slice(again.bound_addr.lastIndexOf(":") + 1)));
    proxy.restore();
    await until("a new event stream once sharing is back", () => proxy.state.streamsOpened > opened);
    await until("the notice gone", async () => (await page.locator(".companion-link-notice").count()) === 0);
    await untilStreamDelivers(desktop, page, "shared-again");
    assert.equal(await page.evaluate(() => window.__sameDocument), "kept");
    await page.screenshot({ path: join(shots, "sharing-back.png") });
  });
});
