// The update flow in Chromium against a scripted shell updater: the home view's notice and
// release dialog with a download that reports its progress, and the settings view's Updates
// group with a package the shell refuses.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { SETTINGS, frameAnswers, noSession } from "./tsw_fixture.mjs";

const RELEASE = { rid: 4, currentVersion: "3.3.6", version: "3.4.0", date: "2026-12-01T10:00:00Z", body: "Faster start\r\n\r\n- Signed packages  \r\n", rawJson: {} };

// The download plays its events on the page's channel, then waits for the test (`finish`) or
// fails with the text in `refuse`.
function respond(cmd, args, shell) {
  if (cmd !== "plugin:updater|download_and_install") return undefined;
  shell.emit(args.onEvent, { event: "Started", data: { contentLength: 4000 } });
  shell.emit(args.onEvent, { event: "Progress", data: { chunkLength: 2000 } });
  shell.emit(args.onEvent, { event: "Finished" });
  if (shell.answers.refuse) return { err: shell.answers.refuse };
  return new Promise((resolve) => (shell.finish = () => resolve({ ok: null })));
}

const harness = pageHarness({ before, after });
const open = (path, extra = {}) =>
  harness.open(path, fakeShellScript({ ...frameAnswers(SETTINGS, noSession), detect_game_windows: { active_game: "none", running_games: [], sessions: [] }, "plugin:updater|check": RELEASE, ...extra }, respond));
const calls = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter(([c]) => c === n).map(([, a]) => a), name);

describe("update flow", () => {
  it("the home view offers the release in a dialog and installs it with progress, then restarts", async () => {
    const { page, context, errors } = await open("/");
    const dialog = page.getByRole("dialog", { name: "Update available" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /A signed Kestrelink update is ready: 3\.4\.0/);
    assert.equal(await dialog.locator(".app-update-dialog-notes div").textContent(), "Faster start\n\n- Signed packages");
    await page.screenshot({ path: artifactPath("update-dialog.png") });
    await dialog.getByRole("button", { name: "Dismiss" }).click();
    await dialog.waitFor({ state: "detached" });

    const notice = page.locator(".app-update-notice");
    await notice.getByRole("button", { name: "Install update" }).click();
    // The download has ended, but "installed" waits for the shell's answer.
    await page.waitForFunction(() => document.querySelector(".app-update-notice strong")?.textContent === "Downloading 50%");
    assert.equal(await notice.getAttribute("data-state"), "downloading");
    assert.equal(await notice.getByRole("button", { name: "Install update" }).isDisabled(), true);
    assert.deepEqual(await calls(page, "plugin:process|restart"), []);
    await page.evaluate(() => window.__fakeShell.finish());
    await page.waitForFunction(() => document.querySelector(".app-update-notice")?.getAttribute("data-state") === "installed");
    assert.equal((await calls(page, "plugin:process|restart")).length, 1);
    assert.deepEqual(await calls(page, "plugin:updater|check"), [{ timeout: 30000 }]);
    assert.equal((await calls(page, "plugin:updater|download_and_install"))[0].rid, 4);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the settings view checks on request and shows a refused package's text, keeping the install", async () => {
    const refuse = "The signature was created with a different key than the one provided";
    const { page, context, errors } = await open("/settings", { refuse });
    const row = page.locator('[data-setting="check-updates"]');
    await row.waitFor();
    assert.equal(await page.locator(".settings-updates .settings-note").textContent(), "Source: kestrel.ink");
    // The home view under the settings makes its start-up check half a second after it opens;
    // the settings view's own check is the click's.
    await page.waitForFunction(() => window.__fakeShell.calls.filter(([c]) => c === "plugin:updater|check").length === 1);
    assert.equal(await page.locator(".settings-updates").getAttribute("data-state"), "idle");
    await row.click();
    await page.waitForFunction(() => document.querySelector('[data-setting="check-updates"]')?.textContent?.includes("Available 3.4.0"));
    assert.equal((await calls(page, "plugin:updater|check")).length, 2);
    await page.locator(".settings-updates").getByRole("button", { name: "Install update" }).click();
    const alert = page.locator(".settings-updates .settings-error");
    await alert.waitFor();
    assert.equal(await alert.textContent(), refuse);
    assert.match(await row.textContent(), /Current version 3\.3\.6 - Error/);
    assert.equal(await page.locator(".settings-updates").getByRole("button", { name: "Install update" }).isEnabled(), true);
    await page.screenshot({ path: artifactPath("update-settings-refused.png") });
    assert.deepEqual(await calls(page, "plugin:process|restart"), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
