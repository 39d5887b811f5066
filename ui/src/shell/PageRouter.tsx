// The router over the browser's history. On the desktop the routes are the address's paths. The
// companion server serves the page only at its root with the token in the query, so a phone keeps
// that address and carries its route in the fragment: a reload then loads the page again.
import type { ReactNode } from "react";
import { BrowserRouter, HashRouter } from "react-router";
import { companionMode } from "../api/invoke";

export function PageRouter({ children }: { children: ReactNode }) {
  return companionMode ? <HashRouter>{children}</HashRouter> : <BrowserRouter>{children}</BrowserRouter>;
}
