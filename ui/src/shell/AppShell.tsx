// The interface shell: the frame with its strips, softkeys, routes, overlays, dialog and toasts.
import { useEffect, useMemo } from "react";
import { useLocation } from "react-router";
import { companionMode } from "../api/invoke";
import { installClickSound } from "../dmi/audio";
import { dismissOnboarding } from "../onboarding/tour";
import { useI18n } from "../i18n/LanguageProvider";
import { appStore } from "../stores/appStore";
import { publishCompanionUiStateOnChange, startEngineSync } from "../stores/engineSync";
import { gameSessionStore, isActiveTswSession } from "../stores/gameSessionStore";
import { shellStore } from "../stores/shellStore";
import { lazyView } from "../views/common/lazyView";
import { AppRoutes, SettingsOverlays } from "./AppRoutes";
import { CompanionLinkNotice } from "./CompanionLinkNotice";
import { useFollowDesktopSession } from "./companionFollow";
import { PairingDialog } from "./PairingDialog";
import { AccelerometerContext } from "./SecondaryPage";
import { ShellFrame } from "./ShellFrame";
import { SoftkeyBar } from "./SoftkeyBar";
import { buildSoftkeyPage } from "./softkeys";
import { BottomStrip, TopStrip } from "./StatusStrips";
import { useLocoDisplayProfiles } from "./locoDisplayProfiles";
import { applyRootPresentation } from "./theme";
import { Toaster } from "./Toaster";

// Shown on the first start and on demand only: it stays out of the page's first script.
const OnboardingTour = lazyView(
  () => import("../onboarding/OnboardingTour").then((m) => ({ default: m.OnboardingTour })),
  null,
);

export function AppShell() {
  const translator = useI18n();
  const { t, language, setLanguage } = translator;
  const location = useLocation();
  const settings = appStore((s) => s.settings);
  const active = gameSessionStore((s) => s.active);
  const etcsIntervention = shellStore((s) => s.etcsIntervention);
  const onboardingFlow = shellStore((s) => s.onboardingFlow);

  useEffect(() => {
    startEngineSync({ translate: () => translatorRef.t, setLanguage: (code) => translatorRef.setLanguage(code) });
  }, []);
  translatorRef.t = t;
  translatorRef.setLanguage = setLanguage;

  useEffect(() => publishCompanionUiStateOnChange(() => language), [language]);
  useEffect(() => applyRootPresentation(settings, companionMode), [settings]);
  useLocoDisplayProfiles();
  useFollowDesktopSession(companionMode);
  const hasAudio = settings !== null;
  useEffect(() => (hasAudio ? installClickSound(() => appStore.getState().settings?.audio) : undefined), [hasAudio]);

  const activeTsw = isActiveTswSession(active);
  const activeSessionId = active?.session?.id;
  const path = location.pathname + location.search;
  const sessionMatch = /^\/session\/([^/?]+)/i.exec(location.pathname);
  const onActiveTswPage = activeTsw && sessionMatch !== null && sessionMatch[1] === activeSessionId;
  const page = useMemo(
    () =>
      buildSoftkeyPage(path, {
        activeTswSessionShown: onActiveTswPage,
        activeCommandIds: etcsIntervention ? ["dashboard.supervision"] : [],
        translate: t,
      }),
    [path, onActiveTswPage, etcsIntervention, t],
  );
  const accelerometer = settings?.ui.accelerometer_panel !== false;

  const onCommand = (command: string) => {
    if (command === "dashboard.targetFocus") shellStore.getState().raisePlanningFocus();
    else if (command === "dashboard.supervision") shellStore.getState().toggleEtcsIntervention();
  };

  return (
    <AccelerometerContext.Provider value={accelerometer}>
      <ShellFrame
        accelerometer={accelerometer}
        stripsHidden={companionMode}
        top={companionMode ? undefined : <TopStrip activeTswSession={activeTsw} onActiveTswSessionPage={onActiveTswPage && location.pathname !== "/"} />}
        bottom={companionMode ? undefined : <BottomStrip />}
        softkeys={<SoftkeyBar page={page} onCommand={onCommand} />}
        main={
          <>
            <AppRoutes />
            <SettingsOverlays onShowGuide={() => shellStore.getState().openOnboarding("generic")} />
          </>
        }
      />
      {!companionMode && <PairingDialog />}
      {companionMode && <CompanionLinkNotice />}
      <Toaster />
      {onboardingFlow !== null && (
        <OnboardingTour key={onboardingFlow} flow={onboardingFlow} onDismiss={(doNotShowAgain) => dismissOnboarding(onboardingFlow, doNotShowAgain)} />
      )}
    </AccelerometerContext.Provider>
  );
}

// The engine-event reactions live outside React and reach the current translator through this.
const translatorRef: { t: (key: string) => string; setLanguage: (code: "en" | "de" | "fr" | "es" | "it") => void } = {
  t: (key) => key,
  setLanguage: () => undefined,
};
