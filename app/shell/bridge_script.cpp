/*
 * Builds the script that gives a page its side of the bridge to the shell. The script is a
 * constant text with three marks, which bridge_script replaces with two addresses and a boolean.
 * In the page, invoke stores a call's promise under a new number and posts the message; the answer
 * comes back on a separate stream under that number and settles the promise. Events share the
 * stream and go to the handlers that listen has stored. A send waits until the stream is open, and
 * when the stream ends, the calls still waiting are rejected.
 */
#include "app/shell/bridge_script.hpp"

#include <string>
#include <utility>

namespace app::shell {

namespace {

// A second run in the same page returns at once, so numbers and waiting calls are not reset. The
// reader keeps size between reads, because a frame may be split anywhere. For example, the answer
// [1,7,true,5] is 12 bytes after its 4-byte length; if 10 bytes come first, size becomes 12 with 6
// bytes left, and the loop waits until the other 6 arrive. A call leaves the pending table before
// it is settled, so a late failure of its request finds nothing to reject. A typed array sends
// just the bytes it views, not its whole buffer.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__KESTRELINK_SHELL__) return;
  const post = window.fetch.bind(window);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let stream = null;

  // What the shell sends comes in order on one stream: frames of a 4-byte length, most
  // significant first, then JSON text, [1, id, ok, value] for an answer and [2, event, payload]
  // for an event; [0] opens the stream.
  async function readStream(reader) {
    const decoder = new TextDecoder();
    const chunks = [];
    let have = 0;
    const take = (n) => {
      const out = new Uint8Array(n);
      for (let at = 0; at < n;) {
        const chunk = chunks[0];
        const k = Math.min(chunk.length, n - at);
        out.set(chunk.subarray(0, k), at);
        at += k;
        if (k === chunk.length) chunks.shift(); else chunks[0] = chunk.subarray(k);
      }
      have -= n;
      return out;
    };
    let size = -1;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      chunks.push(value);
      have += value.length;
      for (;;) {
        if (size < 0 && have >= 4) size = new DataView(take(4).buffer).getUint32(0);
        if (size < 0 || have < size) break;
        const frame = JSON.parse(decoder.decode(take(size)));
        size = -1;
        if (frame[0] === 1) answer(frame[1], frame[2], frame[3]);
        else if (frame[0] === 2) emit(frame[1], frame[2]);
      }
    }
  }

  // Opened before the first message is sent, so that no answer comes before the page reads.
  // Should it end, the calls it still owed fail and the next message opens it anew.
  function opened() {
    if (!stream) {
      stream = post("@STREAM_URL@", { cache: "no-store" }).then((response) => {
        if (!response.ok || !response.body) throw "the shell's answers cannot be read";
        readStream(response.body.getReader()).catch(() => undefined).then(() => {
          stream = null;
          const owed = Array.from(pending.values());
          pending.clear();
          for (const call of owed) call.reject("the shell's answers stopped");
        });
      });
      stream.catch(() => { stream = null; });
    }
    return stream;
  }

  // The shell answers a call on its stream; the request's own answer only tells whether the
  // shell took the message.
  function send(text) {
    return opened()
      .then(() => post("@CALL_URL@", { method: "POST", body: text, cache: "no-store" }))
      .then((response) => {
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

  // The shell starts the engine once the page's first frame is on the screen; the second
  // animation frame comes once the first is shown.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    send(JSON.stringify({ painted: true })).catch(() => undefined);
  }));

  // updatesOff: the build carries no release key, so the updater refuses every check.
  Object.defineProperty(window, "__KESTRELINK_SHELL__", {
    value: Object.freeze({ invoke, listen, unlisten, convertFileSrc, updatesOff: @UPDATES_OFF@ }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

// The flag is written as a bare true or false where the script freezes its object, so the page
// reads a boolean and not a string.
std::string bridge_script(bool updates_off) {
  // Works on a copy, since the constant text must keep its marks for the next call.
  std::string script(kScript);
  // Each mark is replaced where it first occurs, so it must stand once in the script, and not in a
  // script comment ahead of its use. A mark that is not found makes replace throw
  // std::out_of_range. Each search starts anew, because lengths change: the 10 characters of the
  // call mark become the 34 of its address. The addresses land between double quotes in the
  // script, so they must hold no quote or backslash. The last value is made a string_view because
  // a braced list needs pairs of one type.
  for (auto [mark, value] : {std::pair{std::string_view("@CALL_URL@"), kCallUrl},
                             std::pair{std::string_view("@STREAM_URL@"), kStreamUrl},
                             std::pair{std::string_view("@UPDATES_OFF@"),
                                       std::string_view(updates_off ? "true" : "false")}})
    script.replace(script.find(mark), mark.size(), value);
  return script;
}

}  // namespace app::shell
