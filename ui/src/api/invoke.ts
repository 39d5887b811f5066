// One way into the engine for every view: the desktop shell's invoke bridge, or the companion
// display server's "/invoke" when the page runs in a phone's or tablet's browser.
import { companionLinkRefusal } from "./companionLink";
import { getCompanionCredential } from "./credential";
import { shellInvoke } from "./shellBridge";

export type CommandArgs = Record<string, unknown>;

/** Fixed when the script loads: the companion server injects the flag into its copy of the page. */
export const companionMode: boolean = typeof window !== "undefined" && Boolean(window.__KESTRELINK_COMPANION__);
export const companionToken: string =
  typeof window !== "undefined" && typeof window.__KESTRELINK_TOKEN__ === "string" ? window.__KESTRELINK_TOKEN__ : "";

let pageUnloading = false;
if (typeof window !== "undefined") {
  window.addEventListener("pagehide", () => {
    pageUnloading = true;
  });
  window.addEventListener("pageshow", () => {
    pageUnloading = false;
  });
}

export async function invokeDesktop(name: string, args?: CommandArgs): Promise<unknown> {
  if (pageUnloading) throw new Error(`${name}: invoke skipped during page unload`);
  return shellInvoke(name, args ?? {});
}

export async function invokeCompanion(name: string, args?: CommandArgs): Promise<unknown> {
  // What the page would send after its stream ended was decided on a state the desktop may have
  // left: nothing goes until the stream is back.
  const refused = companionLinkRefusal();
  if (refused) throw refused;
  const credential = getCompanionCredential();
  const response = await fetch(`/invoke?t=${encodeURIComponent(companionToken)}`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Kestrelink-Device-Id": credential.deviceId,
      "X-Kestrelink-Device-Secret": credential.deviceSecret,
    },
    body: JSON.stringify({ cmd: name, args: args ?? {} }),
  });
  if (response.status === 401 && typeof window !== "undefined") {
    // The device lost its trust (kicked) or the token changed: back to the pairing screen.
    window.dispatchEvent(new Event("kestrelink-companion-untrusted"));
  }
  if (!response.ok) throw new Error(`companion invoke HTTP ${response.status}`);
  const body = (await response.json()) as Record<string, unknown> | null;
  if (body && typeof body === "object" && "err" in body && body.err !== undefined) throw new Error(String(body.err));
  return body && typeof body === "object" ? body.ok : undefined;
}

export function invokeCommand<T = unknown>(name: string, args?: CommandArgs): Promise<T> {
  return (companionMode ? invokeCompanion(name, args) : invokeDesktop(name, args)) as Promise<T>;
}

/**
 * A failure that the engine names for the page: its code and what it concerns beside the English
 * message, so that a view can say it in the window's language.
 */
export interface CommandFailure {
  code: string;
  message: string;
  [field: string]: unknown;
}

function rawErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The named failure a command answered, or null for a plain error text. */
export function commandFailure(error: unknown): CommandFailure | null {
  const text = rawErrorText(error);
  if (!text.startsWith("{")) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return null;
    const { code, message } = parsed as Record<string, unknown>;
    return typeof code === "string" && typeof message === "string" ? (parsed as CommandFailure) : null;
  } catch {
    return null;
  }
}

/** The text a view shows for a failed command. */
export function errorText(error: unknown): string {
  return commandFailure(error)?.message ?? rawErrorText(error);
}
