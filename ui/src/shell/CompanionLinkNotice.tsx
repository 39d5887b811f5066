// What a companion page shows once its stream from the desktop has ended: why, in front of
// everything else, so that nothing of a state the desktop may have left can be pressed. It goes
// once the page holds the desktop's state again.
import { RefreshCw } from "lucide-react";
import { companionLinkStore, type StreamEnd } from "../api/companionLink";
import { useI18n } from "../i18n/LanguageProvider";
import type { TranslationKey } from "../i18n/en";

const WORDS: Record<StreamEnd, { title: TranslationKey; detail: TranslationKey }> = {
  sharing_stopped: { title: "companionLink.sharingStopped", detail: "companionLink.waitingForSharing" },
  moved: { title: "companionLink.moved", detail: "companionLink.openNewAddress" },
  dropped: { title: "companionLink.dropped", detail: "companionLink.reconnecting" },
  kicked: { title: "companionLink.kicked", detail: "companionLink.reloadToPair" },
  replaced: { title: "companionLink.replaced", detail: "companionLink.reloadToShowHere" },
};

export function CompanionLinkNotice({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const { t } = useI18n();
  const link = companionLinkStore((s) => s.link);
  if (link.state === "live") return null;
  const words = WORDS[link.reason];
  return (
    <div className="companion-link-notice" role="alertdialog" aria-modal="true" aria-labelledby="companion-link-title" data-link-state={link.state} data-link-reason={link.reason}>
      <div className="companion-link-panel">
        <div className="companion-pairing-heading">Kestrelink Companion</div>
        <h2 id="companion-link-title">{t(words.title)}</h2>
        <p>{t(link.state === "resyncing" ? "companionLink.reading" : words.detail)}</p>
        <button type="button" onClick={reload}>
          <RefreshCw size={14} aria-hidden="true" />
          {t("companionLink.reload")}
        </button>
      </div>
    </div>
  );
}
