// The arrange buttons of a live custom dashboard: Arrange, or Cancel and Save layout while arranging.
import { useEffect } from "react";
import { getSettings } from "../../api/commands";
import { errorText } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import { appStore } from "../../stores/appStore";
import { applySettings } from "../../stores/engineSync";
import { settingsOf } from "../../stores/settings";
import type { ArrangeController } from "./controllers";

export function ArrangeButtons({ controller, className, primaryClassName = className }: { controller: ArrangeController; className: string; primaryClassName?: string }) {
  const { t } = useI18n();
  if (!controller.arranging)
    return (
      <button type="button" className={className} onClick={() => controller.beginArrange()}>
        {t("customDashboard.arrange")}
      </button>
    );
  return (
    <>
      <button type="button" className={className} onClick={() => controller.cancelArrange()}>
        {t("common.cancel")}
      </button>
      <button type="button" className={primaryClassName} disabled={!controller.canSave} title={controller.saveBlockedReason ?? undefined} onClick={() => controller.saveArrange()}>
        {t("common.saveLayout")}
      </button>
    </>
  );
}

/** Reads the settings once when nothing has read them yet; a failure goes to `onError`. */
export function useSettingsRead(onError: (text: string) => void): void {
  useEffect(() => {
    if (appStore.getState().settings) return;
    getSettings().then(
      (s) => applySettings(settingsOf(s)),
      (e) => onError(errorText(e)),
    );
  }, []);
}
