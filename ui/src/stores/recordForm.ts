// Checks of an engine record where it arrives, before the page takes it as its declared type.
// The engine's own test holds what it writes to the declarations, names and all; here each member
// is checked for its JSON type, so that no view meets a list where it reads a text.
import { isRecord } from "./json";

export type Check = (v: unknown) => boolean;
export type Form = Readonly<Record<string, Check>>;

export const text: Check = (v) => typeof v === "string";
export const bool: Check = (v) => typeof v === "boolean";
export const num: Check = (v) => typeof v === "number";
export const anything: Check = () => true;
export const listOf =
  (item: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(item);
/** A member the writer leaves out when it has no value. */
export const absentOr =
  (check: Check): Check =>
  (v) =>
    v === undefined || check(v);
/** A member the writer writes as null when it has no value. */
export const nullOr =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);
export const oneOf =
  (names: readonly string[]): Check =>
  (v) =>
    typeof v === "string" && names.includes(v);

/** A record with every member of the form; members the form does not name are let be. */
export const recordOf =
  (...forms: Form[]): Check =>
  (v) =>
    isRecord(v) && forms.every((form) => Object.entries(form).every(([key, check]) => check(v[key])));

/** The entries of a list that have the form; anything but a list has none. */
export function entriesOf<T>(v: unknown, check: Check): T[] {
  return Array.isArray(v) ? (v.filter(check) as T[]) : [];
}

/** The record when it has the form, else null. */
export const recordOrNull = <T>(v: unknown, check: Check): T | null => (check(v) ? (v as T) : null);
