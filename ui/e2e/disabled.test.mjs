// Disabled buttons in Chromium: the settings view's "Check for updates" of a build without a
// release key, and a disabled button of every style whose hover rule the built sheets hold,
// each faded and unchanged under the pointer.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { artifactPath, fakeShellScript, pageHarness } from "./harness.mjs";
import { SETTINGS, frameAnswers, noSession } from "./tsw_fixture.mjs";

// The shell of a build without a release key.
const updatesOff = "window.__KESTRELINK_SHELL__ = { ...window.__KESTRELINK_SHELL__, updatesOff: true };";

const harness = pageHarness({ before, after });
const open = (path) =>
  harness.open(path, fakeShellScript({ ...frameAnswers(SETTINGS, noSession), detect_game_windows: { active_game: "none", running_games: [], sessions: [] } }) + updatesOff);

// What hovering may change: what the eye sees of a button.
const LOOK = ["background-color", "color", "border-color", "outline-style", "outline-color", "box-shadow", "opacity", "text-decoration-line"];
const lookOf = (locator) => locator.evaluate((el, props) => Object.fromEntries(props.map((p) => [p, getComputedStyle(el).getPropertyValue(p)])), LOOK);
const away = (page) => page.mouse.move(999, 691);

describe("disabled buttons", () => {
  it("the settings view's check of a build without a release key is faded and does not light up under the pointer", async () => {
    const { page, context, errors } = await open("/settings");
    const row = page.locator('[data-setting="check-updates"]');
    await row.waitFor();
    assert.equal(await row.isDisabled(), true);
    await away(page);
    const still = await lookOf(row);
    assert.ok(Number(still.opacity) <= 0.6, `opacity ${still.opacity}`);
    const box = await row.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.deepEqual(await lookOf(row), still);
    await page.screenshot({ path: artifactPath("disabled-check-updates.png") });
    // An enabled button of the same style still answers the pointer.
    const other = page.locator(".settings-menu-button:not(:disabled)").first();
    await away(page);
    const before = await lookOf(other);
    const at = await other.boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    assert.notDeepEqual(await lookOf(other), before);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("every button style of the sheets with a hover rule, disabled, is faded and stays as it is under the pointer", async () => {
    const { page, context } = await open("/settings");
    await page.locator('[data-setting="check-updates"]').waitFor();
    // The subject of each selector with :hover, built as a disabled button inside its ancestors.
    // Hover rules of what is never a button (a label, the scroll bar) are left out.
    const selectors = await page.evaluate(() => {
      const out = [];
      const walk = (rules) => {
        for (const rule of rules) {
          if (rule.cssRules) walk(rule.cssRules);
          if (!(rule instanceof CSSStyleRule)) continue;
          for (const part of rule.selectorText.split(/,(?![^(]*\))/)) if (part.includes(":hover")) out.push(part.trim());
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      return [...new Set(out)];
    });
    const probes = selectors.filter((s) => !/::-webkit-|label/.test(s));
    assert.ok(probes.length >= 20, `only ${probes.length} hover rules found: ${selectors.join(" | ")}`);
    const failures = [];
    for (const selector of probes) {
      const built = await page.evaluate((sel) => {
        document.getElementById("probe")?.remove();
        const compounds = sel.replace(/::?(before|after)$/, "").split(/\s*>\s*|\s+/);
        const last = compounds.length - 1;
        if (!compounds[last].includes(":hover")) return null;
        const host = document.createElement("div");
        host.id = "probe";
        host.style.cssText = "position:fixed;left:100px;top:100px;z-index:2147483647";
        let parent = host;
        let subject = null;
        compounds.forEach((compound, i) => {
          const bare = compound.replace(/:not\((?:[^()]|\([^()]*\))*\)/g, "").replace(/:[\w-]+/g, "");
          const tag = /^[a-z][\w-]*/i.exec(bare)?.[0] ?? (i === last ? "button" : "div");
          const el = document.createElement(tag);
          for (const [, name] of bare.matchAll(/\.([\w-]+)/g)) el.classList.add(name);
          for (const [, name, value] of bare.matchAll(/\[([\w-]+)(?:="([^"]*)")?\]/g)) el.setAttribute(name, value ?? "");
          parent.append(el);
          parent = el;
          subject = el;
        });
        if (subject.tagName !== "BUTTON") return null;
        subject.disabled = true;
        subject.textContent = "Disabled";
        subject.style.cssText = "width:80px;height:30px;transition:none";
        document.body.append(host);
        return true;
      }, selector);
      if (!built) continue;
      const probe = page.locator("#probe button");
      const pseudo = /::(before|after)$/.exec(selector)?.[0] ?? null;
      const look = () => probe.evaluate((el, [props, p]) => Object.fromEntries(props.map((n) => [n, getComputedStyle(el, p).getPropertyValue(n)])), [LOOK, pseudo]);
      await away(page);
      const still = await look();
      const box = await probe.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const hovered = await look();
      const opacity = Number(await probe.evaluate((el) => getComputedStyle(el).opacity));
      if (JSON.stringify(hovered) !== JSON.stringify(still) || opacity > 0.6) failures.push({ selector, opacity, changed: LOOK.filter((p) => hovered[p] !== still[p]) });
    }
    assert.deepEqual(failures, []);
    await context.close();
  });
});
