// The phone remote served at GET /, in Debian's chromium at a phone's size (390×844): pages
// as tabs, a search across pages, a tap that plays and shows in the now-playing strip, Stop,
// Random, the client name, reconnecting after the server was off, nothing wider than the
// screen, nothing smaller than a finger, nothing fetched from elsewhere; and a page from
// another origin can use the API (CORS).
//
// Needs REMOTE_TEST_HOST: the path of tests/remote/remote_test_host (CTest sets it).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { TestHost, freePort, launchPhoneBrowser } from "./remote_host.mjs";

let host;
let port;
let browser;
let context;

before(async () => {
  host = await TestHost.start();
  port = host.port;
  browser = await launchPhoneBrowser();
  context = browser.context;
});

after(async () => {
  if (browser) await browser.close();
  if (host) host.stop();
});

async function openRemote() {
  const page = await context.newPage();
  const response = await page.goto(`http://127.0.0.1:${port}/`);
  assert.equal(response.status(), 200);
  await page.locator("button.clip").first().waitFor();
  await page.locator("#connection", { hasText: "Connected" }).waitFor();
  return page;
}

test("the page shows the first page of clips, and a tap plays one under the client's name", async () => {
  const page = await context.newPage();
  const response = await page.goto(`http://127.0.0.1:${port}/`);
  assert.equal(response.headers()["content-type"], "text/html; charset=utf-8");
  const clips = page.locator("button.clip");
  await clips.first().waitFor();
  const labels = await clips.allTextContents();
  assert.equal(labels.length, 16);
  assert.deepEqual(labels.slice(0, 4), ["Squirk", "Static burst", "Blåbær", "close_call"]);
  assert.deepEqual(await page.locator(".tab").allTextContents(), ["1", "2"]);

  await page.fill("#clientName", "Ann's phone");
  host.lines = [];
  await clips.filter({ hasText: "Blåbær" }).click();
  await host.waitForLine((line) => line === "played assets/50 Blåbær.wav");
  const info = await (await fetch(`http://127.0.0.1:${port}/info`)).json();
  assert.equal(info.lastTriggeredBy, "Ann's phone");

  host.lines = [];
  await page.click("#random");
  await host.waitForLine((line) => line === "random");

  // The name is kept across visits.
  await page.reload();
  assert.equal(await page.inputValue("#clientName"), "Ann's phone");
  await page.close();
});

test("tabs switch pages, and the search finds clips on every page as one types", async () => {
  const page = await openRemote();
  const labels = () => page.locator("button.clip").allTextContents();
  assert.ok(!(await labels()).some((label) => label.startsWith("Zebra honk")));

  await page.click('.tab[aria-label="Page 2"]');
  assert.equal(await page.getAttribute('.tab[aria-label="Page 2"]', "aria-selected"), "true");
  assert.equal(await page.getAttribute('.tab[aria-label="Page 1"]', "aria-selected"), "false");
  assert.deepEqual(await labels(), ["Wobble 16", "Wobble 17", "Zebra honk", "Wobble 19"]);

  await page.click('.tab[aria-label="Page 1"]');
  assert.equal((await labels()).length, 16);
  assert.equal(await page.getAttribute("#search", "type"), "search");
  await page.locator("#search").pressSequentially("zeb");
  assert.deepEqual(await labels(), ["Zebra honkPage 2"]);
  await page.fill("#search", "WOBBLE 1");
  assert.deepEqual(await labels(), [
    "Wobble 10Page 1", "Wobble 11Page 1", "Wobble 12Page 1", "Wobble 13Page 1", "Wobble 14Page 1",
    "Wobble 15Page 1", "Wobble 16Page 2", "Wobble 17Page 2", "Wobble 19Page 2",
  ]);
  await page.fill("#search", "no such clip");
  assert.equal((await labels()).length, 0);
  assert.ok(await page.locator("#empty").isVisible());
  await page.fill("#search", "");
  assert.equal((await labels()).length, 16);
  await page.close();
});

test("a tap shows the clip in the now-playing strip within a second, and Stop stops it", async () => {
  const page = await openRemote();
  host.lines = [];
  const tapped = Date.now();
  await page.locator("button.clip", { hasText: "Static burst" }).click();
  await page.locator("#nowLabel", { hasText: "Static burst" }).waitFor({ timeout: 1000 });
  assert.ok(Date.now() - tapped < 1000);
  await host.waitForLine((line) => line === "played assets/45 Static burst.wav");
  // The clip is lit as on the board, and the time runs.
  await page.locator("button.clip.playing", { hasText: "Static burst" }).waitFor({ timeout: 1000 });
  await page.waitForFunction(() => /^00:0\d \/ 00:03$/.test(document.getElementById("nowTime").textContent));

  await page.click("#stop");
  await host.waitForLine((line) => line === "stop");
  await page.locator("#nowLabel", { hasText: "Nothing playing" }).waitFor({ timeout: 1000 });
  assert.equal(await page.locator("button.clip.playing").count(), 0);
  await page.close();
});

test("a clip under a second shows its real length, in the board's MM:SS with tenths", async () => {
  const page = await openRemote();
  await page.locator("button.clip", { hasText: "Squirk" }).click();
  await page.locator("#nowLabel", { hasText: "Squirk" }).waitFor({ timeout: 1000 });
  await page.waitForFunction(() => /^00:00\.[0-4] \/ 00:00\.4$/.test(document.getElementById("nowTime").textContent));
  await page.close();
});

test("Replay beside Random asks the board to play the last clip again", async () => {
  const page = await openRemote();
  const random = await page.locator("#random").boundingBox();
  const replay = await page.locator("#replay").boundingBox();
  assert.ok(Math.abs(random.y - replay.y) < 2 && replay.x > random.x, "Replay is not beside Random");
  host.lines = [];
  await page.click("#replay");
  await host.waitForLine((line) => line === "replay");
  assert.equal(await page.locator("#message").isVisible(), false);
  await page.close();
});

test("the search ignores accents, case, and treats runs of spaces, - and _ as one space", async () => {
  const page = await openRemote();
  const labels = () => page.locator("button.clip .label").allTextContents();
  for (const [query, expected] of [
    ["blabær", ["Blåbær"]],
    ["BLÅBÆR", ["Blåbær"]],
    ["close call", ["close_call"]],
    ["close-call", ["close_call"]],
    ["static    burst", ["Static burst"]],
    ["zebra_honk", ["Zebra honk"]],
  ]) {
    await page.fill("#search", query);
    assert.deepEqual(await labels(), expected, "for " + JSON.stringify(query));
  }
  await page.close();
});

test("the notice that the board cannot be reached floats over the grid instead of pushing it", async () => {
  const page = await openRemote();
  const gridTop = () => page.evaluate(() => document.getElementById("grid").getBoundingClientRect().top);
  const before = await gridTop();
  host.send("off");
  await host.waitForLine((line) => line === "stopped");
  await page.locator("button.clip", { hasText: "Squirk" }).click();
  await page.locator("#message", { hasText: "The board cannot be reached." }).waitFor({ timeout: 5000 });
  assert.equal(await gridTop(), before);
  host.send("on");
  await host.waitForLine((line) => line === `listening ${port}`);
  await page.locator("#connection", { hasText: "Connected" }).waitFor({ timeout: 10000 });
  await page.close();
});

test("the page reconnects by itself after the server was switched off and on, and the error goes", async () => {
  const page = await openRemote();
  host.lines = [];
  host.send("off");
  await host.waitForLine((line) => line === "stopped");
  await page.locator("#connection", { hasText: "Reconnecting" }).waitFor({ timeout: 5000 });
  // A tap while the board is away says so.
  await page.locator("button.clip", { hasText: "Squirk" }).click();
  await page.locator("#message", { hasText: "The board cannot be reached." }).waitFor({ timeout: 5000 });

  host.send("on");
  await host.waitForLine((line) => line === `listening ${port}`);
  await page.locator("#connection", { hasText: "Connected" }).waitFor({ timeout: 10000 });
  assert.equal(await page.locator("#message").isVisible(), false, "the stale error stays under Connected");
  await page.locator("button.clip", { hasText: "close_call" }).click();
  await page.locator("#nowLabel", { hasText: "close_call" }).waitFor({ timeout: 1000 });
  await page.close();
});

test("at 390×844 nothing scrolls sideways, every target is at least 44 px high, and nothing comes from elsewhere", async () => {
  const page = await context.newPage();
  const origin = `http://127.0.0.1:${port}`;
  const foreign = [];
  page.on("request", (request) => {
    if (!request.url().startsWith(origin + "/")) foreign.push(request.url());
  });
  await page.goto(origin + "/");
  await page.locator("button.clip").first().waitFor();
  await page.fill("#clientName", "A rather long name for a phone");

  const layout = await page.evaluate(() => {
    const root = document.scrollingElement;
    const small = [];
    for (const element of document.querySelectorAll("button, input")) {
      const box = element.getBoundingClientRect();
      if (box.height < 44) small.push(`${element.id || element.className || element.tagName} ${box.height}`);
    }
    return { scrollWidth: root.scrollWidth, clientWidth: root.clientWidth, small };
  });
  assert.ok(layout.scrollWidth <= layout.clientWidth, JSON.stringify(layout));
  assert.deepEqual(layout.small, []);
  // The name field shows its whole placeholder.
  const placeholderFits = await page.evaluate(() => {
    const input = document.getElementById("clientName");
    const probe = document.createElement("span");
    probe.style.font = getComputedStyle(input).font;
    probe.style.position = "absolute"; // its text's own width, not a row of the page's column
    probe.textContent = input.placeholder;
    document.body.appendChild(probe);
    const fits = probe.getBoundingClientRect().width < input.clientWidth - 10;
    probe.remove();
    return fits;
  });
  assert.ok(placeholderFits);
  assert.deepEqual(foreign, []);
  await page.close();
});

test("a phone can put the page on its home screen: a manifest and the app's icon, nothing missing", async () => {
  const page = await context.newPage();
  const missing = [];
  page.on("response", (response) => {
    if (response.status() >= 400) missing.push(`${response.status()} ${response.url()}`);
  });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.locator("button.clip").first().waitFor();

  const found = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    const answer = await fetch(link.href);
    const manifest = await answer.json();
    const icon = new Image();
    icon.src = new URL(manifest.icons[0].src, link.href).href;
    await icon.decode();
    const favicon = await fetch("/favicon.ico");
    return {
      type: answer.headers.get("content-type"),
      manifest,
      themeColor: document.querySelector('meta[name="theme-color"]').content,
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      stopBackground: getComputedStyle(document.getElementById("stop")).backgroundColor,
      iconSize: `${icon.naturalWidth}x${icon.naturalHeight}`,
      favicon: { status: favicon.status, type: favicon.headers.get("content-type"),
                 cors: favicon.headers.get("access-control-allow-origin") },
    };
  });
  assert.equal(found.type, "application/manifest+json");
  assert.equal(found.manifest.start_url, "/");
  // The board's own screen and bar colours, the same as the page's.
  assert.equal(found.manifest.background_color, "#2c2c2c");
  assert.equal(found.manifest.theme_color, "#1e1e1e");
  assert.equal(found.themeColor, "#1e1e1e");
  assert.equal(found.bodyBackground, "rgb(44, 44, 44)");
  assert.equal(found.stopBackground, "rgb(66, 66, 66)");
  assert.equal(found.manifest.display, "standalone");
  assert.equal(found.manifest.icons.length, 1);
  assert.equal(found.manifest.icons[0].sizes, found.iconSize);
  assert.deepEqual(found.favicon, { status: 200, type: "image/png", cors: "*" });
  assert.deepEqual(missing, []);
  await page.close();
});

test("a page from another origin can call the API", async () => {
  const otherPort = await freePort();
  const other = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!DOCTYPE html><title>other</title><p>another origin</p>");
  });
  await new Promise((resolve) => other.listen(otherPort, "127.0.0.1", resolve));
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${otherPort}/`);
    host.lines = [];
    const result = await page.evaluate(async (api) => {
      const sounds = await (await fetch(api + "/sounds")).json();
      // A JSON body makes this a non-simple request: the browser sends a pre-flight first.
      const play = await fetch(api + "/play/" + sounds.sounds[1].id.split("/").map(encodeURIComponent).join("/"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ clientName: "Other origin" }),
      });
      return { count: sounds.sounds.length, status: play.status, answer: await play.json() };
    }, `http://127.0.0.1:${port}`);
    assert.deepEqual(result, { count: 20, status: 200, answer: { success: true, message: "Vuva played!" } });
    await host.waitForLine((line) => line === "played assets/45 Static burst.wav");
    await page.close();
  } finally {
    // Chromium keeps (and pre-opens) connections: drop them instead of waiting for them.
    other.closeAllConnections();
    await new Promise((resolve) => other.close(resolve));
  }
});
