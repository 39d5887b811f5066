import "@fontsource/arimo/latin-400.css";
import "@fontsource/arimo/latin-700.css";
import "@fontsource/barlow/latin-400.css";
import "@fontsource/barlow/latin-500.css";
import "@fontsource/barlow/latin-600.css";
import "@fontsource/barlow-semi-condensed/latin-400.css";
import "@fontsource/barlow-semi-condensed/latin-500.css";
import "@fontsource/barlow-semi-condensed/latin-600.css";
import "@fontsource/barlow-semi-condensed/latin-700.css";
import "@fontsource/barlow-semi-condensed/latin-800.css";
import "./styles/index.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { companionMode } from "./api/invoke";
import { LanguageProvider } from "./i18n/LanguageProvider";
import { isLanguageLoaded, loadLanguage } from "./i18n/translations";
import { pageStartLanguage } from "./i18n/translator";
import { AppShell } from "./shell/AppShell";
import { CompanionPairingGate } from "./shell/CompanionPairingGate";
import { PageRouter } from "./shell/PageRouter";

// A phone's page starts in the desktop's language: its pairing screen comes before any state.
const start = pageStartLanguage();
const root = createRoot(document.getElementById("root")!);
const render = () =>
  root.render(
    <StrictMode>
      <LanguageProvider initial={start}>
        <PageRouter>
          {companionMode ? (
            <CompanionPairingGate>
              <AppShell />
            </CompanionPairingGate>
          ) : (
            <AppShell />
          )}
        </PageRouter>
      </LanguageProvider>
    </StrictMode>,
  );

// Every face the style sheet declares is loaded once the start-up screen is drawn: a face is
// otherwise fetched only when text first needs it, and that text is drawn again once it has come
// (the home view's headings and cards each were, a moment after they were shown).
requestAnimationFrame(() =>
  setTimeout(() => document.fonts?.forEach((face) => void face.load().catch(() => undefined))),
);

// A first language other than English is fetched before the first render, so that the page never
// shows its texts in English first; should it fail to load, the page starts in English.
if (isLanguageLoaded(start)) render();
else loadLanguage(start).then(render, render);
