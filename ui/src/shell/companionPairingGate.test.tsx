// The companion page's pairing screen against a scripted "/pair" answer.
import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CompanionPairingGate, deviceKind } from "./CompanionPairingGate";

afterEach(() => {
  vi.unstubAllGlobals();
});

function answer(status: number, body: unknown) {
  const fetchMock = vi.fn().mockResolvedValue({ status, json: () => Promise.resolve(body) });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("device kind", () => {
  it.each([
    ["Mozilla/5.0 (iPad; CPU OS 17_0)", "Tablet"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile", "Phone"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", "Phone"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Browser"],
    ["", "Companion browser"],
  ])("%s is a %s", (ua, kind) => expect(deviceKind(ua)).toBe(kind));
});

describe("pairing screen", () => {
  it("sends the credential and shows the code while the device waits", async () => {
    const fetchMock = answer(200, { code: "012345", status: "pending" });
    render(<CompanionPairingGate>app</CompanionPairingGate>);
    expect(await screen.findByText("012345")).toBeTruthy();
    expect(screen.getByText("Waiting for approval")).toBeTruthy();
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toMatch(/^\/pair\?t=/);
    const body = JSON.parse(init.body);
    expect(body.device_secret.length).toBeGreaterThanOrEqual(32);
    expect(typeof body.device_id).toBe("string");
  });

  it("gives way to the application once trusted", async () => {
    answer(200, { status: "trusted" });
    render(<CompanionPairingGate>the application</CompanionPairingGate>);
    expect(await screen.findByText("the application")).toBeTruthy();
  });

  it("tells a rejection and an HTTP failure apart", async () => {
    answer(200, { status: "rejected" });
    const { unmount } = render(<CompanionPairingGate>app</CompanionPairingGate>);
    expect(await screen.findByText("Pairing rejected")).toBeTruthy();
    unmount();
    answer(400, { message: "invalid device credential", status: "error" });
    render(<CompanionPairingGate>app</CompanionPairingGate>);
    expect(await screen.findByText("pairing HTTP 400")).toBeTruthy();
  });

  it("shows the pairing-failed text for a pending answer without a code", async () => {
    answer(200, { status: "pending" });
    render(<CompanionPairingGate>app</CompanionPairingGate>);
    expect(await screen.findByText("Pairing failed")).toBeTruthy();
  });
});
