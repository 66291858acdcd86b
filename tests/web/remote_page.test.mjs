// The browser remote served at GET /, in Debian's chromium: it lists the clips, a tap
// makes the server's play callback fire and /info name the client, the name survives a
// reload, and a page from another origin can use the API (CORS).
//
// Needs REMOTE_TEST_HOST: the path of tests/remote/remote_test_host (CTest sets it).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const hostPath = process.env.REMOTE_TEST_HOST;

let host;
let hostLines = [];
let port;
let context;
let profile;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves once the host has printed a line that `match` accepts.
function waitForHostLine(match, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      const line = hostLines.find(match);
      if (line !== undefined) return resolve(line);
      if (Date.now() - started > timeoutMs) return reject(new Error("host said: " + hostLines.join(" | ")));
      setTimeout(poll, 25);
    };
    poll();
  });
}

before(async () => {
  assert.ok(hostPath, "REMOTE_TEST_HOST must name the test host program");
  port = await freePort();
  host = spawn(hostPath, [String(port)], { stdio: ["ignore", "ignore", "pipe"] });
  let pending = "";
  host.stderr.setEncoding("utf8");
  host.stderr.on("data", (chunk) => {
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    hostLines.push(...lines);
  });
  await waitForHostLine((line) => line === `listening ${port}`);

  profile = mkdtempSync(join(tmpdir(), "blorp-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  if (context) await context.close();
  if (host) host.kill();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test("the page lists the clips and a tap plays one under the client's name", async () => {
  const page = await context.newPage();
  const response = await page.goto(`http://127.0.0.1:${port}/`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()["content-type"], "text/html; charset=utf-8");

  const clips = page.locator("button.clip");
  await clips.first().waitFor();
  assert.deepEqual(await clips.allTextContents(), ["Squirk", "Static burst", "Blåbær", "close_call"]);

  await page.fill("#clientName", "Ann's phone");
  hostLines = [];
  await clips.filter({ hasText: "Blåbær" }).click();
  await waitForHostLine((line) => line === "played assets/50 Blåbær.wav");

  const info = await (await fetch(`http://127.0.0.1:${port}/info`)).json();
  assert.equal(info.lastTriggeredBy, "Ann's phone");
  await page.locator("#lastTriggeredBy", { hasText: "Ann's phone" }).waitFor();

  hostLines = [];
  await page.click("#random");
  await waitForHostLine((line) => line === "random");

  // The name is kept across visits.
  await page.reload();
  assert.equal(await page.inputValue("#clientName"), "Ann's phone");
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
    hostLines = [];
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
    assert.deepEqual(result, { count: 4, status: 200, answer: { success: true, message: "Vuva played!" } });
    await waitForHostLine((line) => line === "played assets/45 Static burst.wav");
    await page.close();
  } finally {
    // Chromium keeps (and pre-opens) connections: drop them instead of waiting for them.
    other.closeAllConnections();
    await new Promise((resolve) => other.close(resolve));
  }
});
