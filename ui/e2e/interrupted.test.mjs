// An interrupted run leaves nothing in the temporary folder: the interface's test runner during
// the type check and during the unit tests, and a test process with a browser open, each started
// with a temporary folder of its own and ended by Ctrl-C (SIGINT to its whole process group), by
// a SIGTERM to it alone, or by a SIGHUP to it alone (what npx does not pass on).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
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

// The processes that run with the temporary folder `temp` or one inside it, zombies apart.
function runningWith(temp) {
  const mark = `TMPDIR=${temp}`;
  return readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").some((v) => v === mark || v.startsWith(`${mark}/`));
    } catch {
      return false; // gone
    }
  });
}

// Starts `args` in a process group of its own with a fresh temporary folder; once it has printed
// a line that holds `ready`, sends `signal` (to the group when `group`), and gives its exit code,
// the processes of the run still there 10 s after it, and what is left in its temporary folder
// then. Each wait is bounded; it is ended then, by SIGTERM (the runner ends its checks' groups)
// and then SIGKILL.
async function interrupt(args, ready, signal, group) {
  // A short name: under the interface's test runner a browser's socket lies in a folder below
  // the runner's, this one and the test process's, and its path may have 107 characters at most.
  const temp = mkdtempSync(join(tmpdir(), "int-"));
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
      createInterface({ input: child.stdout }).on("line", (line) => line.includes(ready) && ok());
      ended.then((end) => fail(new Error(`ended (${end}) before it printed ${ready}`)));
    });
    await Promise.race([seen, bound(180_000, `no ${ready}`)]);
    process.kill(group ? -child.pid : child.pid, signal);
    const end = await Promise.race([ended, bound(30_000, `not ended by ${signal}`)]);
    // A browser goes just after the process that had it open.
    let running = runningWith(temp);
    for (let i = 0; i < 200 && running.length > 0; i++) {
      await new Promise((ok) => setTimeout(ok, 50));
      running = runningWith(temp);
    }
    return { end, running, left: readdirSync(temp) };
  } finally {
    for (const [last, ms] of [["SIGTERM", 15_000], ["SIGKILL", 0]]) {
      try {
        process.kill(-child.pid, last);
      } catch {
        break; // the group is gone
      }
      await Promise.race([ended, new Promise((ok) => setTimeout(ok, ms).unref())]);
    }
    rmSync(temp, { recursive: true, force: true });
  }
}

const CASES = [
  { signal: "SIGINT", group: true, code: 130 },
  { signal: "SIGTERM", group: false, code: 143 },
  { signal: "SIGHUP", group: false, code: 129 },
];
const RUNNER = [join("tools", "test.mjs")];

describe("an interrupted run", () => {
  for (const { signal, group, code } of CASES) {
    const how = `${signal} to ${group ? "its process group" : "it alone"}`;
    it(`the interface's test runner ended by ${how} during the type check leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(RUNNER, "== ui: type check", signal, group);
      assert.deepEqual({ end, running, left }, { end: code, running: [], left: [] });
    });
    // Once the first test file has passed, Vitest's folder of modules is there.
    it(`the interface's test runner ended by ${how} during the unit tests leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(RUNNER, "✓", signal, group);
      assert.deepEqual({ end, running, left }, { end: code, running: [], left: [] });
    });
    it(`a test process with a browser open ended by ${how} leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(["--input-type=module", "-e", BROWSER_HOLDER], "ready", signal, group);
      assert.deepEqual({ end, running, left }, { end: code, running: [], left: [] });
    });
  }
});
