const shell = window.__KESTRELINK_SHELL__;
const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

for (const button of document.querySelectorAll("[data-window]")) {
  button.addEventListener("click", () => {
    shell.invoke(`plugin:window|${button.dataset.window}`).catch(() => undefined);
  });
}
document.querySelector(".titlebar").addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !event.target.hasAttribute("data-drag-region")) return;
  const command = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
  shell.invoke(`plugin:window|${command}`).catch(() => undefined);
});

async function refreshStatus() {
  try {
    const status = await shell.invoke("get_engine_status", {});
    show("engine", `running for ${status.uptime_secs} s`);
    show("connection", `${status.connection.status} (${status.connection.host}:${status.connection.port})`);
  } catch (error) {
    show("engine", String(error));
  }
}

shell.listen("engine_event", (payload) => {
  show("event", payload.type);
  if (payload.type === "connection") show("connection", payload.status);
});
refreshStatus();
setInterval(refreshStatus, 5000);
