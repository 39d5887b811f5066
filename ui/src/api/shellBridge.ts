// The desktop shell's page interface, injected before the page's scripts run. It is absent in a
// companion browser and in unit tests, where callers see a rejected promise instead of a crash.

export type ShellEventHandler = (payload: unknown) => void;

export interface ShellPageInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves with an id for `unlisten`, or with a function that ends the listening itself. */
  listen(event: string, handler: ShellEventHandler): Promise<unknown>;
  unlisten?(event: string, id: unknown): Promise<void> | void;
  convertFileSrc?(path: string): string;
  /** True when the build carries no release key: the shell refuses every update check. */
  readonly updatesOff?: boolean;
}

declare global {
  interface Window {
    __KESTRELINK_SHELL__?: ShellPageInterface;
    __KESTRELINK_COMPANION__?: unknown;
    __KESTRELINK_TOKEN__?: unknown;
    /** Set by the companion server's page in a build without a release key. */
    __KESTRELINK_UPDATES_OFF__?: unknown;
    /** Set by the companion server's page: the desktop's language. */
    __KESTRELINK_LANGUAGE__?: unknown;
  }
}

export function shellInterface(): ShellPageInterface | undefined {
  return typeof window === "undefined" ? undefined : window.__KESTRELINK_SHELL__;
}

/** The build carries no release key: the desktop's shell says so, and so does a phone's page. */
export function updatesOff(): boolean {
  if (typeof window === "undefined") return false;
  return shellInterface()?.updatesOff === true || window.__KESTRELINK_UPDATES_OFF__ === true;
}

export function shellInvoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const shell = shellInterface();
  if (!shell) return Promise.reject(new Error("desktop shell is not available"));
  return shell.invoke(cmd, args);
}

/** Listens to a shell event; resolves with the function that stops listening. */
export async function shellListen(event: string, handler: ShellEventHandler): Promise<() => void> {
  const shell = shellInterface();
  if (!shell) throw new Error("desktop shell is not available");
  const id = await shell.listen(event, handler);
  if (typeof id === "function") return id as () => void;
  return () => {
    void Promise.resolve(shell.unlisten?.(event, id)).catch(() => undefined);
  };
}

/** Turns a stored file path into an address the web view may load through the asset protocol. */
export function assetUrl(path: string): string {
  const shell = shellInterface();
  if (shell?.convertFileSrc) return shell.convertFileSrc(path);
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** Window operations of the title bar; a failure never reaches the user. */
export function windowOperation(op: "minimize" | "toggle_maximize" | "close" | "start_dragging"): void {
  shellInvoke(`plugin:window|${op}`, { label: "main" }).catch(() => undefined);
}
