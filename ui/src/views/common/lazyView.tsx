// A view whose module is loaded when the view is first shown. Its place shows the loading text
// while the module loads and the view as soon as it has come; once loaded, the view is drawn at
// once wherever it is shown again. React's own lazy components under a Suspense boundary reveal
// a loaded view no sooner than 300 ms after their fallback showed, though a view's module comes
// within a few milliseconds.
import { createElement, useEffect, useState, type ComponentProps, type ComponentType, type ReactNode } from "react";
import { LoadingText } from "./LoadingText";

export function lazyView<T extends ComponentType<any>>(
  load: () => Promise<{ default: T }>,
  fallback: ReactNode = <LoadingText />,
): ComponentType<ComponentProps<T>> {
  let view: T | undefined;
  let failure: { error: unknown } | undefined;
  let loading: Promise<void> | undefined;
  const start = () =>
    (loading ??= load().then(
      (module) => {
        view = module.default;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));

  return function LazyView(props: ComponentProps<T>) {
    const [, settled] = useState(0);
    const shown = view ?? failure;
    if (!shown) void start();
    useEffect(() => {
      if (shown) return;
      let live = true;
      void start().then(() => live && settled((n) => n + 1));
      return () => {
        live = false;
      };
    }, [shown]);
    // As with a module that fails under React's lazy: the error goes to the nearest error boundary.
    if (failure) throw failure.error;
    return view ? createElement(view, props) : fallback;
  };
}
