// The guided tour: cards over a darkened interface that move it to the page they talk about and
// light up the element in question; a setup card offers the dashboard's quick setup.
import { CircleDot, Gamepad2, Gauge, Monitor, Radio, Settings, SlidersHorizontal, type LucideIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useState, type CSSProperties } from "react";
import { useLocation, useNavigate } from "react-router";
import { companionMode } from "../api/invoke";
import { goToSlide } from "../i18n/join";
import { useI18n } from "../i18n/LanguageProvider";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { Settings as SettingsRecord } from "../../generated/records";
import {
  backdropMask,
  displayModeOf,
  isGenericFlow,
  leftPanelCardLeft,
  needsNavigation,
  spotlightCircle,
  stepPage,
  storeSettings,
  tourSteps,
  unitsOf,
  widenedBox,
  withDisplayMode,
  withLiveWeather,
  withUnits,
  type Box,
  type Circle,
  type DisplayMode,
  type TourIcon,
  type TourStep,
  type UnitsChoice,
} from "./tour";

const ICONS: Record<TourIcon, LucideIcon> = {
  radio: Radio,
  settings: Settings,
  monitor: Monitor,
  gamepad: Gamepad2,
  "circle-dot": CircleDot,
  gauge: Gauge,
  sliders: SlidersHorizontal,
};

/** The page may still be settling after a move; the lights are measured once more after this. */
export const LIGHTS_SETTLE_MS = 120;

interface Lights {
  spot: Circle | null;
  outlines: Box[];
  cardLeft: number | null;
  width: number;
  height: number;
}

const boxOf = (el: Element): Box => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

function measure(s: TourStep): Lights {
  const spotEl = s.spotlight ? document.querySelector(s.spotlight) : null;
  const outlines = (s.highlights ?? []).flatMap((sel) => [...document.querySelectorAll(sel)].map((el) => widenedBox(boxOf(el))));
  let cardLeft: number | null = null;
  if (s.position === "left-panel") {
    const overlay = document.querySelector(".settings-overlay");
    const letterbox = document.querySelector(".etcs-shell-letterbox");
    if (overlay) cardLeft = leftPanelCardLeft(boxOf(overlay).left, letterbox ? boxOf(letterbox).left : null);
  }
  return { spot: spotEl ? spotlightCircle(boxOf(spotEl)) : null, outlines, cardLeft, width: window.innerWidth, height: window.innerHeight };
}

function sameLights(a: Lights, b: Lights): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface OnboardingTourProps {
  flow: string;
  onDismiss(doNotShowAgain: boolean): void;
}

export function OnboardingTour({ flow, onDismiss }: OnboardingTourProps) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const location = useLocation();
  const path = location.pathname;
  const steps = tourSteps(flow);
  const sessionId = gameSessionStore((s) => s.active?.session?.id ?? null);
  const [index, setIndex] = useState(0);
  const [direction, setDirection] = useState<"forward" | "back">("forward");
  const [doNotShowAgain, setDoNotShowAgain] = useState(false);
  const [lights, setLights] = useState<Lights>({ spot: null, outlines: [], cardLeft: null, width: 0, height: 0 });
  const current = steps[Math.min(index, steps.length - 1)];

  // Opening goes to the first step's page: its card and lights speak of that page, not of the
  // one that happened to be open.
  useEffect(() => {
    const page = stepPage(steps[0], sessionId);
    if (needsNavigation(path, page)) navigate(page);
  }, []);

  const goTo = (target: number, dir: "forward" | "back") => {
    const page = stepPage(steps[target], sessionId);
    if (needsNavigation(path, page)) navigate(page);
    setDirection(dir);
    setIndex(target);
  };

  useLayoutEffect(() => {
    const update = () => setLights((prev) => {
      const next = measure(current);
      return sameLights(prev, next) ? prev : next;
    });
    update();
    const again = setTimeout(update, LIGHTS_SETTLE_MS);
    // A view that loads late draws its element after the re-run, and a list that fills later
    // grows: measure again once every element is there, and whenever one changes size.
    const selectors = [...(current.highlights ?? []), ...(current.spotlight ? [current.spotlight] : [])];
    const targets = () => selectors.flatMap((sel) => [...document.querySelectorAll(sel)]);
    const missing = () => selectors.some((sel) => !document.querySelector(sel));
    let pending: ReturnType<typeof setTimeout> | null = null;
    const soon = (then?: () => void) => {
      if (pending !== null) return;
      pending = setTimeout(() => {
        pending = null;
        then?.();
        update();
      });
    };
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => soon());
    const watchSizes = () => targets().forEach((el) => sizes?.observe(el));
    const arrivals = new MutationObserver(() => {
      if (missing()) return;
      arrivals.disconnect();
      watchSizes();
      soon();
    });
    if (missing()) arrivals.observe(document.body, { childList: true, subtree: true });
    else watchSizes();
    return () => {
      clearTimeout(again);
      if (pending !== null) clearTimeout(pending);
      arrivals.disconnect();
      sizes?.disconnect();
    };
  }, [current, path]);

  // A phone has no home of its own to return to: once the tour ends it follows the desktop's
  // session again.
  const leave = () => {
    if (isGenericFlow(flow) && !companionMode && path !== "/") navigate("/");
    onDismiss(doNotShowAgain);
  };

  const first = index === 0;
  const last = index === steps.length - 1;
  const mask = backdropMask(lights.width, lights.height, lights.spot, lights.outlines);
  const backdropStyle: CSSProperties | undefined = mask
    ? { maskImage: mask, WebkitMaskImage: mask, maskSize: "100% 100%", WebkitMaskSize: "100% 100%", maskRepeat: "no-repeat", WebkitMaskRepeat: "no-repeat" }
    : undefined;
  const cardStyle: CSSProperties | undefined = lights.cardLeft !== null ? { left: lights.cardLeft, top: "50%", translate: "0 -50%" } : undefined;
  const Icon = ICONS[current.icon];
  const title = t(current.titleKey);

  return (
    <div className="onboarding-layer" data-onboarding-flow={flow} data-onboarding-step={current.id}>
      <div className="onboarding-backdrop" style={backdropStyle} data-holes={String((lights.spot ? 1 : 0) + lights.outlines.length)} />
      {lights.spot && (
        <div
          className="onboarding-spotlight-ring"
          style={{ left: lights.spot.x - lights.spot.r, top: lights.spot.y - lights.spot.r, width: 2 * lights.spot.r, height: 2 * lights.spot.r }}
        />
      )}
      {lights.outlines.map((b, i) => (
        <div key={i} className="onboarding-highlight-ring" style={{ left: b.left, top: b.top, width: b.width, height: b.height }} />
      ))}
      <div className="onboarding-card" role="dialog" aria-modal="true" aria-label={title} style={cardStyle}>
        <div className="onboarding-header">
          <span className="onboarding-brand">Kestrelink</span>
          <span className="onboarding-counter">
            {index + 1} / {steps.length}
          </span>
        </div>
        <div key={index} className="onboarding-content" data-direction={direction}>
          {current.isSetup ? (
            <>
              <h2 className="onboarding-title">{title}</h2>
              <p className="onboarding-body">{t(current.bodyKey)}</p>
              <QuickSetup />
            </>
          ) : (
            <>
              <div className="onboarding-icon-wrap">
                <Icon size={30} strokeWidth={1.5} aria-hidden />
              </div>
              <h2 className="onboarding-title">{title}</h2>
              <p className="onboarding-body">{t(current.bodyKey)}</p>
            </>
          )}
        </div>
        <div className="onboarding-dots">
          {steps.map((s, i) => (
            <button
              key={s.id}
              type="button"
              className="onboarding-dot"
              data-active={i === index ? "true" : undefined}
              aria-label={goToSlide(i, t(s.titleKey), t)}
              onClick={() => goTo(i, i > index ? "forward" : "back")}
            />
          ))}
        </div>
        <label className="onboarding-suppress-label">
          <input type="checkbox" checked={doNotShowAgain} onChange={(e) => setDoNotShowAgain(e.target.checked)} />
          {t("onboarding.doNotShowAgain")}
        </label>
        <div className="onboarding-nav">
          {first ? (
            <button type="button" className="onboarding-nav-btn dmi-speed-cell-bevel-raised" onClick={leave}>
              {t("onboarding.imGood")}
            </button>
          ) : (
            <button type="button" className="onboarding-nav-btn dmi-speed-cell-bevel-raised" aria-label={t("onboarding.previousStep")} onClick={() => goTo(index - 1, "back")}>
              {t("onboarding.back")}
            </button>
          )}
          {last ? (
            <button type="button" className="onboarding-nav-btn dmi-speed-cell-bevel-raised onboarding-nav-done" onClick={leave}>
              {t("onboarding.done")}
            </button>
          ) : (
            <button type="button" className="onboarding-nav-btn dmi-speed-cell-bevel-raised" aria-label={t("onboarding.nextStep")} onClick={() => goTo(index + 1, "forward")}>
              {t("onboarding.next")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function Segmented<T extends string>({ label, value, choices, onChoose }: { label: string; value: T; choices: Array<[T, string]>; onChoose(v: T): void }) {
  return (
    <div className="ob-setup-row">
      <span className="ob-setup-label">{label}</span>
      <div className="ob-setup-seg" role="group" aria-label={label}>
        {choices.map(([v, text]) => (
          <button key={v} type="button" className="ob-setup-seg-btn" data-choice={v} data-active={v === value ? "true" : undefined} aria-pressed={v === value} onClick={() => onChoose(v)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The dashboard's display mode, units and live weather; drawn once the settings are known. */
function QuickSetup() {
  const { t } = useI18n();
  const settings = appStore((s) => s.settings);
  if (!settings) return null;
  const mode = displayModeOf(settings);
  const change = (apply: (s: SettingsRecord) => SettingsRecord) => {
    const latest = appStore.getState().settings;
    if (latest) storeSettings(apply(latest));
  };
  const modes: Array<[DisplayMode, string, string]> = [
    ["realistic", t("onboarding.realistic"), t("onboarding.realisticDesc")],
    ["helpful", t("onboarding.helpful"), t("onboarding.helpfulDesc")],
  ];
  return (
    <div className="ob-setup-form">
      <div className="ob-mode-section">
        <span className="ob-setup-label">{t("onboarding.displayMode")}</span>
        <div className="ob-mode-cards" role="group" aria-label={t("onboarding.displayMode")}>
          {modes.map(([m, name, desc]) => (
            <button key={m} type="button" className="ob-mode-card" data-choice={m} data-active={m === mode ? "true" : undefined} aria-pressed={m === mode} onClick={() => change((s) => withDisplayMode(s, m))}>
              <span className="ob-mode-card-title">{name}</span>
              <span className="ob-mode-card-desc">{desc}</span>
            </button>
          ))}
        </div>
      </div>
      <Segmented<UnitsChoice>
        label={t("common.units")}
        value={unitsOf(settings)}
        choices={[
          ["metric", t("common.metric")],
          ["uk", t("onboarding.unitsUk")],
          ["imperial", t("common.imperial")],
        ]}
        onChoose={(u) => change((s) => withUnits(s, u))}
      />
      <Segmented<"on" | "off">
        label={t("settings.liveWeather")}
        value={settings.live_weather.enabled ? "on" : "off"}
        choices={[
          ["on", t("common.on")],
          ["off", t("common.off")],
        ]}
        onChoose={(v) => change((s) => withLiveWeather(s, v === "on"))}
      />
    </div>
  );
}
