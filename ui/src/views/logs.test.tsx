import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { logLineStore, type LogLine } from "../stores/logLineStore";
import Logs from "./Logs";
import { copyText, logRequest, timeCell } from "./logsModel";

const line = (timestamp: string, level: string, target: string, message: string): LogLine => ({ timestamp, level, target, message });
const START = line("2026-12-17T04:01:02.123456700+00:00", "INFO", "engine::startup", "engine started");
const WARN = line("2026-12-17T04:01:03.5+00:00", "WARN", "engine::bridge_tasks", "bridge failed | attempt=2");
const ODD = line("2026-12-17T04:01:04+00:00", "NOTICE", "tsw_client", "x");

describe("log view requests and texts", () => {
  it.each([
    ["TRACE", "", "", { cmd: "get_log_tail", lines: 200 }],
    ["TRACE", "  ", " ", { cmd: "get_log_tail", lines: 200 }],
    ["WARN", "", "", { cmd: "filter_logs", filter: { level_min: "WARN", limit: 200 } }],
    ["TRACE", " engine ", "", { cmd: "filter_logs", filter: { level_min: "TRACE", limit: 200, target: "engine" } }],
    ["ERROR", "tsw", " failed ", { cmd: "filter_logs", filter: { level_min: "ERROR", limit: 200, target: "tsw", search: "failed" } }],
  ])("level %j, target %j and search %j ask %j", (level, target, search, request) => {
    expect(logRequest(level, target, search)).toEqual(request);
  });

  it("copies each line as time, padded level, target and message, without a closing line break", () => {
    expect(copyText([START, WARN, ODD])).toBe(
      ["04:01:02.123  INFO   engine::startup  engine started", "04:01:03.5+0  WARN   engine::bridge_tasks  bridge failed | attempt=2", "04:01:04+00:  NOTICE  tsw_client  x"].join("\n"),
    );
    expect(timeCell(START.timestamp)).toBe("04:01:02.123");
  });
});

describe("log view", () => {
  const invoke = vi.fn();
  const writeText = vi.fn();
  const calls = () => invoke.mock.calls.filter(([c]) => c === "get_log_tail" || c === "filter_logs");
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  // By title rather than by role: role queries walk the accessibility tree and are slow on a loaded machine.
  const refresh = () => screen.getByTitle("Refresh logs") as HTMLButtonElement;
  const copy = () => screen.getByTitle("Copy logs to clipboard") as HTMLButtonElement;
  const shownMessages = () => [...document.querySelectorAll(".logs-message")].map((c) => c.textContent);

  beforeEach(() => {
    vi.useFakeTimers();
    invoke.mockReset();
    invoke.mockResolvedValue([START, WARN]);
    writeText.mockReset();
    writeText.mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
    logLineStore.setState({ lines: [], autoScroll: true });
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__KESTRELINK_SHELL__;
  });

  it("asks for the tail at once, again 200 ms after opening and every second, and shows the rows", async () => {
    render(<Logs />);
    expect(calls()).toEqual([["get_log_tail", { lines: 200 }]]);
    await advance(0);
    expect(shownMessages()).toEqual(["engine started", "bridge failed | attempt=2"]);
    expect(screen.getByText("2 lines")).toBeTruthy();
    const first = document.querySelector("tbody tr")!;
    expect([...first.children].map((c) => c.textContent)).toEqual(["04:01:02.123", "INFO", "engine::startup", "engine started"]);
    expect(first.children[1].getAttribute("data-tone")).toBe("success");
    expect(first.children[2].getAttribute("title")).toBe("engine::startup");
    expect([...document.querySelectorAll("th")].map((c) => c.textContent)).toEqual(["Time", "Level", "Target", "Message"]);
    expect([...screen.getByLabelText("Log level filter").querySelectorAll("option")].map((o) => [o.textContent, o.getAttribute("value")])).toEqual([
      ["All levels", "TRACE"],
      ["Debug and up", "DEBUG"],
      ["Info and up", "INFO"],
      ["Warnings", "WARN"],
      ["Errors", "ERROR"],
    ]);
    await advance(200);
    expect(calls()).toHaveLength(2);
    await advance(800);
    expect(calls()).toHaveLength(3);
    await advance(1000);
    expect(calls()).toHaveLength(4);
  });

  it("sends one filter 200 ms after the last change, spinning the refresh button until it answers", async () => {
    render(<Logs />);
    await advance(200);
    invoke.mockClear();
    let answer!: (v: unknown) => void;
    invoke.mockImplementation(() => new Promise((ok) => (answer = ok)));
    fireEvent.change(screen.getByLabelText("Log level filter"), { target: { value: "WARN" } });
    await advance(150);
    fireEvent.change(screen.getByPlaceholderText("Target prefix..."), { target: { value: " engine " } });
    await advance(150);
    fireEvent.change(screen.getByPlaceholderText("Search messages..."), { target: { value: "FAILED" } });
    await advance(199);
    expect(calls()).toEqual([]);
    expect(refresh().disabled).toBe(false);
    await advance(1);
    expect(calls()).toEqual([["filter_logs", { filter: { level_min: "WARN", limit: 200, target: "engine", search: "FAILED" } }]]);
    expect(refresh().disabled).toBe(true);
    expect(refresh().querySelector("svg")!.getAttribute("class")).toContain("animate-spin");
    await act(async () => answer([WARN]));
    expect(refresh().disabled).toBe(false);
    expect(refresh().querySelector("svg")!.getAttribute("class")).not.toContain("animate-spin");
    expect(shownMessages()).toEqual(["bridge failed | attempt=2"]);

    fireEvent.click(screen.getByTitle("Clear target filter"));
    expect(screen.queryByTitle("Clear target filter")).toBeNull();
    fireEvent.click(screen.getByTitle("Clear search"));
    fireEvent.change(screen.getByLabelText("Log level filter"), { target: { value: "TRACE" } });
    invoke.mockClear();
    invoke.mockResolvedValue([START]);
    await advance(200);
    expect(calls()).toEqual([["get_log_tail", { lines: 200 }]]);
  });

  it("keeps the shown lines when a read fails and says so until a read answers, and drops a slow answer that a later one overtook", async () => {
    const notice = () => document.querySelector(".logs-failure")?.textContent ?? null;
    render(<Logs />);
    await advance(0);
    expect(notice()).toBeNull();
    invoke.mockRejectedValue("the answer is too large for the page: 123000000 bytes, at most 67108864");
    fireEvent.click(refresh());
    await advance(0);
    expect(shownMessages()).toEqual(["engine started", "bridge failed | attempt=2"]);
    expect(refresh().disabled).toBe(false);
    expect(notice()).toBe("The log could not be read; the lines shown may be out of date. the answer is too large for the page: 123000000 bytes, at most 67108864");
    invoke.mockResolvedValue({ not: "a list" });
    fireEvent.click(refresh());
    await advance(0);
    expect(notice()).toBe("The log could not be read; the lines shown may be out of date.");
    invoke.mockResolvedValue([START]);
    fireEvent.click(refresh());
    await advance(0);
    expect(notice()).toBeNull();
    expect(shownMessages()).toEqual(["engine started"]);
    invoke.mockResolvedValue([START, WARN]);
    fireEvent.click(refresh());
    await advance(0);

    const pending: Array<(v: unknown) => void> = [];
    invoke.mockImplementation(() => new Promise((ok) => pending.push(ok)));
    fireEvent.click(refresh());
    await advance(1000);
    expect(pending).toHaveLength(3);
    await act(async () => pending[2]([ODD]));
    await act(async () => pending[0]([START]));
    expect(shownMessages()).toEqual(["x"]);
  });

  it("copies the shown lines and shows a check mark for 1.5 s; with no lines it says so and cannot copy", async () => {
    invoke.mockResolvedValue([]);
    const { unmount } = render(<Logs />);
    await advance(0);
    expect(screen.getByText("No log lines match the current filter.")).toBeTruthy();
    expect(document.querySelector("table")).toBeNull();
    expect(copy().disabled).toBe(true);
    unmount();

    invoke.mockResolvedValue([START, WARN]);
    render(<Logs />);
    await advance(0);
    await act(async () => fireEvent.click(copy()));
    expect(writeText).toHaveBeenCalledWith(copyText([START, WARN]));
    expect(copy().querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("check");
    await advance(1499);
    expect(copy().querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("check");
    await advance(1);
    expect(copy().querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("clipboard");
  });

  it("takes its texts from the page's language", async () => {
    invoke.mockResolvedValue([]);
    // As at the page's start, the language is loaded before the first render.
    await loadLanguage("de");
    render(
      <LanguageProvider initial="de">
        <Logs />
      </LanguageProvider>,
    );
    await advance(0);
    expect(screen.getByPlaceholderText("Ziel-Präfix...")).toBeTruthy();
    expect(screen.getByText("Alle Stufen")).toBeTruthy();
    expect(screen.getByText("Keine Protokollzeilen passen zum aktuellen Filter.")).toBeTruthy();
    expect(screen.getByTitle("Protokolle aktualisieren")).toBeTruthy();
  });

  it("keeps the lines and the auto-scroll choice in the shared state across leaving and re-opening", async () => {
    const { unmount } = render(<Logs />);
    await advance(0);
    const box = screen.getByLabelText("Auto-scroll") as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    unmount();
    invoke.mockReturnValue(new Promise(() => undefined));
    render(<Logs />);
    expect(shownMessages()).toEqual(["engine started", "bridge failed | attempt=2"]);
    expect((screen.getByLabelText("Auto-scroll") as HTMLInputElement).checked).toBe(false);
    expect(logLineStore.getState().autoScroll).toBe(false);
  });
});
