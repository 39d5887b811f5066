// What the companion management view says in the window's language: why sharing stopped or did
// not start, and what a change of the port does.
import type { CompanionDisplayStatus } from "../../generated/records";
import { englishT, type TranslateFn } from "../i18n/translator";

const around = (prefix: string, port: number, suffix: string, t: TranslateFn) => `${t(prefix)} ${port} ${t(suffix)}`;

/** The status's error in the window's language; the engine's own text where it names no kind. */
export function companionErrorText(status: CompanionDisplayStatus | null | undefined, t: TranslateFn = englishT): string | null {
  if (!status?.error) return null;
  const port = status.error_port;
  if (port === undefined || port === null) return status.error;
  switch (status.error_kind) {
    case "port_in_use":
      return around("companion.startFailedPortPrefix", port, "companion.portInUseSuffix", t);
    case "port_not_permitted":
      return around("companion.startFailedPortPrefix", port, "companion.portNotPermittedSuffix", t);
    case "start_failed":
      return around("companion.startFailedPortPrefix", port, "companion.portNotOpenedSuffix", t);
    case "accept_failed":
      return around("companion.acceptFailedPrefix", port, "companion.acceptFailedSuffix", t);
    default:
      return status.error;
  }
}

/** A running server moves to a new port at once; a stopped one takes it at its next start. */
export const companionPortHint = (active: boolean, t: TranslateFn = englishT) => t(active ? "companion.portHintActive" : "companion.portHintStopped");
