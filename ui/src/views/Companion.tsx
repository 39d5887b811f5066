// The desktop's companion management view: start and stop sharing, the address as text and QR
// code, the companion settings, and the connected clients with a disconnect button each.
import { Clipboard, Power, Settings as SettingsIcon, Share2, UserX } from "lucide-react";
import QRCode from "qrcode";
import { useEffect, useRef, useState } from "react";
import {
  getCompanionDisplayStatus,
  kickCompanionDisplayClient,
  startCompanionDisplaySession,
  stopCompanionDisplaySession,
  updateSettings,
} from "../api/commands";
import { errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { CompanionDisplayConfig, CompanionDisplayStatus } from "../../generated/records";
import { companionDisplayStatusOf } from "../stores/shellStore";
import { withSection } from "../stores/settings";
import { usePortEntry } from "./settings/controls";
import { toastStore } from "../stores/toastStore";
import { companionErrorText, companionPortHint, companionPortRefusal } from "./companionModel";
import type { CompanionViewProps } from "./viewProps";

export const STATUS_POLL_MS = 2000;
const QR_SIZE = 196;

/** The URL as a PNG data URL: error correction M, quiet zone 4, 8 pixels per module. */
export function companionQrDataUrl(url: string): Promise<string> {
  return QRCode.toDataURL(url, {
    errorCorrectionLevel: "M",
    margin: 4,
    scale: 8,
    color: { dark: "#000000", light: "#ffffff" },
  });
}

function QrImage({ url, alt }: { url: string; alt: string }) {
  const [image, setImage] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setImage(null);
    companionQrDataUrl(url)
      .then((made) => {
        if (current) setImage(made);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [url]);
  if (!image) return <div className="companion-qr-placeholder" style={{ width: QR_SIZE, height: QR_SIZE, background: "#ffffff" }} />;
  return <img className="companion-qr" src={image} width={QR_SIZE} height={QR_SIZE} alt={alt} />;
}

export default function Companion({ status: held, setStatus }: CompanionViewProps) {
  const { t } = useI18n();
  const [own, setOwn] = useState<CompanionDisplayStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const settings = appStore((s) => s.settings);
  const active = gameSessionStore((s) => s.active);
  const port = usePortEntry(settings?.companion_display.port, (next) => void saveCompanion({ port: next }));

  useEffect(() => {
    let open = true;
    const read = () =>
      getCompanionDisplayStatus()
        .then((next) => {
          if (!open) return;
          setOwn(companionDisplayStatusOf(next));
          setStatus(next);
        })
        .catch(() => undefined);
    void read();
    const timer = window.setInterval(read, STATUS_POLL_MS);
    return () => {
      open = false;
      window.clearInterval(timer);
    };
  }, [setStatus]);

  const shown = held ?? own;
  const isActive = shown?.state === "active";
  const url = shown?.url ?? null;
  const error = companionErrorText(shown, t);
  const clients = shown?.clients ?? [];

  const runRequest = async (request: () => Promise<unknown>, starting = false) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const next = await request();
      setOwn(companionDisplayStatusOf(next));
      setStatus(next);
    } catch (failure) {
      // A failed start leaves its reason in the status, which the page shows: it is said there
      // once, and only a reason the status does not hold comes as a toast.
      const now = starting ? companionDisplayStatusOf(await getCompanionDisplayStatus().catch(() => null)) : null;
      if (now) {
        setOwn(now);
        setStatus(now);
      }
      if (!companionErrorText(now, t)) toastStore.getState().show({ kind: "error", title: `${t("companion.updateFailedPrefix")} ${errorText(failure)}` });
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const saveCompanion = async (changes: Partial<CompanionDisplayConfig>) => {
    if (!settings) return;
    const previous = settings;
    const next = withSection(previous, "companion_display", changes);
    appStore.getState().setSettings(next);
    try {
      await updateSettings(next);
    } catch (failure) {
      appStore.getState().setSettings(previous);
      const title = companionPortRefusal(failure, t) ?? `${t("companion.updateFailedPrefix")} ${errorText(failure)}`;
      toastStore.getState().show({ kind: "error", title });
    }
  };

  const copyUrl = async () => {
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
      toastStore.getState().show({ kind: "success", title: t("companion.urlCopied") });
    } catch {
      toastStore.getState().show({ kind: "error", title: t("companion.urlCopyFailed") });
    }
  };

  const autoStart = settings?.companion_display.auto_start === true;
  const sessionName = active?.state === "active" ? (active.session?.display_name ?? null) : null;

  return (
    <div className="companion-view" data-view="Companion">
      <header className="companion-header">
        <div>
          <h1 style={{ fontSize: 18, fontWeight: 600 }}>{t("companion.secondScreen")}</h1>
          <p style={{ fontSize: 12 }} className="companion-muted">
            {t("companion.subtitle")}
          </p>
        </div>
        <button
          type="button"
          className="tessaly-button companion-button companion-button-accent"
          data-onboarding-id="companion-sharing"
          disabled={busy}
          onClick={() => void (isActive ? runRequest(stopCompanionDisplaySession) : runRequest(startCompanionDisplaySession, true))}
        >
          {isActive ? <Power size={14} aria-hidden /> : null}
          {isActive ? t("companion.stopSharing") : t("companion.startSharing")}
        </button>
      </header>

      {settings && (
        <section className="companion-settings">
          <h2>
            <SettingsIcon size={14} aria-hidden /> {t("companion.settingsSection")}
          </h2>
          <div className="companion-row">
            <div>
              <div>{t("companion.autoStart")}</div>
              <div className="companion-muted">{t("companion.autoStartHint")}</div>
            </div>
            <button type="button" className="tessaly-button companion-button" aria-pressed={autoStart} onClick={() => void saveCompanion({ auto_start: !autoStart })}>
              {autoStart ? t("common.on") : t("common.off")}
            </button>
          </div>
          <div className="companion-row">
            <div>
              <label htmlFor="companion-port">{t("settings.port")}</label>
              <div className="companion-muted">{companionPortHint(isActive, t)}</div>
              {port.refused && (
                <div className="companion-error" id="companion-port-note" role="alert">
                  {t("settings.portInvalid")}
                </div>
              )}
            </div>
            <input
              id="companion-port"
              className="companion-port"
              type="text"
              inputMode="numeric"
              aria-invalid={port.refused}
              aria-describedby={port.refused ? "companion-port-note" : undefined}
              style={{ textAlign: "right" }}
              value={port.text}
              onChange={(event) => port.change(event.target.value)}
              onBlur={port.commit}
              onKeyDown={(event) => {
                if (event.key === "Enter") port.commit();
              }}
            />
          </div>
        </section>
      )}

      <div className="companion-panels">
        <section className="companion-sharing">
          <h2>
            <Share2 size={14} aria-hidden /> {t("companion.sharingSection")}
          </h2>
          {isActive && url ? (
            <>
              <QrImage url={url} alt={t("companion.qrCodeAlt")} />
              <button type="button" className="tessaly-button companion-button companion-copy" onClick={() => void copyUrl()}>
                <Clipboard size={14} aria-hidden /> {t("companion.copyUrl")}
              </button>
            </>
          ) : (
            <div className="companion-empty">{t("companion.sharingStoppedMessage")}</div>
          )}
          {error && <p className="companion-error">{error}</p>}
        </section>
        <section className="companion-follow">
          <h2>{t("companion.sessionFollow")}</h2>
          <p>{sessionName ? `${t("companion.sessionFollowActiveSuffix")} ${sessionName}.` : t("companion.noActiveSessionMessage")}</p>
          <p>
            {t("companion.connectedDevicesPrefix")} ({clients.length})
          </p>
          {clients.length === 0 ? (
            <div className="companion-empty">{t("companion.noClientsConnected")}</div>
          ) : (
            <ul className="companion-clients">
              {clients.map((client) => (
                <li key={client.id}>
                  <div>
                    <div style={{ fontSize: 13 }} className="companion-client-addr">
                      {client.remote_addr}
                    </div>
                    <div style={{ fontSize: 11 }} className="companion-muted">
                      {client.device_name ?? t("companion.companionBrowser")}
                    </div>
                  </div>
                  <button
                    type="button"
                    className="tessaly-button companion-button"
                    aria-label={t("companion.disconnectClient")}
                    title={t("companion.disconnectClient")}
                    disabled={busy}
                    onClick={() => void runRequest(() => kickCompanionDisplayClient(client.id))}
                  >
                    <UserX size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
