// The companion page's pairing screen: it asks the server whether this browser's device is
// trusted, shows the code to approve on the desktop while it waits, and gives way to the
// application once the device is trusted.
import { useEffect, useState, type ReactNode } from "react";
import { getCompanionCredential } from "../api/credential";
import { companionToken } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";

export const PENDING_POLL_MS = 2000;
export const ERROR_RETRY_MS = 3000;
export const UNTRUSTED_EVENT = "kestrelink-companion-untrusted";

type Screen =
  | { kind: "checking" }
  | { kind: "pending"; code: string }
  | { kind: "trusted" }
  | { kind: "rejected" }
  | { kind: "error"; text: string };

/** The device kind sent as the device name, from the browser's user-agent text. */
export function deviceKind(userAgent: string): string {
  if (!userAgent) return "Companion browser";
  const ua = userAgent.toLowerCase();
  if (ua.includes("ipad") || ua.includes("tablet")) return "Tablet";
  if (ua.includes("mobile") || ua.includes("android") || ua.includes("iphone")) return "Phone";
  return "Browser";
}

async function checkPairing(): Promise<Screen> {
  const credential = getCompanionCredential();
  const response = await fetch(`/pair?t=${encodeURIComponent(companionToken)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      device_id: credential.deviceId,
      device_secret: credential.deviceSecret,
      device_name: deviceKind(typeof navigator !== "undefined" ? navigator.userAgent : ""),
    }),
  });
  if (response.status < 200 || response.status > 299) throw new Error(`pairing HTTP ${response.status}`);
  const body = (await response.json()) as Record<string, unknown>;
  if (body.status === "trusted") return { kind: "trusted" };
  if (body.status === "pending" && typeof body.code === "string") return { kind: "pending", code: body.code };
  if (body.status === "rejected") return { kind: "rejected" };
  return { kind: "error", text: typeof body.message === "string" ? body.message : "" };
}

export function CompanionPairingGate({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const [screen, setScreen] = useState<Screen>({ kind: "checking" });
  const [round, setRound] = useState(0);

  useEffect(() => {
    const again = () => {
      setScreen({ kind: "checking" });
      setRound((r) => r + 1);
    };
    window.addEventListener(UNTRUSTED_EVENT, again);
    return () => window.removeEventListener(UNTRUSTED_EVENT, again);
  }, []);

  useEffect(() => {
    let live = true;
    let timer: number | undefined;
    const check = () => {
      checkPairing()
        .then((next) => {
          if (!live) return;
          setScreen(next);
          if (next.kind === "pending") timer = window.setTimeout(check, PENDING_POLL_MS);
        })
        .catch((failure: unknown) => {
          if (!live) return;
          setScreen({ kind: "error", text: failure instanceof Error ? failure.message : String(failure) });
          timer = window.setTimeout(check, ERROR_RETRY_MS);
        });
    };
    check();
    return () => {
      live = false;
      if (timer !== undefined) window.clearTimeout(timer);
    };
  }, [round]);

  if (screen.kind === "trusted") return <>{children}</>;
  const line = (size: number) => ({ fontSize: size });
  return (
    <div
      className="dashboard-dmi companion-pairing-screen"
      data-pairing-state={screen.kind}
      style={{
        position: "fixed",
        inset: 0,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 12,
        textAlign: "center",
        background: "var(--color-bg)",
        color: "var(--color-text)",
        fontFamily: "var(--font-condensed)",
      }}
    >
      <div className="companion-pairing-heading" style={{ fontSize: 14, color: "var(--color-text-muted)", textTransform: "uppercase" }}>
        Kestrelink Companion
      </div>
      {screen.kind === "checking" && (
        <div className="companion-pairing-text" style={line(18)}>
          {t("companion.checkingPairing")}
        </div>
      )}
      {screen.kind === "pending" && (
        <>
          <div className="companion-pairing-screen-code" style={{ fontSize: 48, letterSpacing: 4 }}>
            {screen.code}
          </div>
          <div className="companion-pairing-text" style={line(16)}>
            {t("companion.waitingApproval")}
          </div>
        </>
      )}
      {screen.kind === "rejected" && (
        <div className="companion-pairing-text" style={line(18)}>
          {t("companion.pairingRejected")}
        </div>
      )}
      {screen.kind === "error" && (
        <div className="companion-pairing-text" style={line(18)}>
          {screen.text || t("companion.pairingFailed")}
        </div>
      )}
    </div>
  );
}
