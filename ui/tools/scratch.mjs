// The temporary folders of the interface's test tools. A tool removes and writes only what it made
// in this run: a folder that cannot be made stops it there, with a message that names TMPDIR.
import { accessSync, constants, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { isAbsolute, join } from "node:path";

const where = (base) => (process.env.TMPDIR ? `TMPDIR=${process.env.TMPDIR} (${base})` : `TMPDIR (unset, so ${base})`);

/** A new, empty folder in `base` (TMPDIR by default) whose name starts with `prefix`. */
export function makeScratch(prefix, base = tmpdir()) {
  let folder;
  try {
    folder = mkdtempSync(join(base, prefix));
  } catch (e) {
    throw new Error(`cannot make a temporary folder in ${where(base)}: ${e.message}`);
  }
  // A full file system still makes a folder; a file with a byte in it shows room for the work.
  try {
    writeFileSync(join(folder, ".room"), "x");
    rmSync(join(folder, ".room"));
  } catch (e) {
    rmSync(folder, { recursive: true, force: true });
    throw new Error(`cannot write into a temporary folder in ${where(base)}: ${e.message}`);
  }
  return folder;
}

// A socket's path has 107 bytes at most. Chromium keeps its singleton socket in a folder of its
// own in its TMPDIR ("org.chromium.Chromium.XXXXXX/SingletonSocket"): that TMPDIR must leave room.
const SOCKET_PATH_MAX = 107;
const CHROMIUM_SOCKET = join("org.chromium.Chromium.XXXXXX", "SingletonSocket");
const fits = (folder) => Buffer.byteLength(join(folder, CHROMIUM_SOCKET)) <= SOCKET_PATH_MAX;
const usable = (folder) => {
  try {
    accessSync(folder, constants.W_OK | constants.X_OK);
    return statSync(folder).isDirectory();
  } catch {
    return false;
  }
};

// Outside TMPDIR, the short folders go first to the folder of the run of the checks (the runner
// makes it, hands it on in KESTRELINK_UI_SOCKETS and removes it at the run's end, so that what a
// test process that was killed left goes too), then to the user's runtime folder or /tmp. Each
// name holds the id of the process that made it, so that a test can find what a process of its
// own left.
export const SOCKETS_ENV = "KESTRELINK_UI_SOCKETS";
const shortBases = (own = true) =>
  [own ? process.env[SOCKETS_ENV] : null, process.env.XDG_RUNTIME_DIR, "/tmp"].filter((b) => b && isAbsolute(b));
const RUN_NAME = "kestrelink-ui-";
const BROWSER_NAME = "kb-";
const inShortBase = (name, room, own) => {
  const base = shortBases(own).find((b) => fits(join(b, `${name}XXXXXX`, room)) && usable(b));
  if (!base) throw new Error(`no folder for a browser's sockets: ${where(tmpdir())} is too long for them, and the runtime folder and /tmp are too long or not writable`);
  return makeScratch(name, base);
};

/** The short folder of a run of the checks, for the browsers' temporary folders, outside TMPDIR. */
export const makeSocketsFolder = () => inShortBase(`${RUN_NAME}${process.pid}-`, `${BROWSER_NAME}9999999-XXXXXX`, false);

/**
 * The folder for a browser's temporary files: the process's `scratch` folder where a browser's
 * socket path fits there, else, however long TMPDIR is, a new short folder outside it.
 */
export const browserTemp = (scratch) => (fits(scratch) ? scratch : inShortBase(`${BROWSER_NAME}${process.pid}-`, "", true));

/** The short folders that the process `pid` made outside TMPDIR and left. */
export function shortFoldersLeft(pid) {
  const names = [RUN_NAME, BROWSER_NAME].map((name) => `${name}${pid}-`);
  return shortBases().flatMap((base) => {
    try {
      return readdirSync(base).filter((f) => names.some((name) => f.startsWith(name))).map((f) => join(base, f));
    } catch {
      return [];
    }
  });
}

/**
 * The processes whose temporary folder or home is `folder` or one inside it, zombies apart: what a
 * run started there, whichever process group it is in (a browser's temporary folder may lie
 * outside, its home does not).
 */
export function processesIn(folder) {
  const marks = ["TMPDIR", "HOME"].map((name) => `${name}=${folder}`);
  return readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      const env = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
      return env.some((v) => marks.some((mark) => v === mark || v.startsWith(`${mark}/`)));
    } catch {
      return false; // gone
    }
  });
}

/**
 * Kills what runs in `folder` (see processesIn) before the folder goes. A process started just
 * before its parent was killed shows in the next look.
 */
export function endProcessesIn(folder) {
  for (let look = 0; look < 20; look++) {
    const running = processesIn(folder);
    if (running.length === 0) return;
    for (const pid of running) {
      try {
        process.kill(Number(pid), "SIGKILL");
      } catch {
        // gone
      }
    }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
  }
}
