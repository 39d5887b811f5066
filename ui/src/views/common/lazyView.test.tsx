import { act, render, screen } from "@testing-library/react";
import { Component, StrictMode, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { lazyView } from "./lazyView";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const Named = ({ name }: { name: string }) => <p>view {name}</p>;

class Caught extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null };
  static getDerivedStateFromError(error: Error) {
    return { error: error.message };
  }
  render() {
    return this.state.error ? <p>failed: {this.state.error}</p> : this.props.children;
  }
}

describe("lazily loaded view", () => {
  it("shows the fallback while its module loads and the view as soon as the module has come, asking for it once", async () => {
    const module = deferred<{ default: typeof Named }>();
    const load = vi.fn(() => module.promise);
    const View = lazyView(load, <p>wait</p>);
    render(
      <StrictMode>
        <View name="a" />
        <View name="b" />
      </StrictMode>,
    );
    expect(screen.getAllByText("wait")).toHaveLength(2);
    // React skips its 300 ms hold of revealed Suspense content under act(), so the hold itself is
    // caught by the end-to-end test of the first openings (e2e/shell.test.mjs).
    await act(async () => module.resolve({ default: Named }));
    expect(screen.getByText("view a")).toBeTruthy();
    expect(screen.getByText("view b")).toBeTruthy();
    expect(screen.queryByText("wait")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("draws a view whose module has come at once when it is shown again", async () => {
    const View = lazyView(() => Promise.resolve({ default: Named }), <p>wait</p>);
    const first = render(<View name="a" />);
    await act(async () => undefined);
    first.unmount();
    render(<View name="c" />);
    expect(screen.getByText("view c")).toBeTruthy();
  });

  it("hands a module's failure to the nearest error boundary", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const module = deferred<{ default: typeof Named }>();
    const View = lazyView(() => module.promise, <p>wait</p>);
    render(
      <Caught>
        <View name="a" />
      </Caught>,
    );
    await act(async () => module.reject(new Error("no chunk")));
    expect(screen.getByText("failed: no chunk")).toBeTruthy();
    quiet.mockRestore();
  });
});
