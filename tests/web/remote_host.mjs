// The pieces the browser tests share: the test host (tests/remote/remote_test_host, named by
// REMOTE_TEST_HOST) on a free port of 127.0.0.1, and Debian's chromium in a scratch profile.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A running test host: its port, the lines it has said (cleared by the tests at will), and
// its standard input for "off" and "on".
export class TestHost {
  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.lines = [];
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  send(command) {
    this.child.stdin.write(command + "\n");
  }

  // Resolves once the host has printed a line that `match` accepts.
  waitForLine(match, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => {
        const line = this.lines.find(match);
        if (line !== undefined) return resolve(line);
        if (Date.now() - started > timeoutMs) return reject(new Error("host said: " + this.lines.join(" | ")));
        setTimeout(poll, 25);
      };
      poll();
    });
  }

  stop() {
    this.child.kill();
  }

  // Starts the host with `clipCount` clips (its default of 20 when not given).
  static async start(clipCount) {
    const path = process.env.REMOTE_TEST_HOST;
    assert.ok(path, "REMOTE_TEST_HOST must name the test host program");
    const said = [];
    // The probed port may be taken before the host binds it: try another then.
    for (let attempt = 0; attempt < 10; attempt++) {
      const candidate = await freePort();
      const args = clipCount ? [String(candidate), String(clipCount)] : [String(candidate)];
      const host = new TestHost(spawn(path, args, { stdio: ["pipe", "ignore", "pipe"] }), candidate);
      let pending = "";
      host.child.stderr.setEncoding("utf8");
      host.child.stderr.on("data", (chunk) => {
        pending += chunk;
        const lines = pending.split("\n");
        pending = lines.pop();
        host.lines.push(...lines);
      });
      const line = await host.waitForLine((l) => l === `listening ${candidate}` || l.startsWith("cannot listen"));
      if (line.startsWith("listening")) return host;
      said.push(...host.lines);
      host.stop();
    }
    assert.fail("the test host could not listen: " + said.join(" | "));
  }
}

// Chromium as a phone: touch, a device pixel ratio of 3, the given viewport.
export async function launchPhoneBrowser(viewport = { width: 390, height: 844 }) {
  const profile = mkdtempSync(join(tmpdir(), "blorp-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport,
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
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
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
