// The companion browser's identity towards the companion display server, kept in the page's
// local storage. A cookie would go with every request to any port of the desktop's address, and
// a page on any of those ports can set one: the old credential cookie is never read, only
// cleared.

export interface CompanionCredential {
  deviceId: string;
  deviceSecret: string;
}

export const CREDENTIAL_STORAGE_KEY = "kestrelink.companion.credential";
/** Cleared whenever the credential is written, never read: any page of the host could plant it. */
export const CREDENTIAL_COOKIE = "kestrelink_companion_credential";
/** A credential that an earlier page left in the window name is wiped, never read: any site the
 * tab visited could have set it. */
export const WINDOW_NAME_PREFIX = "kestrelink.companion.credential:";

export class NoRandomSourceError extends Error {
  constructor() {
    super("This browser offers no cryptographic random source; the device cannot pair.");
    this.name = "NoRandomSourceError";
  }
}

export function isValidCredential(value: unknown): value is CompanionCredential {
  if (!value || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return typeof v.deviceId === "string" && v.deviceId.length > 0 && typeof v.deviceSecret === "string" && v.deviceSecret.length >= 32;
}

function parseCredential(text: string): CompanionCredential | null {
  try {
    const parsed: unknown = JSON.parse(text);
    return isValidCredential(parsed) ? { deviceId: parsed.deviceId, deviceSecret: parsed.deviceSecret } : null;
  } catch {
    return null;
  }
}

function readLocalStorage(): CompanionCredential | null {
  try {
    const text = window.localStorage.getItem(CREDENTIAL_STORAGE_KEY);
    if (text === null) return null;
    const credential = parseCredential(text);
    if (!credential) window.localStorage.removeItem(CREDENTIAL_STORAGE_KEY);
    return credential;
  } catch {
    return null;
  }
}

// The credential of this page, for a browser that refuses local storage: the page keeps one
// identity until it is reloaded.
let pageCredential: CompanionCredential | null = null;

function clearCookie(): void {
  try {
    if (document.cookie.split(";").some((p) => p.trim().startsWith(`${CREDENTIAL_COOKIE}=`))) {
      document.cookie = `${CREDENTIAL_COOKIE}=; Max-Age=0; Path=/; SameSite=Lax`;
    }
  } catch {
    // ignore
  }
}

function writeCredential(credential: CompanionCredential): void {
  const text = JSON.stringify({ deviceId: credential.deviceId, deviceSecret: credential.deviceSecret });
  pageCredential = { deviceId: credential.deviceId, deviceSecret: credential.deviceSecret };
  try {
    window.localStorage.setItem(CREDENTIAL_STORAGE_KEY, text);
  } catch {
    // A full or refused storage keeps the credential for this page only; the device pairs again
    // after a reload.
  }
  // The window name survives navigation to other sites, so a secret never goes there.
  try {
    if (window.name.startsWith(WINDOW_NAME_PREFIX)) window.name = "";
  } catch {
    // ignore
  }
  clearCookie();
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** A new version 4 UUID from the browser's cryptographic source; throws without one. */
export function newDeviceId(cryptoSource: Crypto | undefined = globalThis.crypto): string {
  if (cryptoSource && typeof cryptoSource.randomUUID === "function") return cryptoSource.randomUUID();
  if (cryptoSource && typeof cryptoSource.getRandomValues === "function") {
    const b = cryptoSource.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = hex(b);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  }
  throw new NoRandomSourceError();
}

/** The stored credential, refreshed in every store, or a new one when none is usable. */
export function getCompanionCredential(cryptoSource?: Crypto): CompanionCredential {
  const found = readLocalStorage() ?? pageCredential;
  if (found) {
    writeCredential(found);
    return found;
  }
  const created = { deviceId: newDeviceId(cryptoSource), deviceSecret: newDeviceId(cryptoSource) + newDeviceId(cryptoSource) };
  writeCredential(created);
  return created;
}
