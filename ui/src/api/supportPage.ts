// The maker's donation page, which the home view's header and the settings view's general
// section both open.
import { openExternalUrl } from "./events";
import { companionMode } from "./invoke";

export const SUPPORT_URL = "https://ko-fi.com/kestrelink";

/** Opens the page outside the interface: a new browser window on a companion, else the shell's link opener. */
export function openSupportPage(): void {
  if (companionMode) window.open(SUPPORT_URL, "_blank", "noopener,noreferrer");
  else openExternalUrl(SUPPORT_URL).catch(() => undefined);
}
