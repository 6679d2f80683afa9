// What the browser test runs against: plgsim serving a file per service,
// plghost serve in front of it, chromium, and the opening of a page that
// reports the page's script errors.

import { randomBytes } from "node:crypto";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";

import { keepBrowser, keepTempDir, start, step, waitIn } from "./harness.mjs";

// plgsim answers every captcha with this code; both captcha services take
// three characters.
export const code = "k7m";
export const wrongCode = "zzz";

// A file per service, named apart so that none waits for another's name.
export const files = [
  { plugin: "TessivoLink", name: "photos.zip", size: 1536 * 1024 + 7,
    url: "http://tessivo.ru/download/photos.zip", captcha: true },
  { plugin: "KalvoraLink", name: "manual.pdf", size: 1024 * 1024 + 311,
    url: "http://kalvora.com/file/manual.pdf", captcha: true },
  { plugin: "DurmelleLink", name: "album.tar", size: 2048 * 1024 + 5,
    url: "http://durmelle.com/file/album.tar", captcha: false },
];

export async function setUp({ plghostPath, plgsimPath, screenshotDir, chromiumPath }) {
  const puppeteer = await step("loading puppeteer-core", async () => {
    try {
      return (await import("puppeteer-core")).default;
    } catch (e) {
      throw new Error("not installed (scripts/deps test runs npm ci in tests/browser): " + e.message);
    }
  });
  if (!fs.existsSync(chromiumPath))
    throw new Error(`no browser at ${chromiumPath} (scripts/deps test installs chromium)`);

  const tempDir = fs.mkdtempSync(path.join(os.tmpdir(), "plghost-page-"));
  keepTempDir(tempDir);
  const filesDir = path.join(tempDir, "files");
  const outDir = path.join(tempDir, "out");
  fs.mkdirSync(filesDir);
  for (const f of files) {
    f.bytes = randomBytes(f.size);
    fs.writeFileSync(path.join(filesDir, f.name), f.bytes);
  }
  fs.mkdirSync(screenshotDir, { recursive: true });

  const simPort = await step("starting plgsim", async () => {
    const line = await start("plgsim", plgsimPath,
      ["--port", "0", "--files", filesDir, "--captcha-code", code]);
    if (!/^\d+$/.test(line)) throw new Error(`printed "${line}", not a port`);
    return line;
  });

  const address = await step("starting plghost serve", async () => {
    // The three at once (one per plug-in), each slow enough to be seen under
    // way, quick enough for a test.
    const line = await start("plghost", plghostPath,
      ["serve", "--listen", "127.0.0.1:0", "-o", outDir,
       "--state", path.join(tempDir, "state"),
       "--connect-to", "::127.0.0.1:" + simPort, "--captcha", "ask",
       "--jobs", "3", "--limit-rate", "1M"],
      { XDG_CONFIG_HOME: path.join(tempDir, "config"),
        XDG_DATA_HOME: path.join(tempDir, "data"),
        PLGHOST_PLUGINS: undefined });
    if (!/^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/.test(line))
      throw new Error(`printed "${line}", not the address with its token`);
    return line;
  });
  const origin = new URL(address).origin;
  const printedToken = new URL(address).hash.slice("#token=".length);
  // The API as a script outside the browser uses it.
  const api = async (method, route, body, token = printedToken) => {
    const response = await fetch(origin + route, {
      method,
      headers: { Authorization: "Bearer " + token,
                 ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (e) { data = text; }
    return { status: response.status, data };
  };

  const browser = await step("starting chromium", () =>
    puppeteer.launch({
      executablePath: chromiumPath,
      headless: true,
      protocolTimeout: 60000,
      args: [
        ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
        "--disable-dev-shm-usage",
        // Two windows at once: the one behind goes on running as if shown.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
      ],
    }));
  keepBrowser(browser);

  // Script errors and refused inline code would pass unseen otherwise.
  const pageProblems = [];
  async function openPage(viewport, label, context = browser, at = address) {
    const page = await context.newPage();
    await page.setViewport(viewport);
    page.on("pageerror", (e) => pageProblems.push(`${label}: ${e.message}`));
    page.on("console", (m) => {
      if (/Content.Security.Policy/i.test(m.text()))
        pageProblems.push(`${label}: ${m.text()}`);
    });
    // Notifications shown, as the page makes them.
    await page.evaluateOnNewDocument(() => {
      window.shownNotifications = [];
      if (!("Notification" in window)) return;
      const Real = window.Notification;
      window.Notification = class extends Real {
        constructor(title, options) {
          super(title, options);
          window.shownNotifications.push(title);
        }
      };
    });
    const response = await page.goto(at, { waitUntil: "load" });
    if (!response.ok())
      throw new Error(`opening ${at} gave HTTP ${response.status()}`);
    if (page.url().includes("token"))
      throw new Error(`the token stayed in the address bar: ${page.url()}`);
    if (at === address) {
      await waitIn(page, "the event stream to connect",
        () => document.querySelector("#connection")?.dataset.state === "live");
    }
    return page;
  }

  return { browser, tempDir, outDir, simPort, address, origin, printedToken,
    api, pageProblems, openPage };
}
