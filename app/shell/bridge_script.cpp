#include "app/shell/bridge_script.hpp"

#include <string>

namespace app::shell {

namespace {

constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__KESTRELINK_SHELL__) return;
  const post = window.fetch.bind(window);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // The shell answers a call through __answer; the request's own answer only tells whether the
  // shell took the message.
  function send(text) {
    return post("@CALL_URL@", { method: "POST", body: text, cache: "no-store" }).then((response) => {
      if (response.ok) return;
      return response.text().then((reason) => { throw reason || "the shell refused the call"; });
    });
  }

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
      const fail = (error) => {
        if (!pending.delete(id)) return;
        reject(String(error));
      };
      try {
        send(JSON.stringify(message)).catch(fail);
      } catch (error) {
        fail(error);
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
    send(JSON.stringify({ painted: true })).catch(() => undefined);
  }));

  Object.defineProperty(window, "__KESTRELINK_SHELL__", {
    value: Object.freeze({ invoke, listen, unlisten, convertFileSrc, __answer: answer, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";

std::string with_call_url() {
  std::string script(kScript);
  constexpr std::string_view kMark = "@CALL_URL@";
  script.replace(script.find(kMark), kMark.size(), kCallUrl);
  return script;
}

}  // namespace

std::string_view bridge_script() {
  static const std::string script = with_call_url();
  return script;
}

}  // namespace app::shell
