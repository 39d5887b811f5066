#include "app/shell/bridge_script.hpp"

namespace app::shell {

std::string_view bridge_script() {
  return R"JS((() => {
  "use strict";
  if (window.__KESTRELINK_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrelink;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const message = { id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        message.bytes = Array.from(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined ? {} : args;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  }

  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id }).then(() => undefined, () => undefined);
  }

  function convertFileSrc(path, protocol) {
    return (protocol || "asset") + "://localhost/" + encodeURIComponent(path);
  }

  // Links that leave the page go to the user's browser through the opener.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => undefined);
  });

  // The shell waits for the page's first frame before the engine's start-up blocks it; the
  // second animation frame comes once the first is shown.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    try { channel.postMessage(JSON.stringify({ painted: true })); } catch (_) {}
  }));

  Object.defineProperty(window, "__KESTRELINK_SHELL__", {
    value: Object.freeze({ invoke, listen, unlisten, convertFileSrc, __answer: answer, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";
}

}  // namespace app::shell
