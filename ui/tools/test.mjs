// Runs the interface's checks in order: type check, unit tests, build, end-to-end tests; then
// prints one closing line with the counts of both test runs.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { constants } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { endProcessesIn, makeScratch, makeSocketsFolder, SOCKETS_ENV } from "./scratch.mjs";

// The one check under way, in a process group of its own. A signal that ends the run (Ctrl-C
// reaching this process, or one sent to it alone) is passed on to the whole group, once, since not
// every check passes each signal on to what it started (npx passes on no SIGHUP), and the same
// signal may come twice (from the terminal and from a caller that passes it on). Either way the
// run ends once every process of the group has ended, with nothing left in the temporary folder,
// by the first signal itself (128 + its number): an exit on a terminal that has gone would abort
// where Node.js sets the terminal back.
const SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP"];
let current = null;
let signalled = null;
let scratch = null;
let sockets = null;
const passedOn = new Set();
// What still runs in the run's folder (a process in a group of its own that its parent, ended,
// did not end) is ended before the folders go. A browser that outlived its test process may still
// write there as it goes: the run ends all the same, saying what it left.
const removeScratch = () => {
  if (scratch) endProcessesIn(scratch);
  for (const folder of [scratch, sockets]) {
    try {
      if (folder) rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
    } catch (e) {
      try {
        console.error(`ui: ${folder} is left: ${e.message}`);
      } catch {
        // the terminal has gone
      }
    }
  }
};
function endBySignal() {
  removeScratch();
  for (const signal of SIGNALS) process.removeAllListeners(signal);
  process.kill(process.pid, signalled);
  // Reached only where the signal does not end a process.
  process.exit(128 + constants.signals[signalled]);
}
const signalGroup = (pid, signal) => {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group has ended
  }
};
for (const signal of SIGNALS) {
  process.on(signal, () => {
    signalled ??= signal;
    if (!current) endBySignal();
    else if (!passedOn.has(signal)) {
      passedOn.add(signal);
      signalGroup(current.pid, signal);
    }
  });
}

const groupLeft = (pid) => {
  try {
    process.kill(-pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
};
// Once the group's leader has ended: waits until the rest of its group has ended too; what is
// left after 5 s is killed.
async function groupEnded(pid) {
  for (const [limit, last] of [[5_000, false], [2_000, true]]) {
    const deadline = Date.now() + limit;
    while (groupLeft(pid) && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 10));
    if (!groupLeft(pid) || last) return;
    signalGroup(pid, "SIGKILL");
  }
}

// Runs a command to its end with the standard output and error of this process; its exit status,
// or 128 + the number of the signal that ended it.
function start(cmd, args, options) {
  return new Promise((ok) => {
    const child = spawn(cmd, args, { ...options, detached: true });
    current = child;
    child.on("error", (e) => console.error(`ui: ${cmd} does not start: ${e.message}`));
    child.on("close", async (code, signal) => {
      if (child.pid) await groupEnded(child.pid);
      current = null;
      ok(code ?? 128 + (constants.signals[signal] ?? 0));
    });
  });
}

// Every check runs in a network of loopback only, so that nothing they start (the browser above
// all) reaches past it.
if (process.env.KESTRELINK_UI_LOOPBACK_ONLY !== "1") {
  const wrapper = join(dirname(fileURLToPath(import.meta.url)), "loopback-only");
  const status = await start(wrapper, [process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
    env: { ...process.env, KESTRELINK_UI_LOOPBACK_ONLY: "1" },
  });
  if (signalled) endBySignal();
  process.exit(status);
}

// A short name: the end-to-end tests' browsers keep their sockets below it where they fit, else in
// the short folder of the run.
try {
  scratch = makeScratch("kestrelink-ui-");
} catch (e) {
  console.error(`ui: ${e.message}`);
  process.exit(1);
}
process.on("exit", removeScratch);
let passed = 0;
let failed = 0;

// What a check keeps in temporary folders (Vitest's modules, the end-to-end tests' browsers and
// homes) goes to the scratch folder; npx keeps its cache and logs there, not in the user's home,
// and looks for no newer npm.
async function run(label, cmd, args, env = {}) {
  console.log(`== ui: ${label}`);
  const status = await start(cmd, args, {
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, TMPDIR: scratch, npm_config_cache: join(scratch, "npm"), npm_config_update_notifier: "false", ...env },
  });
  if (signalled) endBySignal();
  return status === 0;
}

function finish(ok) {
  console.log(`ui: ${passed} passed, ${failed} failed`);
  process.exit(ok && failed === 0 ? 0 : 1);
}

// The engine's records, command wrappers and list of games, written by the C++ build (the
// kestrelink_record_types program).
for (const file of ["records.ts", "commands.ts", "games.ts"]) {
  if (!existsSync(join("generated", file))) {
    console.error(`ui: generated/${file} is missing: build the engine first (make build, or cmake --build build --target ui_records)`);
    finish(false);
  }
}
if (!(await run("type check", "npx", ["tsc", "--noEmit", "-p", "tsconfig.json"]))) finish(false);

const unitReport = join(scratch, "vitest.json");
const unitOk = await run("unit tests", "npx", ["vitest", "run", "--reporter=default", "--reporter=json", `--outputFile.json=${unitReport}`]);
if (existsSync(unitReport)) {
  const report = JSON.parse(readFileSync(unitReport, "utf8"));
  passed += report.numPassedTests ?? 0;
  failed += report.numFailedTests ?? 0;
}
if (!unitOk) {
  if (failed === 0) failed = 1;
  finish(false);
}

if (!(await run("build", "npx", ["vite", "build", "--logLevel", "warn"]))) finish(false);

try {
  sockets = makeSocketsFolder();
} catch (e) {
  console.error(`ui: ${e.message}`);
  finish(false);
}
const e2eReport = join(scratch, "e2e.txt");
// The files by name: from Node.js 21 on, a folder given to --test is not searched.
const e2eFiles = readdirSync("e2e").filter((f) => f.endsWith(".test.mjs")).map((f) => join("e2e", f));
const e2eOk = await run("end-to-end tests", "node", ["--test", "--test-reporter=spec", "--test-reporter-destination=stdout", "--test-reporter=tap", `--test-reporter-destination=${e2eReport}`, ...e2eFiles], { [SOCKETS_ENV]: sockets });
if (existsSync(e2eReport)) {
  const tap = readFileSync(e2eReport, "utf8");
  passed += Number(/^# pass (\d+)/m.exec(tap)?.[1] ?? 0);
  failed += Number(/^# fail (\d+)/m.exec(tap)?.[1] ?? 0);
}
if (!e2eOk && failed === 0) failed = 1;
finish(e2eOk);
