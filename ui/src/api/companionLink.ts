// Whether a companion page holds the desktop's state. Once its event stream has ended the page
// shows the last state it had, which the desktop may have left long since: until the stream is
// open again and the page has read the desktop afresh, the page says why and sends no command.
import { create } from "zustand";
import { isSupportedLanguage } from "../i18n/languages";
import { lookup } from "../i18n/translator";

/** Why the stream ended: the server's word in its last frame, or "dropped" when it just went. */
export type StreamEnd = "sharing_stopped" | "moved" | "kicked" | "replaced" | "dropped";

const SERVER_ENDS: readonly StreamEnd[] = ["sharing_stopped", "moved", "kicked", "replaced"];

export function isStreamEnd(value: unknown): value is StreamEnd {
  return value === "dropped" || SERVER_ENDS.some((end) => end === value);
}

/** The reason of a "stopped" frame's data; a word this page does not know counts as a kick. */
export function streamEndOf(data: unknown): StreamEnd {
  return SERVER_ENDS.find((end) => end === data) ?? "kicked";
}

/** After these the page waits for sharing to come back; after the others only a reload helps. */
export function endWaitsForSharing(end: StreamEnd): boolean {
  return end !== "kicked" && end !== "replaced";
}

export type CompanionLink =
  | { state: "live" }
  /** The stream has ended. */
  | { state: "ended"; reason: StreamEnd }
  /** The stream is open again and the page reads the desktop's state. */
  | { state: "resyncing"; reason: StreamEnd };

export const companionLinkStore = create<{ link: CompanionLink }>()(() => ({ link: { state: "live" } }));

/** The text a refused command fails with, in the page's language. */
export const NOT_SENT_KEY = "companionLink.notSent";

/** The failure of a command the page does not send because its stream has ended, else null. */
export function companionLinkRefusal(): Error | null {
  if (companionLinkStore.getState().link.state !== "ended") return null;
  const shown = typeof document === "undefined" ? "en" : document.documentElement.lang;
  return new Error(lookup(NOT_SENT_KEY, isSupportedLanguage(shown) ? shown : "en"));
}
