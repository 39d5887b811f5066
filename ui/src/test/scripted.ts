// A scripted command layer for view tests: each command answers its table entry, a function of the
// call's arguments, or null; an Error entry fails the call with its message as the engine's text.
import type { Mock } from "vitest";

export type Script = Record<string, unknown>;

export function script(invoke: Mock, table: Script): void {
  invoke.mockImplementation((cmd: string, args: Record<string, unknown>) => {
    if (!(cmd in table)) return Promise.resolve(null);
    const value = table[cmd];
    const result = typeof value === "function" ? (value as (a: Record<string, unknown>) => unknown)(args) : value;
    return result instanceof Error ? Promise.reject(result.message) : Promise.resolve(result);
  });
}
