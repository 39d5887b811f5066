// Labels break only between words; a word wider than its key is drawn smaller until it fits,
// rather than being cut or broken inside.
import { useEffect, useLayoutEffect, type RefObject } from "react";

const SMALLEST_PX = 5;
const STEP_PX = 0.5;

function overflows(label: HTMLElement, key: HTMLElement | null): boolean {
  if (label.scrollWidth > label.clientWidth) return true;
  return key !== null && key.scrollHeight > key.clientHeight;
}

/** Sets the label's own size back to the theme's, then steps it down while it does not fit. */
export function fitLabel(label: HTMLElement, key: HTMLElement | null = label.parentElement): void {
  label.style.removeProperty("font-size");
  let size = parseFloat(getComputedStyle(label).fontSize);
  while (size > SMALLEST_PX && overflows(label, key)) {
    size = Math.max(SMALLEST_PX, size - STEP_PX);
    label.style.fontSize = `${size}px`;
  }
}

/**
 * Fits the labels matching `selector` inside `container` after every render, and again when the
 * theme, the container's size or the loaded faces change what a label measures.
 */
export function useFittedLabels(container: RefObject<HTMLElement | null>, selector: string): void {
  useLayoutEffect(() => {
    container.current?.querySelectorAll<HTMLElement>(selector).forEach((label) => fitLabel(label));
  });
  useEffect(() => {
    const root = container.current;
    if (!root) return;
    const fitAll = () => root.querySelectorAll<HTMLElement>(selector).forEach((label) => fitLabel(label));
    const theme = new MutationObserver(fitAll);
    theme.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const size = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fitAll);
    size?.observe(root);
    const fonts = document.fonts;
    fonts?.addEventListener?.("loadingdone", fitAll);
    void fonts?.ready.then(fitAll);
    return () => {
      theme.disconnect();
      size?.disconnect();
      fonts?.removeEventListener?.("loadingdone", fitAll);
    };
  }, [container, selector]);
}
