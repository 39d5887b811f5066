// Records every sound the page starts in window.__sounds: the file it decoded, its volume and
// whether it played to its end. The page decodes each file with Web Audio and plays it through a
// gain node. Both the Chromium tests and the real window's tests install it.
(() => {
  window.__sounds = [];
  const fetched = new WeakMap();
  const decoded = new WeakMap();
  const arrayBuffer = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function () {
    const bytes = await arrayBuffer.call(this);
    fetched.set(bytes, new URL(this.url).pathname);
    return bytes;
  };
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (bytes, ...rest) {
    const src = fetched.get(bytes);
    return decode.call(this, bytes, ...rest).then((buffer) => (decoded.set(buffer, src), buffer));
  };
  const connect = AudioNode.prototype.connect;
  AudioBufferSourceNode.prototype.connect = function (next, ...rest) {
    this.__volume = next.gain ? next.gain.value : undefined;
    return connect.call(this, next, ...rest);
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    const sound = { src: decoded.get(this.buffer), volume: this.__volume, ended: false };
    window.__sounds.push(sound);
    this.addEventListener("ended", () => {
      sound.ended = true;
    });
    return start.apply(this, args);
  };
})();
