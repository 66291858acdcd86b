// The phone remote's layout with a full catalogue (112 clips, seven pages) on a phone upright,
// on its side and on a small one: nothing scrolls sideways, the sticky header leaves the clips
// their share of the height, a page of 16 never leaves a clip alone on its row, and every tab
// is a finger wide, on screen and switches the page.
//
// Needs REMOTE_TEST_HOST: the path of tests/remote/remote_test_host (CTest sets it).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { TestHost, launchPhoneBrowser } from "./remote_host.mjs";

const screens = [
  // name, viewport, the most of the height the header may take
  { name: "390×844 upright", viewport: { width: 390, height: 844 }, headerShare: 0.34 },
  { name: "844×390 on its side", viewport: { width: 844, height: 390 }, headerShare: 0.34 },
  { name: "320×568 upright", viewport: { width: 320, height: 568 }, headerShare: 0.5 },
  { name: "820×1180 tablet", viewport: { width: 820, height: 1180 }, headerShare: 0.34 },
];

// The sizes a person tried: a phone upright and on its side, and a tablet.
const tried = screens.filter((screen) => screen.name !== "320×568 upright");

// How the clips share the screen, and whether any label broke a word or spilled out.
function clipsOnScreen() {
  const header = document.querySelector("header").getBoundingClientRect();
  let top = Infinity;
  let bottom = -Infinity;
  let left = Infinity;
  let right = -Infinity;
  const broken = [];
  for (const clip of document.querySelectorAll("button.clip")) {
    const box = clip.getBoundingClientRect();
    top = Math.min(top, box.top);
    bottom = Math.max(bottom, box.bottom);
    left = Math.min(left, box.left);
    right = Math.max(right, box.right);
    const label = clip.querySelector(".label");
    const text = label.firstChild;
    // Each word on one line, inside the tile.
    let at = 0;
    for (const word of text.textContent.split(" ")) {
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + word.length);
      at += word.length + 1;
      const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      const width = range.getBoundingClientRect().width;
      if (tops.size > 1 || width > clip.clientWidth) broken.push(`${word} in ${text.textContent}`);
    }
    if (clip.scrollHeight > clip.clientHeight + 1) broken.push(`${text.textContent} spills out`);
  }
  return {
    gridHeight: bottom - top,
    gridWidth: right - left,
    below: window.innerHeight - header.height,
    width: window.innerWidth,
    broken,
  };
}

for (const screen of tried) {
  test(`at ${screen.name}: a page of clips fills the screen below the header, and no label breaks a word`, async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize(screen.viewport);
    await page.goto(host.origin + "/");
    await page.locator("button.clip").first().waitFor();
    await page.locator("#connection", { hasText: "Connected" }).waitFor();
    const measured = await page.evaluate(clipsOnScreen);
    const report = JSON.stringify(measured);
    assert.ok(measured.gridHeight >= 0.85 * measured.below, "the grid leaves the screen empty: " + report);
    assert.ok(measured.gridWidth >= 0.9 * measured.width, "the grid is narrow: " + report);
    assert.deepEqual(measured.broken, [], report);
    await page.close();
  });
}

let host;
let browser;

before(async () => {
  host = await TestHost.start(112);
  browser = await launchPhoneBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) host.stop();
});

// What the layout looks like from the outside, measured in the page.
function measure() {
  const root = document.scrollingElement;
  const header = document.querySelector("header").getBoundingClientRect();
  const rows = new Map();
  for (const clip of document.querySelectorAll("button.clip")) {
    const top = Math.round(clip.getBoundingClientRect().top);
    rows.set(top, (rows.get(top) || 0) + 1);
  }
  const tabs = [...document.querySelectorAll(".tab")].map((tab) => {
    const box = tab.getBoundingClientRect();
    return { left: box.left, right: box.right, width: box.width, height: box.height };
  });
  const small = [];
  for (const element of document.querySelectorAll("button, input")) {
    const box = element.getBoundingClientRect();
    if (box.height < 44) small.push(`${element.id || element.className} ${box.height}`);
  }
  return {
    scrollWidth: root.scrollWidth,
    clientWidth: root.clientWidth,
    headerHeight: header.height,
    rowLengths: [...rows.values()],
    tabs,
    small,
  };
}

for (const screen of screens) {
  test(`at ${screen.name}: no sideways scroll, a header that leaves room, no lone clip, usable tabs`, async () => {
    const page = await browser.context.newPage();
    await page.setViewportSize(screen.viewport);
    await page.goto(host.origin + "/");
    await page.locator("button.clip").first().waitFor();
    await page.locator("#connection", { hasText: "Connected" }).waitFor();

    const layout = await page.evaluate(measure);
    const report = JSON.stringify(layout);
    assert.ok(layout.scrollWidth <= layout.clientWidth, "scrolls sideways: " + report);
    assert.ok(
      layout.headerHeight <= screen.headerShare * screen.viewport.height,
      `the header takes ${layout.headerHeight} of ${screen.viewport.height} px`,
    );
    assert.equal(layout.rowLengths.reduce((a, b) => a + b, 0), 16);
    assert.ok(new Set(layout.rowLengths).size === 1, "rows of unequal length: " + layout.rowLengths.join(", "));
    assert.ok(layout.rowLengths[0] > 1, "one clip per row");
    assert.deepEqual(layout.small, []);

    assert.equal(layout.tabs.length, 7);
    for (const tab of layout.tabs) {
      assert.ok(tab.width >= 44 && tab.height >= 44, "a tab smaller than a finger: " + report);
      assert.ok(tab.left >= 0 && tab.right <= screen.viewport.width, "a tab off the screen: " + report);
    }
    // The last tab, tapped, shows the last page.
    await page.locator('.tab[aria-label="Page 7"]').tap();
    assert.equal(await page.getAttribute('.tab[aria-label="Page 7"]', "aria-selected"), "true");
    assert.equal(await page.locator("button.clip").first().textContent(), "Wobble 96");
    await page.close();
  });
}
