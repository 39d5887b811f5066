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
import { BrowserRouter } from "react-router";
import { companionMode } from "./api/invoke";
import { LanguageProvider } from "./i18n/LanguageProvider";
import { AppShell } from "./shell/AppShell";
import { CompanionPairingGate } from "./shell/CompanionPairingGate";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <LanguageProvider>
      <BrowserRouter>
        {companionMode ? (
          <CompanionPairingGate>
            <AppShell />
          </CompanionPairingGate>
        ) : (
          <AppShell />
        )}
      </BrowserRouter>
    </LanguageProvider>
  </StrictMode>,
);
