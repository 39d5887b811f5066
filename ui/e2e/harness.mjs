// Serves the built page on loopback and drives it in Debian's headless Chromium, with a scripted
// stand-in for the desktop shell's page interface.
import { createReadStream, existsSync, mkdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { browserTemp, makeScratch } from "../tools/scratch.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, "..", "dist");
export const artifactsDir = resolve(process.env.KESTRELINK_UI_ARTIFACTS ?? join(here, "..", "..", "build", "ui-e2e"));
const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// What this test process and what it starts keep in temporary folders (Playwright's profiles,
// Chromium's sockets, the browsers' homes, the desktop programs' homes) goes to one folder of the
// process's own, removed when the process ends: also by Ctrl-C, which ends the test processes
// before their after hooks run, or by the runner's SIGTERM. A browser's own temporary folder lies
// there too where its sockets' paths fit, else in a short folder outside, removed with it.
const scratchDir = makeScratch("kestrelink-e2e-");
process.env.TMPDIR = scratchDir;
const outside = new Set();
const removeScratch = () => {
  for (const folder of [...outside, scratchDir]) {
    try {
      rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
    } catch {
      // A browser may still write there as it dies. Under the runner the run's folders hold this
      // one and go at its end; an exit handler that threw would leave the process running on
      // instead (node:test catches the error).
    }
  }
};
process.on("exit", removeScratch);
// On a signal the browsers still open close first, for a bounded time: one that is killed as the
// process ends may still write into its profile while the folder goes.
const open = new Set();
let ending = false;
for (const [signal, code] of [["SIGINT", 130], ["SIGTERM", 143], ["SIGHUP", 129]]) {
  process.on(signal, async () => {
    if (ending) return;
    ending = true;
    const bound = new Promise((ok) => setTimeout(ok, 3_000).unref());
    await Promise.race([Promise.allSettled([...open].map((b) => b.close())), bound]);
    process.exit(code);
  });
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

/** A static server of the built page; unknown paths answer the page itself, as the shell does. */
export function serveDist() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, "");
    let file = resolve(distDir, rel);
    if (!file.startsWith(distDir + sep) || !existsSync(file) || statSync(file).isDirectory()) file = join(distDir, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

export async function launchBrowser() {
  // Playwright gives every launch a new, empty profile folder of its own and removes it on close;
  // what Chromium keeps beside its profile (crash reports, caches, the sound server's runtime
  // folder) goes to a scratch home of the same life rather than the user's. Both lie in the
  // process's scratch folder.
  const home = makeScratch("kestrelink-browser-home-");
  const temp = browserTemp(scratchDir);
  if (temp !== scratchDir) outside.add(temp);
  const env = {
    ...process.env,
    TMPDIR: temp,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  const removeHome = () => {
    rmSync(home, { recursive: true, force: true });
    if (outside.delete(temp)) rmSync(temp, { recursive: true, force: true });
  };
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      env,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      timeout: 30_000,
    });
  } catch (e) {
    removeHome();
    throw e;
  }
  // Playwright kills the browsers still open when the process ends, in a handler that it adds at
  // a launch: the scratch folder is removed after that, so that no browser writes there then.
  process.off("exit", removeScratch);
  process.on("exit", removeScratch);
  const handle = {
    browser,
    async close() {
      open.delete(handle);
      try {
        await browser.close();
      } finally {
        removeHome();
      }
    },
  };
  open.add(handle);
  return handle;
}

/**
 * The fake shell: answers commands from a table of command names and answers, serialised into the
 * page; records every call and lets the test emit shell events. The table stays reachable as
 * `window.__fakeShell.answers`, so a test can change what later calls answer. A `respond` function
 * (also serialised) may answer a call first: it gets the name, the arguments and the fake shell and
 * returns `{ ok: value }`, `{ err: text }`, a promise of either, or undefined for the table's answer.
 */
export function fakeShellScript(answers, respond) {
  return `(() => {
    const respond = ${respond ? respond.toString() : "null"};
    const listeners = new Map();
    let nextId = 1;
    window.__fakeShell = {
      answers: ${JSON.stringify(answers)},
      calls: [],
      emit(event, payload) {
        for (const [id, entry] of listeners) if (entry.event === event) entry.handler(payload);
      },
      listenerCount(event) {
        return [...listeners.values()].filter((e) => e.event === event).length;
      },
    };
    const fromTable = (cmd) => {
      const answers = window.__fakeShell.answers;
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) return Promise.resolve(structuredClone(answers[cmd]));
      if (cmd.startsWith("plugin:")) return Promise.resolve(null);
      return Promise.reject("Command " + cmd + " not found");
    };
    window.__KESTRELINK_SHELL__ = {
      invoke(cmd, args) {
        window.__fakeShell.calls.push([cmd, args]);
        const own = respond ? respond(cmd, args, window.__fakeShell) : undefined;
        if (own === undefined) return fromTable(cmd);
        return Promise.resolve(own).then((r) => {
          if (r === undefined) return fromTable(cmd);
          if (r && Object.prototype.hasOwnProperty.call(r, "err")) return Promise.reject(r.err);
          return structuredClone(r.ok);
        });
      },
      listen(event, handler) {
        const id = nextId++;
        listeners.set(id, { event, handler });
        return Promise.resolve(id);
      },
      unlisten(_event, id) {
        listeners.delete(id);
      },
      convertFileSrc(path) {
        return "asset://localhost/" + encodeURIComponent(path);
      },
    };
  })();`;
}

// The companion display server as a phone's page meets it, answered in the page: the pairing
// trusts the phone, commands answer from the table, and the event stream carries what the test
// emits.
export function fakePeerScript(table) {
  return `(() => {
    window.__KESTRELINK_COMPANION__ = true;
    window.__KESTRELINK_TOKEN__ = "phone-token";
    const streams = new Set();
    window.__fakePeer = {
      answers: ${JSON.stringify(table)},
      emit(event) {
        for (const s of streams) s.dispatchEvent(new MessageEvent("engine_event", { data: JSON.stringify(event) }));
      },
      openStreams: () => streams.size,
    };
    const json = (body) => new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = new URL(typeof input === "string" ? input : input.url, location.href);
      if (url.pathname === "/pair") return Promise.resolve(json({ status: "trusted" }));
      if (url.pathname !== "/invoke") return realFetch(input, init);
      const { cmd } = JSON.parse(init.body);
      const answers = window.__fakePeer.answers;
      return Promise.resolve(json(Object.prototype.hasOwnProperty.call(answers, cmd) ? { ok: answers[cmd] } : { err: "Command " + cmd + " not found" }));
    };
    window.EventSource = class extends EventTarget {
      constructor(url) {
        super();
        this.url = url;
        this.readyState = 0;
        setTimeout(() => {
          this.readyState = 1;
          streams.add(this);
          this.dispatchEvent(new Event("open"));
        });
      }
      close() {
        this.readyState = 2;
        streams.delete(this);
      }
    };
  })();`;
}

/** The settings' tour versions of a user who has been through every tour, so none opens over a view. */
export const TOURS_SEEN = { onboarding_version: 5, game_session_onboarding_version: 1, tsw_onboarding_version: 2 };

export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/**
 * Serves the page and starts Chromium around one test file's suites; `open` makes a page with the
 * fake shell, 1000 × 692 unless the options name another viewport, collecting the page's errors.
 */
export function pageHarness(hooks) {
  const state = { origin: null };
  let server;
  let browser;
  hooks.before(async () => {
    let origin;
    ({ server, origin } = await serveDist());
    state.origin = origin;
    browser = await launchBrowser();
  });
  hooks.after(async () => {
    await browser?.close();
    server?.close();
  });
  state.open = async (path, script, { viewport = { width: 1000, height: 692 } } = {}) => {
    const context = await browser.browser.newContext({ viewport, reducedMotion: "reduce" });
    const page = await context.newPage();
    // Every wait is for a condition; the bound only decides how long a loaded machine may take to
    // draw a page opened in a new context.
    page.setDefaultTimeout(30_000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(script);
    await page.goto(state.origin + path);
    return { page, context, errors };
  };
  return state;
}
