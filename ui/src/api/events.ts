// Engine events reach the page as the shell's window event "engine_event" on the desktop, and as
// frames of the companion server's event stream in a companion browser.
import { useEffect, useRef } from "react";
import { browserStreamEnvironment, createCompanionEventStream, type CompanionEventStream } from "./companionEventStream";
import { getCompanionCredential } from "./credential";
import { companionMode, companionToken } from "./invoke";
import { shellInvoke, shellListen } from "./shellBridge";

export interface EngineEvent {
  type: string;
  [key: string]: unknown;
}
export type EngineEventListener = (event: EngineEvent) => void;

/** Listens to a shell event; an unsubscribe that comes before the shell confirmed still holds. */
function listenUntilEnded(name: string, handler: (payload: unknown) => void): () => void {
  let ended = false;
  let stop: (() => void) | null = null;
  shellListen(name, (payload) => {
    if (!ended) handler(payload);
  })
    .then((unlisten) => {
      if (ended) unlisten();
      else stop = unlisten;
    })
    .catch(() => undefined);
  return () => {
    if (ended) return;
    ended = true;
    stop?.();
    stop = null;
  };
}

let companionStream: CompanionEventStream | null = null;

function companionStreamAddress(): string | null {
  let credential;
  try {
    credential = getCompanionCredential();
  } catch {
    // Without a credential the browser cannot pair; start-up tells the user why.
    return null;
  }
  const query = `t=${encodeURIComponent(companionToken)}&d=${encodeURIComponent(credential.deviceId)}&k=${encodeURIComponent(credential.deviceSecret)}`;
  return `/events?${query}`;
}

/** The page's one companion event stream, made on first use. */
export function companionEventStream(): CompanionEventStream {
  companionStream ??= createCompanionEventStream(browserStreamEnvironment(companionStreamAddress));
  return companionStream;
}

export function subscribeEngineEvents(listener: EngineEventListener): () => void {
  if (companionMode) {
    if (typeof EventSource === "undefined") return () => undefined;
    return companionEventStream().subscribe(listener);
  }
  return listenUntilEnded("engine_event", (payload) => {
    if (payload && typeof payload === "object") listener(payload as EngineEvent);
  });
}

export function subscribeShellEvent(name: string, handler: (payload: unknown) => void): () => void {
  if (companionMode) return () => undefined;
  return listenUntilEnded(name, handler);
}

/** Calls the newest handler for each engine event of one type while the view is shown. */
export function useEngineEvent(type: string, handler: (event: EngineEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(
    () =>
      subscribeEngineEvents((event) => {
        if (event.type === type) latest.current(event);
      }),
    [type],
  );
}

export function openExternalUrl(url: string): Promise<unknown> {
  return shellInvoke("plugin:opener|open_url", { url });
}
