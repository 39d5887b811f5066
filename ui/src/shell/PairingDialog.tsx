import { useState } from "react";
import { approveCompanionDisplayPairing, rejectCompanionDisplayPairing } from "../api/commands";
import { errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { companionDisplayStatusOf, shellStore } from "../stores/shellStore";
import { toastStore } from "../stores/toastStore";

export function PairingDialog() {
  const { t } = useI18n();
  const status = shellStore((s) => s.companionStatus);
  const [busy, setBusy] = useState(false);
  const first = status?.pending_pairings[0];
  if (!first) return null;
  const code = first.code;

  const decide = async (approve: boolean) => {
    setBusy(true);
    try {
      const next = await (approve ? approveCompanionDisplayPairing(code) : rejectCompanionDisplayPairing(code));
      shellStore.getState().setCompanionStatus(companionDisplayStatusOf(next));
    } catch (error) {
      toastStore.getState().show({ kind: "error", title: t("companion.pairingFailed"), description: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="companion-pairing-backdrop">
      <div className="companion-pairing-dialog" role="dialog" aria-modal="true" aria-label={t("companion.pairing")}>
        <h2>{t("companion.pairing")}</h2>
        <div className="companion-pairing-code">{code}</div>
        <div className="companion-pairing-device">{first.device_name || t("companion.newDevice")}</div>
        {first.re_pairing && (
          // Approving gives the trusted device's place to whoever asks now: the user must see it.
          <div className="companion-pairing-repair" role="alert">
            {first.trusted_device_name ? `${t("companion.rePairing")} ${first.trusted_device_name}` : t("companion.rePairing")}
          </div>
        )}
        <div className="companion-pairing-actions">
          <button type="button" className="companion-pairing-reject" data-audible-click="true" disabled={busy} onClick={() => decide(false)}>
            {t("companion.reject")}
          </button>
          <button type="button" className="companion-pairing-approve" data-audible-click="true" disabled={busy} onClick={() => decide(true)}>
            {t("companion.approve")}
          </button>
        </div>
      </div>
    </div>
  );
}
