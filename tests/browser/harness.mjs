// What the browser test starts and how it stops it, its named steps, and the
// waits and looks at a page that every step uses.

import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import * as fs from "node:fs";
import { once } from "node:events";

// ---- what was started, and stopping it ----

const children = []; // { name, child, stderr }
let browser = null;
let tempDir = null;
let finished = false;

// Kept for the cleaning up, as soon as each is there.
export function keepBrowser(started) {
  browser = started;
}
export function keepTempDir(made) {
  tempDir = made;
}

export function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

async function stopChild({ child }) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  process.kill(child.pid, "SIGTERM");
  const timer = setTimeout(() => {
    if (child.exitCode === null && child.signalCode === null)
      process.kill(child.pid, "SIGKILL");
  }, 5000);
  await exited;
  clearTimeout(timer);
}

async function cleanUp() {
  if (browser) {
    const proc = browser.process();
    try {
      await Promise.race([
        browser.close(),
        new Promise((resolve) => setTimeout(resolve, 5000)),
      ]);
    } catch (e) {
      // killed below
    }
    if (proc && proc.exitCode === null && proc.signalCode === null)
      process.kill(proc.pid, "SIGKILL");
    browser = null;
  }
  for (const c of children.reverse()) await stopChild(c);
}

export async function finish(error) {
  if (finished) return;
  finished = true;
  if (error) {
    console.error("FAILED: " + error.message);
    for (const c of children) {
      if (c.stderr.trim())
        console.error(`--- ${c.name} stderr (last lines) ---\n` +
                      c.stderr.split("\n").slice(-30).join("\n"));
    }
  }
  try {
    await cleanUp();
  } catch (e) {
    console.error("cleaning up: " + e.message);
  }
  if (tempDir) {
    if (error) console.error("kept for a look: " + tempDir);
    else fs.rmSync(tempDir, { recursive: true, force: true });
  }
  process.exit(error ? 1 : 0);
}

// Runs one named step; its failure names the step.
export async function step(words, fn) {
  console.log("- " + words);
  try {
    return await fn();
  } catch (e) {
    throw new Error(`${words}: ${e.message}`);
  }
}

// Starts a program whose first stdout line is what the caller needs.
export async function start(name, program, args, env) {
  const fullEnv = { ...process.env, ...env };
  for (const [key, value] of Object.entries(fullEnv))
    if (value === undefined) delete fullEnv[key];
  const child = spawn(program, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: fullEnv,
  });
  const entry = { name, child, stderr: "" };
  children.push(entry);
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    entry.stderr = (entry.stderr + text).slice(-20000);
  });
  child.stdout.setEncoding("utf8");
  let out = "";
  const line = await new Promise((resolve, reject) => {
    child.once("error", (e) => reject(new Error(`cannot start ${program}: ${e.message}`)));
    child.once("exit", (status, signal) =>
      reject(new Error(`${name} ended (${signal || "exit " + status}) before its first line; stderr: ${entry.stderr.trim()}`)));
    child.stdout.on("data", (text) => {
      out += text;
      const end = out.indexOf("\n");
      if (end >= 0) resolve(out.slice(0, end).trim());
    });
  });
  child.removeAllListeners("exit");
  child.stdout.resume();
  return line;
}

// Starts a program that prints nothing the caller needs (such as a
// daemon); stopped with the others at the end. Its child process.
export function startQuiet(name, program, args) {
  const child = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"] });
  const entry = { name, child, stderr: "" };
  children.push(entry);
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    entry.stderr = (entry.stderr + text).slice(-20000);
  });
  child.once("error", () => {}); // told by the caller's wait for it
  return child;
}

// Waits for fn to be true in the page; on timeout, says what was awaited and
// what the queue showed.
export async function waitIn(page, words, fn, arg, seconds = 30) {
  try {
    return await page.waitForFunction(fn, { timeout: seconds * 1000, polling: 100 }, arg);
  } catch (e) {
    throw new Error(`waited ${seconds} s for ${words}; the queue showed:\n${await queueText(page)}`);
  }
}

async function queueText(page) {
  try {
    return await page.$$eval("#queue > li", (rows) =>
      rows.map((r) => `  [${r.dataset.id}] ${r.dataset.state}: ` +
        r.innerText.replace(/\s+/g, " ").trim()).join("\n") || "  (no rows)");
  } catch (e) {
    return "  (page not readable: " + e.message + ")";
  }
}

// A window draws only when in front; input goes to it afterwards, so the
// desktop window comes back in front.
export async function shoot(page, file, desk) {
  await page.bringToFront();
  await page.screenshot({ path: file, fullPage: true });
  if (page !== desk) await desk.bringToFront();
}

export async function noSideScroll(page, words) {
  const widths = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    view: document.documentElement.clientWidth,
  }));
  if (widths.scroll > widths.view)
    throw new Error(`${words}: the page is ${widths.scroll} px wide in a ${widths.view} px window (scrolls sideways)`);
}
