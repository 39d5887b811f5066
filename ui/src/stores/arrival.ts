// The check of a record where it reaches the page: every member of a known record is there and of
// its JSON type, taken from the record's empty form where it is missing or of another type.
import { isRecord, type JsonRecord } from "./json";

/** A record with any member left out, down to its lists and maps, which are taken whole. */
export type Sparse<T> = T extends readonly unknown[] ? T : T extends object ? (string extends keyof T ? T : { [K in keyof T]?: Sparse<T[K]> }) : T;

/**
 * `arriving` completed from `empty`: a list or a map arrives whole or not at all; a member that
 * `empty` holds as null takes whatever arrived; members unknown to `empty` are kept as they came.
 */
export function completed<T>(empty: T, arriving: unknown): T {
  if (Array.isArray(empty)) return (Array.isArray(arriving) ? arriving : structuredClone(empty)) as T;
  if (isRecord(empty)) {
    if (!isRecord(arriving)) return structuredClone(empty);
    const out: JsonRecord = { ...arriving };
    for (const [key, inner] of Object.entries(empty)) out[key] = completed(inner, arriving[key]);
    return out as T;
  }
  if (empty === null) return (arriving === undefined ? null : arriving) as T;
  return (typeof arriving === typeof empty ? arriving : empty) as T;
}
