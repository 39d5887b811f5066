// An interrupted run leaves nothing in the temporary folder: the interface's test runner during
// the type check and during the unit tests, and a test process with a browser open, each started
// with a temporary folder of its own and ended by Ctrl-C (SIGINT to its whole process group), by
// a SIGTERM to it alone, or by a SIGHUP to it alone (what npx does not pass on). The runner ends
// by the signal itself. A browser starts and goes the same way under a TMPDIR too long for the
// sockets that it keeps there.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { constants } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { endProcessesIn, makeScratch, processesIn, shortFoldersLeft } from "../tools/scratch.mjs";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const harness = pathToFileURL(join(ui, "e2e", "harness.mjs")).href;
// A test process of the end-to-end suite, holding a browser open until it is ended.
const BROWSER_HOLDER = `import { launchBrowser } from ${JSON.stringify(harness)};
await launchBrowser();
console.log("ready");
setInterval(() => {}, 1 << 30);`;

// Runs a command on a terminal of its own (a pseudo-terminal, which the command's session has as
// its controlling terminal) and copies what it writes there; a SIGHUP closes the terminal, as a
// terminal window that is closed does. Its last line says how the command ended.
const ON_A_TERMINAL = String.raw`
import os, signal, sys
pid, fd = os.forkpty()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
signal.signal(signal.SIGHUP, lambda *_: os.close(fd))
try:
    while data := os.read(fd, 65536):
        os.write(1, data)
except OSError:
    pass
_, status = os.waitpid(pid, 0)
if os.WIFSIGNALED(status):
    end = signal.Signals(os.WTERMSIG(status)).name
else:
    end = os.WEXITSTATUS(status)
print("", "terminal: %s" % end, sep="\n", flush=True)
`;

// Ends the process group `pid` and what runs in the folder `temp`, and removes the folder and the
// short folders that `pid` left outside it. The group is ended by its id, since its leader may not
// have the folder yet (it has not yet started its program).
function endAll(temp, pid) {
  try {
    process.kill(-pid, "SIGKILL");
  } catch {
    // gone
  }
  endProcessesIn(temp);
  for (const folder of [temp, ...shortFoldersLeft(pid)]) rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
}
// However this test process ends (a signal that the runner passes on, or the loss of its output
// when the test runner above it has gone first), what the case under way started, in process
// groups of their own, ends, and its folders go.
const cases = new Map();
process.on("exit", () => {
  for (const [scratch, pid] of cases) {
    try {
      endAll(scratch, pid);
    } catch {
      // an exit handler that threw would leave the process running on (node:test catches it)
    }
  }
});
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(128 + constants.signals[signal]));

// Starts `args` in a process group of its own with a fresh temporary folder (of `length`
// characters at least), on a terminal of its own when `terminal`; once it has printed a line that
// holds `ready`, sends `signal` (to the group when `group`; SIGHUP closes the terminal), and gives
// its exit code or the signal that ended it, the processes of the run still there 10 s after it,
// and what is left in its temporary folder then, or outside it of a browser it started. Each wait
// is bounded; it is ended then, by SIGTERM (the runner ends its checks' groups) and then SIGKILL.
async function interrupt(args, ready, signal, { group = false, length = 0, terminal = false } = {}) {
  // A short name: under the interface's test runner this folder lies in the runner's.
  const scratch = makeScratch("int-");
  const temp = length > scratch.length + 1 ? join(scratch, "t".repeat(length - scratch.length - 1)) : scratch;
  if (temp !== scratch) mkdirSync(temp);
  const env = { ...process.env, TMPDIR: temp, KESTRELINK_UI_LOOPBACK_ONLY: "1" };
  // On a terminal, the runner as a user starts it: through the loopback-only wrapper.
  if (terminal) delete env.KESTRELINK_UI_LOOPBACK_ONLY;
  const command = terminal ? ["python3", "-c", ON_A_TERMINAL, process.execPath, ...args] : [process.execPath, ...args];
  const child = spawn(command[0], command.slice(1), { cwd: ui, detached: true, stdio: ["ignore", "pipe", "inherit"], env });
  cases.set(scratch, child.pid);
  let onTerminal = null;
  const ended = new Promise((ok) => child.once("exit", (code, sig) => ok(onTerminal ?? code ?? sig)));
  const bound = (ms, what) => new Promise((_, fail) => setTimeout(() => fail(new Error(`${what} within ${ms / 1000} s`)), ms).unref());
  try {
    const seen = new Promise((ok, fail) => {
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (line.includes(ready)) ok();
        const end = /^terminal: (\w+)$/.exec(line)?.[1];
        if (end) onTerminal = /^\d+$/.test(end) ? Number(end) : end;
      });
      ended.then((end) => fail(new Error(`ended (${end}) before it printed ${ready}`)));
    });
    await Promise.race([seen, bound(180_000, `no ${ready}`)]);
    process.kill(group ? -child.pid : child.pid, signal);
    const end = await Promise.race([ended, bound(30_000, `not ended by ${signal}`)]);
    // A browser goes just after the process that had it open.
    let running = processesIn(temp);
    for (let i = 0; i < 200 && running.length > 0; i++) {
      await new Promise((ok) => setTimeout(ok, 50));
      running = processesIn(temp);
    }
    return { end, running, left: [...readdirSync(temp), ...shortFoldersLeft(child.pid)] };
  } finally {
    for (const [last, ms] of [["SIGTERM", 15_000], ["SIGKILL", 0]]) {
      try {
        process.kill(-child.pid, last);
      } catch {
        break; // the group is gone
      }
      await Promise.race([ended, new Promise((ok) => setTimeout(ok, ms).unref())]);
    }
    // What runs on in a session of its own (on a terminal) is not in that group.
    endAll(scratch, child.pid);
    cases.delete(scratch);
  }
}

const CASES = [
  { signal: "SIGINT", group: true, code: 130 },
  { signal: "SIGTERM", group: false, code: 143 },
  { signal: "SIGHUP", group: false, code: 129 },
];
const RUNNER = [join("tools", "test.mjs")];
const HOLDER = ["--input-type=module", "-e", BROWSER_HOLDER];
// Debian's libpam-tmpdir gives each user /tmp/user/<uid>; a home's tmp folder is longer.
const LONG_TMPDIR = 60;

describe("an interrupted run", () => {
  for (const { signal, group, code } of CASES) {
    const how = `${signal} to ${group ? "its process group" : "it alone"}`;
    it(`the interface's test runner ended by ${how} during the type check leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(RUNNER, "== ui: type check", signal, { group });
      assert.deepEqual({ end, running, left }, { end: signal, running: [], left: [] });
    });
    // Once the first test file has passed, Vitest's folder of modules is there.
    it(`the interface's test runner ended by ${how} during the unit tests leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(RUNNER, "✓", signal, { group });
      assert.deepEqual({ end, running, left }, { end: signal, running: [], left: [] });
    });
    it(`a test process with a browser open ended by ${how} leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(HOLDER, "ready", signal, { group });
      assert.deepEqual({ end, running, left }, { end: code, running: [], left: [] });
    });
    it(`a test process with a browser open under a TMPDIR of ${LONG_TMPDIR} characters ended by ${how} leaves nothing running and no folder`, async () => {
      const { end, running, left } = await interrupt(HOLDER, "ready", signal, { group, length: LONG_TMPDIR });
      assert.deepEqual({ end, running, left }, { end: code, running: [], left: [] });
    });
  }
  it("the interface's test runner on a terminal that closes during the type check ends by SIGHUP, leaving nothing running and no folder", async () => {
    const { end, running, left } = await interrupt(RUNNER, "== ui: type check", "SIGHUP", { terminal: true });
    assert.deepEqual({ end, running, left }, { end: "SIGHUP", running: [], left: [] });
  });
});
