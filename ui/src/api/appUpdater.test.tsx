import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../i18n/en";
import AppUpdateNotice from "../views/AppUpdateNotice";
import { UpdatesGroup } from "../views/settings/UpdatesGroup";
import { NO_RELEASE_KEY, normalizeReleaseNotes, RUNNING_RELEASE_NOTES, UNREACHABLE_PREFIX, updateDownloadingText, updateStatusText, type UpdateState } from "./appUpdater";

const t = (key: string) => (en as Record<string, string>)[key] ?? key;

// The shell's updater, scripted: a check answers `release`, a download plays `events` on the
// page's channel and then answers (or fails with) `install`.
interface Script {
  release: unknown;
  events: unknown[];
  install: () => Promise<unknown>;
}
let script: Script;
const invoke = vi.fn();
const listeners = new Map<string, (payload: unknown) => void>();

beforeEach(() => {
  script = { release: null, events: [], install: () => Promise.resolve(null) };
  listeners.clear();
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === "plugin:updater|check") return script.release;
    if (cmd === "plugin:updater|download_and_install") {
      const channel = listeners.get(String(args.onEvent));
      for (const e of script.events) channel?.(e);
      return script.install();
    }
    return null;
  });
  window.__KESTRELINK_SHELL__ = {
    invoke,
    listen: async (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  };
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
  vi.useRealTimers();
});

const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd);
const release = (body: string | null = "Faster start\r\n\r\n- Fixes  \n") => ({ rid: 7, currentVersion: "3.3.6", version: "3.4.0", body, rawJson: {} });
const checkRow = () => screen.getByRole("button", { name: /Check for updates/ });

// The states the elements matching `selector` were ever put in, in order, watched by a
// MutationObserver on the whole page: a state that a later one replaced before the observer ran
// is read from the change's old value, so a state shown only for a moment is seen too.
function watchStates(selector: string) {
  const states: string[] = [];
  const last = new WeakMap<Element, string>();
  const note = (records: MutationRecord[]) => {
    const changed = new Map<Element, string[]>();
    const touch = (el: Element) => changed.get(el) ?? changed.set(el, []).get(el)!;
    for (const r of records) {
      if (r.type === "attributes" && r.target instanceof Element && r.target.matches(selector)) touch(r.target).push(r.oldValue ?? "");
      for (const node of r.addedNodes) if (node instanceof Element) for (const el of [node, ...node.querySelectorAll(selector)]) if (el.matches(selector)) touch(el);
    }
    for (const [el, before] of changed)
      for (const state of [...before, el.getAttribute("data-state") ?? ""]) {
        if (last.get(el) === state) continue;
        last.set(el, state);
        states.push(state);
      }
  };
  const observer = new MutationObserver(note);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeOldValue: true, attributeFilter: ["data-state"] });
  return () => {
    note(observer.takeRecords());
    observer.disconnect();
    return states;
  };
}

describe("update texts", () => {
  it("release notes lose CR, trailing blanks and empty edges, and come out empty as none", () => {
    const cases: [string | null | undefined, string | undefined][] = [
      ["Line one  \r\n\r\nLine two\t\r\n", "Line one\n\nLine two"],
      ["  \n \r\n\t\n", undefined],
      ["", undefined],
      [null, undefined],
      [undefined, undefined],
    ];
    for (const [text, notes] of cases) expect(normalizeReleaseNotes(text)).toBe(notes);
  });

  it("each state has its one line; the percentage needs both sizes and stops at 100", () => {
    const cases: [UpdateState, string][] = [
      [{ status: "idle" }, "Manual check"],
      [{ status: "checking" }, "Checking"],
      [{ status: "current" }, "Up to date"],
      [{ status: "available", version: "3.4.0" }, "Available 3.4.0"],
      [{ status: "available" }, "Available"],
      [{ status: "downloading", downloadedBytes: 50, totalBytes: 200 }, "Downloading 25%"],
      [{ status: "downloading", downloadedBytes: 500, totalBytes: 200 }, "Downloading 100%"],
      [{ status: "downloading", downloadedBytes: 500 }, "Downloading"],
      [{ status: "downloading", downloadedBytes: 0, totalBytes: 200 }, "Downloading"],
      [{ status: "installed" }, "Installed"],
      [{ status: "error", message: "boom" }, "Error"],
      [{ status: "off" }, "Off"],
    ];
    for (const [state, text] of cases) expect(updateStatusText(state, t, false)).toBe(text);
    expect(updateStatusText({ status: "current" }, t, true)).toBe("Desktop only");
    expect(updateDownloadingText({ status: "downloading", downloadedBytes: 1, totalBytes: 3 }, t)).toBe("Downloading 33%");
  });
});

describe("settings view's updates group", () => {
  it("checks only when pressed, once for two quick presses, and shows the answer", async () => {
    render(<UpdatesGroup />);
    expect(screen.getByText("Source: kestrel.ink")).toBeTruthy();
    expect(checkRow().textContent).toContain("Current version 3.3.6 - Manual check");
    expect(calls("plugin:updater|check")).toHaveLength(0);
    await act(async () => {
      fireEvent.click(checkRow());
      fireEvent.click(checkRow());
    });
    expect(calls("plugin:updater|check")).toEqual([["plugin:updater|check", { timeout: 30000 }]]);
    expect(checkRow().textContent).toContain("Up to date");
  });

  it("installs the offered release with progress, shows installed only once the install answered, then restarts", async () => {
    script.release = release();
    let answerInstall: () => void = () => undefined;
    script.events = [{ event: "Started", data: { contentLength: 400 } }, { event: "Progress", data: { chunkLength: 100 } }, { event: "Finished" }];
    script.install = () => new Promise((resolve) => (answerInstall = () => resolve(null)));
    render(<UpdatesGroup />);
    await act(async () => fireEvent.click(checkRow()));
    expect(checkRow().textContent).toContain("Available 3.4.0");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install update" })));
    // "Finished" came, but the signature check has not answered yet.
    expect(checkRow().textContent).toContain("Downloading 25%");
    expect((screen.getByRole("button", { name: "Install update" }) as HTMLButtonElement).disabled).toBe(true);
    expect((checkRow() as HTMLButtonElement).disabled).toBe(true);
    expect(calls("plugin:process|restart")).toHaveLength(0);
    await act(async () => answerInstall());
    expect(checkRow().textContent).toContain("Installed");
    expect(calls("plugin:updater|download_and_install")[0][1]).toMatchObject({ rid: 7 });
    expect(calls("plugin:process|restart")).toHaveLength(1);
    expect(listeners.size).toBe(0);
  });

  it("a refused package shows the shell's text and keeps the install for a second try", async () => {
    script.release = release();
    script.install = () => Promise.reject("The signature was created with a different key than the one provided");
    render(<UpdatesGroup />);
    await act(async () => fireEvent.click(checkRow()));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install update" })));
    expect(screen.getByRole("alert").textContent).toBe("The signature was created with a different key than the one provided");
    expect(checkRow().textContent).toContain("Error");
    expect(calls("plugin:process|restart")).toHaveLength(0);
    script.install = () => Promise.resolve(null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Install update" })));
    expect(checkRow().textContent).toContain("Installed");
    expect(calls("plugin:updater|download_and_install")).toHaveLength(2);
  });

  it("a failed check leaves nothing to install; the changelog shows the offered notes, else the running version's", async () => {
    script.release = release("\n  \r\n");
    render(<UpdatesGroup />);
    await act(async () => fireEvent.click(checkRow()));
    fireEvent.click(screen.getByRole("button", { name: "Changelog" }));
    let panel = screen.getByRole("dialog", { name: "Release notes" });
    expect(panel.textContent).toContain("3.3.6");
    expect(within(panel).getByText((_, el) => el?.className === "settings-changelog-body").textContent).toBe(normalizeReleaseNotes(RUNNING_RELEASE_NOTES));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();

    script.release = release();
    await act(async () => fireEvent.click(checkRow()));
    fireEvent.click(screen.getByRole("button", { name: "Changelog" }));
    panel = screen.getByRole("dialog", { name: "Release notes" });
    expect(panel.textContent).toContain("3.4.0");
    expect(panel.textContent).toContain("Faster start\n\n- Fixes");
    fireEvent.click(within(panel).getByRole("button", { name: "Close" }));

    invoke.mockImplementationOnce(() => Promise.reject("Could not fetch a valid release JSON from the remote"));
    await act(async () => fireEvent.click(checkRow()));
    expect(screen.getByRole("alert").textContent).toBe("Could not fetch a valid release JSON from the remote");
    expect(screen.queryByRole("button", { name: "Install update" })).toBeNull();
  });

  it("a build without a release key says so once, with no error box, and checks no more", async () => {
    invoke.mockImplementation(() => Promise.reject(NO_RELEASE_KEY));
    render(<UpdatesGroup />);
    await act(async () => fireEvent.click(checkRow()));
    expect(checkRow().textContent).toContain("Current version 3.3.6 - Off");
    expect(screen.getAllByText(en["settings.updateNoReleaseKey"])).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(checkRow()).toHaveProperty("disabled", true);
    await act(async () => fireEvent.click(checkRow()));
    expect(calls("plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    ["says updates are off", true, "off", "Off", en["settings.updateNoReleaseKey"], true],
    ["says updates are on", false, "idle", "Manual check", "Source: kestrel.ink", false],
    ["says nothing of updates", undefined, "idle", "Manual check", "Source: kestrel.ink", false],
  ])("is drawn from the first in the state the shell's page interface gives when it %s, and checks nothing by itself", async (_, updatesOff, state, statusText, note, disabled) => {
    vi.useFakeTimers();
    window.__KESTRELINK_SHELL__ = { ...window.__KESTRELINK_SHELL__!, updatesOff };
    const seen = watchStates(".settings-updates");
    render(<UpdatesGroup />);
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(seen()).toEqual([state]);
    expect(checkRow().textContent).toContain(`Current version 3.3.6 - ${statusText}`);
    expect(document.querySelector(".settings-updates .settings-note")?.textContent).toBe(note);
    expect(checkRow()).toHaveProperty("disabled", disabled);
    expect(calls("plugin:updater|check")).toHaveLength(0);
  });

  // A phone's page has no shell: the companion server's page says whether the build checks.
  it.each([
    ["a build without a release key", true, en["settings.updateNoReleaseKey"]],
    ["a build that checks", undefined, "Source: kestrel.ink"],
  ])("on a paired phone, for %s, says what the desktop says and checks nothing", async (_, off, note) => {
    vi.resetModules();
    delete window.__KESTRELINK_SHELL__;
    window.__KESTRELINK_COMPANION__ = true;
    window.__KESTRELINK_UPDATES_OFF__ = off;
    try {
      const { UpdatesGroup: PhoneUpdatesGroup } = await import("../views/settings/UpdatesGroup");
      render(<PhoneUpdatesGroup />);
      expect(checkRow().textContent).toContain("Current version 3.3.6 - Desktop only");
      expect(checkRow()).toHaveProperty("disabled", true);
      expect(document.querySelector(".settings-updates .settings-note")?.textContent).toBe(note);
    } finally {
      delete window.__KESTRELINK_COMPANION__;
      delete window.__KESTRELINK_UPDATES_OFF__;
    }
    expect(invoke).not.toHaveBeenCalled();
  });

  it("a manual check that cannot reach the server shows why", async () => {
    invoke.mockImplementation(() => Promise.reject(`${UNREACHABLE_PREFIX}request to https://kestrel.ink timed out`));
    render(<UpdatesGroup />);
    await act(async () => fireEvent.click(checkRow()));
    expect(screen.getByRole("alert").textContent).toBe(`${UNREACHABLE_PREFIX}request to https://kestrel.ink timed out`);
  });
});

describe("home view's update notice", () => {
  it("checks by itself half a second after it is shown, and not when left before", async () => {
    vi.useFakeTimers();
    const first = render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(499));
    first.unmount();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(calls("plugin:updater|check")).toHaveLength(0);

    render(<AppUpdateNotice />);
    expect(document.querySelector(".app-update-notice")).toBeNull();
    await act(async () => vi.advanceTimersByTime(500));
    expect(calls("plugin:updater|check")).toHaveLength(1);
    const notice = document.querySelector(".app-update-notice")!;
    expect(notice.getAttribute("data-state")).toBe("current");
    expect(notice.textContent).toContain("Up to date");
    expect(notice.textContent).toContain("Current version 3.3.6");
  });

  it("offers a newer release in a dialog; dismissing it keeps the notice's install button", async () => {
    vi.useFakeTimers();
    script.release = release("Line one\r\nLine two");
    render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(500));
    const dialog = screen.getByRole("dialog", { name: "Update available" });
    expect(dialog.textContent).toContain("A signed Kestrelink update is ready: 3.4.0");
    expect(dialog.querySelector(".app-update-dialog-notes div")?.textContent).toBe("Line one\nLine two");
    fireEvent.click(within(dialog).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector(".app-update-notice-button")).toBeTruthy();
  });

  it.each([
    ["no release key", NO_RELEASE_KEY],
    ["an unreachable server", `${UNREACHABLE_PREFIX}could not connect to https://kestrel.ink`],
  ])("stays quiet for %s", async (_, failure) => {
    vi.useFakeTimers();
    invoke.mockImplementation(() => Promise.reject(failure));
    render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(500));
    expect(calls("plugin:updater|check")).toHaveLength(1);
    expect(document.querySelector(".app-update-notice")).toBeNull();
  });

  it.each([
    ["updates are off", () => Promise.reject(NO_RELEASE_KEY), []],
    ["an unreachable server", () => Promise.reject(`${UNREACHABLE_PREFIX}could not connect to https://kestrel.ink`), []],
    ["no newer release", () => Promise.resolve(null), ["current"]],
    ["a newer release", () => Promise.resolve(release()), ["available"]],
    ["another failure", () => Promise.reject("Could not fetch a valid release JSON from the remote"), ["error"]],
  ])("shows nothing while its own check runs, and then what it found, for %s", async (_, answer, shown) => {
    vi.useFakeTimers();
    let respond: () => void = () => undefined;
    invoke.mockImplementation((cmd: string) => {
      if (cmd !== "plugin:updater|check") return Promise.resolve(null);
      return new Promise((resolve, reject) => (respond = () => void answer().then(resolve, reject)));
    });
    const seen = watchStates(".app-update-notice");
    render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(500));
    expect(calls("plugin:updater|check")).toHaveLength(1);
    // A check the shell takes long to answer still shows nothing.
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(document.querySelector(".app-update-notice")).toBeNull();
    await act(async () => respond());
    expect(seen()).toEqual(shown);
    expect(document.querySelector(".app-update-notice")?.getAttribute("data-state")).toBe(shown[0]);
  });

  it("shows a check that failed for another reason", async () => {
    vi.useFakeTimers();
    invoke.mockImplementation(() => Promise.reject("Could not fetch a valid release JSON from the remote"));
    render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(500));
    expect(document.querySelector(".app-update-notice")?.getAttribute("data-state")).toBe("error");
  });

  it("a release without notes shows no notes section", async () => {
    vi.useFakeTimers();
    script.release = release(null);
    render(<AppUpdateNotice />);
    await act(async () => vi.advanceTimersByTime(500));
    const dialog = screen.getByRole("dialog", { name: "Update available" });
    expect(dialog.querySelector(".app-update-dialog-notes")).toBeNull();
  });
});
