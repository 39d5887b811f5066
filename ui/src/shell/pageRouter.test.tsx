// A phone's page keeps the address the companion server serves it at, whatever route it shows.
import { act, render } from "@testing-library/react";
import { useNavigate } from "react-router";
import { expect, it, vi } from "vitest";
import { PageRouter } from "./PageRouter";

vi.mock("../api/invoke", async (original) => ({ ...(await original<typeof import("../api/invoke")>()), companionMode: true }));

it("moves between routes in the fragment, keeping the served path and its token", () => {
  window.history.replaceState(null, "", "/?t=0123abcd");
  let navigate: ReturnType<typeof useNavigate> | null = null;
  function Grab() {
    navigate = useNavigate();
    return null;
  }
  render(
    <PageRouter>
      <Grab />
    </PageRouter>,
  );
  act(() => void navigate!("/session/s1/devices"));
  expect([location.pathname, location.search, location.hash]).toEqual(["/", "?t=0123abcd", "#/session/s1/devices"]);
  act(() => void navigate!("/", { replace: true }));
  expect([location.pathname, location.search]).toEqual(["/", "?t=0123abcd"]);
});
