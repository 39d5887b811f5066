// The temporary folders of the interface's test tools. A tool removes and writes only what it made
// in this run: a folder that cannot be made stops it there, with a message that names TMPDIR.
import { accessSync, constants, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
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

const browserTempName = (pid) => `kb-${pid}-`;
const outsideBases = () => [process.env.XDG_RUNTIME_DIR, "/tmp"].filter((b) => b && isAbsolute(b));

/**
 * A new folder for a browser's temporary files: inside `scratch` where a browser's socket path fits
 * there, else, however long TMPDIR is, in the user's runtime folder or /tmp, whichever fits. Its
 * name holds this process's id, so that a test can find what a process of its own left.
 */
export function makeBrowserTemp(scratch) {
  const name = browserTempName(process.pid);
  const base = [scratch, ...outsideBases()].find((b) => fits(join(b, `${name}XXXXXX`)) && usable(b));
  if (!base) throw new Error(`no folder for a browser's sockets: ${where(scratch)}, the runtime folder and /tmp are too long or not writable`);
  return makeScratch(name, base);
}

/** The folders that `makeBrowserTemp` in the process `pid` made outside its scratch folder and left. */
export function browserTempsLeft(pid) {
  return outsideBases().flatMap((base) => {
    try {
      return readdirSync(base).filter((f) => f.startsWith(browserTempName(pid))).map((f) => join(base, f));
    } catch {
      return [];
    }
  });
}
