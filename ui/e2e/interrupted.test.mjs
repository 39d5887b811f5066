// An interrupted run leaves nothing in the temporary folder: the interface's test runner and a
// test process with a browser open, each started with a temporary folder of its own and ended
// by Ctrl-C (SIGINT to its whole process group) or by a SIGTERM to it alone.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const harness = pathToFileURL(join(ui, "e2e", "harness.mjs")).href;
// A test process of the end-to-end suite, holding a browser open until it is ended.
const BROWSER_HOLDER = `import { launchBrowser } from ${JSON.stringify(harness)};
await launchBrowser();
console.log("ready");
setInterval(() => {}, 1 << 30);`;

// Starts `args` in a process group of its own with a fresh temporary folder; once it has printed
// a line starting with `ready`, sends `signal` (to the group when `group`), and gives its exit
// code and what is left in its temporary folder. Each wait is bounded; the group is killed then.
async function interrupt(args, ready, signal, group) {
  const temp = mkdtempSync(join(tmpdir(), "kestrelink-interrupted-"));
  const child = spawn(process.execPath, args, {
    cwd: ui,
    detached: true,
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, TMPDIR: temp, KESTRELINK_UI_LOOPBACK_ONLY: "1" },
  });
  const ended = new Promise((ok) => child.once("exit", (code, sig) => ok(code ?? sig)));
  const bound = (ms, what) => new Promise((_, fail) => setTimeout(() => fail(new Error(`${what} within ${ms / 1000} s`)), ms).unref());
  try {
    const seen = new Promise((ok, fail) => {
      createInterface({ input: child.stdout }).on("line", (line) => line.startsWith(ready) && ok());
      ended.then((end) => fail(new Error(`ended (${end}) before it printed ${ready}`)));
    });
    await Promise.race([seen, bound(60_000, `no ${ready}`)]);
    process.kill(group ? -child.pid : child.pid, signal);
    const end = await Promise.race([ended, bound(30_000, `not ended by ${signal}`)]);
    return { end, left: readdirSync(temp) };
  } finally {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // the group is gone
    }
    rmSync(temp, { recursive: true, force: true });
  }
}

const CASES = [
  { signal: "SIGINT", group: true, code: 130 },
  { signal: "SIGTERM", group: false, code: 143 },
];

describe("an interrupted run", () => {
  for (const { signal, group, code } of CASES) {
    const how = `${signal} to ${group ? "its process group" : "it alone"}`;
    it(`the interface's test runner ended by ${how} during a check leaves no folder`, async () => {
      const { end, left } = await interrupt([join("tools", "test.mjs")], "== ui: type check", signal, group);
      assert.deepEqual({ end, left }, { end: code, left: [] });
    });
    it(`a test process with a browser open ended by ${how} leaves no folder`, async () => {
      const { end, left } = await interrupt(["--input-type=module", "-e", BROWSER_HOLDER], "ready", signal, group);
      assert.deepEqual({ end, left }, { end: code, left: [] });
    });
  }
});
