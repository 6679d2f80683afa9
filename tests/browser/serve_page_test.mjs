// The page of `plghost serve` in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, against plgsim. The token comes in the printed
// address's fragment and leaves the address bar; one link of each service is
// pasted, the two captchas are typed with the keyboard while both wait (a
// wrong code first, and the other link's captcha replaced meanwhile: the
// focus stays in the box typed in), the title counts them and a hidden
// window notifies; the files are downloaded by their signed addresses and
// compared with plgsim's, links are removed with and without their file, a
// waiting link is paused and resumed, a dead link shows why and offers only
// the commands it allows, a long link is cut; with the event stream refused
// the rows stay; a new token signs out a page of another browser profile;
// and a queue of 100 000 links is drawn a page at a time, its load time
// printed. Screenshots of a desktop and a phone window go to SCREENSHOT_DIR
// for a person to look at.
//
// usage: node serve_page_test.mjs PLGHOST PLGSIM SCREENSHOT_DIR
//
// Exits 0 when every check holds, 1 with the failing step's words otherwise;
// it stops only the processes it started, by their pids.

import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { once } from "node:events";

const [plghostPath, plgsimPath, screenshotDir] = process.argv.slice(2);
if (!plghostPath || !plgsimPath || !screenshotDir) {
  console.error("usage: node serve_page_test.mjs PLGHOST PLGSIM SCREENSHOT_DIR");
  process.exit(2);
}
const chromiumPath = process.env.PLG_CHROMIUM || "/usr/bin/chromium";
const overallSeconds = 280;

// plgsim answers every captcha with this code; both captcha services take
// three characters.
const code = "k7m";
const wrongCode = "zzz";

// A file per service, named apart so that none waits for another's name.
const files = [
  { plugin: "TessivoLink", name: "photos.zip", size: 1536 * 1024 + 7,
    url: "http://tessivo.ru/download/photos.zip", captcha: true },
  { plugin: "KalvoraLink", name: "manual.pdf", size: 1024 * 1024 + 311,
    url: "http://kalvora.com/file/manual.pdf", captcha: true },
  { plugin: "DurmelleLink", name: "album.tar", size: 2048 * 1024 + 5,
    url: "http://durmelle.com/file/album.tar", captcha: false },
];

// ---- what was started, and stopping it ----

const children = []; // { name, child, stderr }
let browser = null;
let tempDir = null;
let finished = false;

function sha256(bytes) {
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

async function finish(error) {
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

const overall = setTimeout(
  () => finish(new Error(`no result after ${overallSeconds} s`)),
  overallSeconds * 1000);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => finish(new Error("stopped by " + signal)));
}

// Runs one named step; its failure names the step.
async function step(words, fn) {
  console.log("- " + words);
  try {
    return await fn();
  } catch (e) {
    throw new Error(`${words}: ${e.message}`);
  }
}

// Starts a program whose first stdout line is what the caller needs.
async function start(name, program, args, env) {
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

// Waits for fn to be true in the page; on timeout, says what was awaited and
// what the queue showed.
async function waitIn(page, words, fn, arg, seconds = 30) {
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
async function shoot(page, file, desk) {
  await page.bringToFront();
  await page.screenshot({ path: file, fullPage: true });
  if (page !== desk) await desk.bringToFront();
}

async function noSideScroll(page, words) {
  const widths = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    view: document.documentElement.clientWidth,
  }));
  if (widths.scroll > widths.view)
    throw new Error(`${words}: the page is ${widths.scroll} px wide in a ${widths.view} px window (scrolls sideways)`);
}

async function main() {
  const puppeteer = await step("loading puppeteer-core", async () => {
    try {
      return (await import("puppeteer-core")).default;
    } catch (e) {
      throw new Error("not installed (scripts/deps test runs npm ci in tests/browser): " + e.message);
    }
  });
  if (!fs.existsSync(chromiumPath))
    throw new Error(`no browser at ${chromiumPath} (scripts/deps test installs chromium)`);

  tempDir = fs.mkdtempSync(path.join(os.tmpdir(), "plghost-page-"));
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

  browser = await step("starting chromium", () =>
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

  await step("a page without the token says to open the printed address", async () => {
    // As an older plghost printed it: the query admits nothing, and leaves
    // the address bar.
    const context = await browser.createBrowserContext();
    const page = await openPage({ width: 1280, height: 800 }, "no token", context,
      origin + "/?token=" + printedToken);
    await waitIn(page, "the words to open the printed address",
      () => !document.querySelector("#signed-out").hidden &&
            document.querySelector("#main").hidden &&
            /address plghost serve printed/.test(document.querySelector("#signed-out").textContent));
    await context.close();
  });

  // A page of another browser profile: it keeps the printed token, which a
  // new token made later signs out.
  const otherProfile = await browser.createBrowserContext();
  const other = await step("opening the address in another browser profile", () =>
    openPage({ width: 1280, height: 800 }, "other profile", otherProfile));

  const desk = await step("opening the printed address (desktop window)", () =>
    openPage({ width: 1280, height: 800 }, "desktop"));
  const phone = await step("opening it in a phone-sized window", () =>
    openPage({ width: 390, height: 844, isMobile: true, hasTouch: true }, "phone"));
  await step("the token kept by the page, not in the address", async () => {
    const kept = await desk.evaluate(() => localStorage.getItem("plghost-token"));
    if (kept !== printedToken) throw new Error(`localStorage holds "${kept}"`);
    const history = await desk.evaluate(() => location.href);
    if (history.includes("#")) throw new Error(`the address is still ${history}`);
  });
  await browser.defaultBrowserContext().overridePermissions(origin, ["notifications"]);

  // Input goes to the window in front.
  await desk.bringToFront();

  await step("refusing a line that is no http(s) link, adding nothing", async () => {
    await desk.type("#links", "ftp://example.com/file.bin\n" + files[0].url);
    await desk.click("#add");
    await waitIn(desk, "the error under the form",
      () => !document.querySelector("#add-error").hidden);
    const shown = await desk.$eval("#add-error", (e) => e.textContent);
    if (!shown.includes("ftp://example.com/file.bin"))
      throw new Error(`the error does not name the bad line: "${shown}"`);
    const rows = await desk.$$eval("#queue > li", (r) => r.length);
    if (rows !== 0) throw new Error(`${rows} rows in the queue after a refused add`);
    await desk.$eval("#links", (e) => { e.value = ""; });
  });

  const ids = await step("pasting one link of each service and pressing Add", async () => {
    await desk.type("#links", files.map((f) => f.url).join("\n"));
    await desk.click("#add");
    // The rows may come by the event stream before the answer to the post.
    await waitIn(desk, "three rows and the box emptied",
      () => document.querySelectorAll("#queue > li").length === 3 &&
            document.querySelector("#links").value === "");
    const error = await desk.$eval("#add-error", (e) => (e.hidden ? "" : e.textContent));
    if (error) throw new Error("the page says: " + error);
    const rows = await desk.$$eval("#queue > li", (rs) => rs.map((r) => Number(r.dataset.id)));
    await waitIn(phone, "the three rows in the other window (from the event stream)",
      () => document.querySelectorAll("#queue > li").length === 3);
    return rows;
  });
  files.forEach((f, i) => { f.id = ids[i]; });
  const row = (f) => `#queue > li[data-id="${f.id}"]`;

  const captchaFiles = files.filter((f) => f.captcha);
  const box = (f) => row(f) + " .captcha-code";
  // The picture of a waiting captcha, once loaded: a blob: address.
  const shownImage = (page, f) => waitIn(page, `the captcha picture of ${f.name}`,
    (sel) => {
      const img = document.querySelector(sel + " .captcha:not([hidden]) img");
      return img && img.complete && img.naturalWidth > 0 && img.src.startsWith("blob:")
        ? img.src : null;
    }, row(f), 60).then((h) => h.jsonValue());
  const focusedRow = () => desk.evaluate(() => {
    const el = document.activeElement;
    return el && el.matches(".captcha-code") ? Number(el.closest("li").dataset.id) : null;
  });

  await step("two captchas waiting: the title counts them, the hidden window notifies", async () => {
    for (const f of captchaFiles) await shownImage(desk, f);
    await waitIn(desk, "the title to count two captchas", () => document.title === "(2) plghost");
    const said = await desk.$eval("#announce", (e) => e.textContent);
    if (!/captcha/i.test(said))
      throw new Error(`nothing told screen readers of the captcha (aria-live region: "${said}")`);
    // The phone window is behind the desktop one: hidden.
    if (await phone.evaluate(() => document.visibilityState) !== "hidden")
      throw new Error("the phone window is not hidden behind the desktop one");
    await waitIn(phone, "a notification in the hidden window",
      () => window.shownNotifications.length > 0);
    const deskShown = await desk.evaluate(() => window.shownNotifications.length);
    if (deskShown !== 0) throw new Error("the window in front notified too");
    // Both windows while captchas wait: the busiest layout.
    for (const f of captchaFiles) await shownImage(phone, f);
    await shoot(desk, path.join(screenshotDir, "serve-desktop-captcha.png"), desk);
    await shoot(phone, path.join(screenshotDir, "serve-phone-captcha.png"), desk);
    await noSideScroll(phone, "phone window with captchas");
  });

  await step("typing in one captcha box while the other link's captcha is replaced", async () => {
    // The page put the keyboard in one of the boxes by itself.
    const first = await focusedRow();
    const a = captchaFiles.find((f) => f.id === first);
    if (!a) throw new Error("no captcha box took the keyboard focus");
    const b = captchaFiles.find((f) => f !== a);
    const imageA = await shownImage(desk, a);
    const imageB = await shownImage(desk, b);
    await desk.keyboard.type(wrongCode.slice(0, 1));
    // A code for b from elsewhere that is not taken: b asks again.
    const link = await api("GET", `/api/links/${b.id}`);
    const sent = await api("POST", `/api/links/${b.id}/captcha`,
      { id: link.data.captcha.id, code: wrongCode });
    if (sent.status !== 204) throw new Error(`the wrong code for ${b.name}: HTTP ${sent.status}`);
    await waitIn(desk, `a new captcha for ${b.name}, said to be not taken`,
      ([sel, old]) => {
        const img = document.querySelector(sel + " .captcha:not([hidden]) img");
        return img && img.src !== old && img.naturalWidth > 0 &&
          /not taken/.test(document.querySelector(sel + " .captcha-note").textContent);
      }, [row(b), imageB], 60);
    if (await focusedRow() !== a.id)
      throw new Error(`the focus left ${a.name}'s box when ${b.name}'s captcha changed`);
    await desk.keyboard.type(wrongCode.slice(1));
    const typed = await desk.$eval(box(a), (e) => e.value);
    if (typed !== wrongCode) throw new Error(`${a.name}'s box holds "${typed}"`);
    // How the box is while its code is checked, seen as it is sent.
    await desk.$eval(row(a) + " .captcha", (form) => {
      form.addEventListener("submit", () => {
        const input = form.querySelector(".captcha-code");
        window.whileChecked = { readOnly: input.readOnly, disabled: input.disabled,
          focused: document.activeElement === input, shown: !form.hidden };
      }, { once: true });
    });
    await desk.keyboard.press("Enter");
    const checked = await desk.evaluate(() => window.whileChecked);
    if (!checked || !checked.readOnly || checked.disabled || !checked.focused || !checked.shown)
      throw new Error(`while checked the box was ${JSON.stringify(checked)}`);
    await waitIn(desk, `a new captcha for ${a.name} after the wrong code, said to be not taken`,
      ([sel, old]) => {
        const img = document.querySelector(sel + " .captcha:not([hidden]) img");
        const input = document.querySelector(sel + " .captcha-code");
        return img && img.src !== old && img.naturalWidth > 0 && input.value === "" &&
          !input.readOnly && document.activeElement === input &&
          /not taken/.test(document.querySelector(sel + " .captcha-note").textContent);
      }, [row(a), imageA], 60);
    await desk.keyboard.type(code);
    await desk.keyboard.press("Enter");
    await waitIn(desk, `the captcha of ${a.name} to go once answered`,
      (sel) => document.querySelector(sel + " .captcha").hidden, row(a), 60);
    if (await focusedRow() === b.id)
      throw new Error(`the focus jumped to ${b.name}'s box`);
    await waitIn(desk, "the title to count one captcha", () => document.title === "(1) plghost");
    // The user goes to the other box.
    await desk.click(box(b));
    await desk.keyboard.type(code);
    await desk.keyboard.press("Enter");
    await waitIn(desk, `the captcha of ${b.name} to go once answered`,
      (sel) => document.querySelector(sel + " .captcha").hidden, row(b), 60);
    await waitIn(desk, "the title to count none", () => document.title === "plghost");
  });

  await step("waiting for the three downloads to finish", async () => {
    await waitIn(desk, "every row to say Done",
      () => [...document.querySelectorAll("#queue > li")].every((r) =>
        r.dataset.state === "done" && r.querySelector(".state").textContent === "Done"),
      undefined, 150);
    await waitIn(phone, "every row to say Done in the other window",
      () => [...document.querySelectorAll("#queue > li")].every((r) => r.dataset.state === "done"));
    // The counts follow: three done, no other state shown.
    for (const page of [desk, phone]) {
      await waitIn(page, "the counts to say three done and nothing else", () =>
        [...document.querySelectorAll(".count")].filter((b) => !b.hidden)
          .map((b) => b.dataset.state + " " + b.querySelector(".figure").textContent)
          .join(", ") === "all 3, done 3");
    }
  });

  await step("comparing the files with plgsim's", async () => {
    for (const f of files) {
      const written = path.join(outDir, f.name);
      if (!fs.existsSync(written))
        throw new Error(`${written} is missing; the folder has: ${fs.readdirSync(outDir).join(", ")}`);
      if (sha256(fs.readFileSync(written)) !== sha256(f.bytes))
        throw new Error(`${written} differs from the file plgsim served`);
      const shown = await desk.$eval(row(f) + " .name", (e) => e.textContent);
      if (shown !== f.name) throw new Error(`row of ${f.url} names "${shown}", not ${f.name}`);
    }
  });

  await step("downloading a finished file by its signed address", async () => {
    const f = files[2];
    const downloads = path.join(tempDir, "downloads");
    fs.mkdirSync(downloads);
    const cdp = await browser.target().createCDPSession();
    await cdp.send("Browser.setDownloadBehavior",
      { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
    const asked = [];
    cdp.on("Browser.downloadWillBegin", (event) => asked.push(event.url));
    await desk.click(row(f) + " .download");
    const written = path.join(downloads, f.name);
    const until = Date.now() + 30000;
    while (!(fs.existsSync(written) && fs.statSync(written).size === f.size)) {
      if (Date.now() > until)
        throw new Error(`no ${f.name} in the downloads: ${fs.readdirSync(downloads).join(", ") || "none"}; ${await desk.$eval(row(f), (r) => r.innerText)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await cdp.detach();
    if (sha256(fs.readFileSync(written)) !== sha256(f.bytes)) throw new Error("the downloaded bytes differ");
    if (asked.length !== 1 ||
        !new RegExp(`/api/links/${f.id}/file\\?expires=\\d+&signature=[0-9a-f]{64}$`).test(asked[0]))
      throw new Error(`the file was asked for as ${asked.join(", ")}`);
    if (asked[0].includes(printedToken)) throw new Error("the token is in the file's address");
  });

  await step("taking the screenshots", async () => {
    await shoot(desk, path.join(screenshotDir, "serve-desktop.png"), desk);
    await shoot(phone, path.join(screenshotDir, "serve-phone.png"), desk);
  });
  await noSideScroll(phone, "phone window with finished downloads");

  await step("removing a link with its file, after the confirm step", async () => {
    const f = files[1];
    const written = path.join(outDir, f.name);
    await desk.click(row(f) + " .remove-file");
    await waitIn(desk, "the confirm step",
      (sel) => !document.querySelector(sel + " .confirm").hidden, row(f));
    if (!fs.existsSync(written)) throw new Error("the file went before it was confirmed");
    await desk.click(row(f) + " .confirm-delete");
    await waitIn(desk, "the row to go", (sel) => !document.querySelector(sel), row(f));
    await waitIn(phone, "the row to go from the other window too",
      (sel) => !document.querySelector(sel), row(f));
    if (fs.existsSync(written)) throw new Error(`${written} is still on the disk`);
  });

  await step("removing a link and keeping its file", async () => {
    const f = files[0];
    await desk.click(row(f) + " .remove");
    await waitIn(desk, "the row to go", (sel) => !document.querySelector(sel), row(f));
    if (!fs.existsSync(path.join(outDir, f.name)))
      throw new Error(`${f.name} went from the disk with a plain remove`);
  });

  await step("reloading: the queue is what the server keeps", async () => {
    await desk.reload({ waitUntil: "load" });
    await waitIn(desk, "the event stream to connect",
      () => document.querySelector("#connection")?.dataset.state === "live");
    await waitIn(desk, "the one remaining row",
      (sel) => document.querySelectorAll("#queue > li").length === 1 && document.querySelector(sel),
      row(files[2]));
    const left = fs.readdirSync(outDir).sort();
    const expected = [files[2].name, files[0].name].sort();
    if (left.join() !== expected.join())
      throw new Error(`the output folder has ${left.join(", ")}, not ${expected.join(", ")}`);
  });

  await step("20 quick reloads: live again, with its row", async () => {
    for (let i = 0; i < 20; ++i) await desk.reload({ waitUntil: "domcontentloaded" });
    await waitIn(desk, "the stream live and the row drawn",
      (sel) => document.querySelector("#connection").dataset.state === "live" &&
        document.querySelector(sel) && document.querySelector("#empty").hidden,
      row(files[2]), 40);
  });

  await step("pausing a link that waits for its captcha, resuming it; a dead link", async () => {
    const dead = "http://durmelle.com/file/notfound";
    const unknown = "http://no-plugin.example/file.bin";
    await desk.type("#links", files[1].url + "\n" + dead + "\n" + unknown);
    await desk.click("#add");
    await waitIn(desk, "the three new rows", () => document.querySelectorAll("#queue > li").length === 4);
    const [again, gone, orphan] = await desk.$$eval("#queue > li", (rs) => rs.slice(1).map((r) => r.dataset.id));
    const sel = (id) => `#queue > li[data-id="${id}"]`;
    const shownButtons = (s) => desk.$eval(s, (r) =>
      [...r.querySelectorAll(".actions button")].filter((b) => !b.hidden).map((b) => b.className).join(" "));
    await waitIn(desk, "the dead link to fail, with Retry offered and words why",
      (s) => {
        const r = document.querySelector(s);
        return r.dataset.state === "failed" && !r.querySelector(".retry").hidden &&
          r.querySelector(".state").textContent === "Failed" &&
          (r.querySelector(".status").textContent + r.querySelector(".error").textContent).trim() !== "";
      }, sel(gone), 60);
    // Neither has a file: nothing to remove with it; no plug-in: no retry.
    if (await shownButtons(sel(gone)) !== "retry remove")
      throw new Error(`the dead link offers ${await shownButtons(sel(gone))}`);
    await waitIn(desk, "the link of no plug-in to fail",
      (s) => document.querySelector(s).dataset.state === "failed", sel(orphan), 60);
    if (await shownButtons(sel(orphan)) !== "remove")
      throw new Error(`the link of no plug-in offers ${await shownButtons(sel(orphan))}`);
    await waitIn(desk, "a captcha for the added link",
      (s) => !document.querySelector(s + " .captcha").hidden, sel(again), 60);
    await desk.click(sel(again) + " .pause");
    await waitIn(desk, "the link to say Paused, its captcha gone, Resume offered",
      (s) => {
        const r = document.querySelector(s);
        return r.dataset.state === "paused" && r.querySelector(".state").textContent === "Paused" &&
          r.querySelector(".captcha").hidden && !r.querySelector(".resume").hidden &&
          r.querySelector(".pause").hidden;
      }, sel(again));
    await desk.click(sel(again) + " .resume");
    await waitIn(desk, "a captcha again after Resume",
      (s) => !document.querySelector(s + " .captcha").hidden, sel(again), 60);
  });

  await step("a link kilobytes long, cut on screen and whole in its title", async () => {
    const long = "http://durmelle.com/file/" + "very-long-name-".repeat(300) + "end";
    const added = await api("POST", "/api/links", { links: [long] });
    if (added.status !== 201) throw new Error(`adding it: HTTP ${added.status}`);
    const id = added.data.links[0].id;
    for (const page of [desk, phone]) {
      await waitIn(page, "its row", (s) => document.querySelector(s), `#queue > li[data-id="${id}"]`);
      const name = await page.$eval(`#queue > li[data-id="${id}"] .name`, (e) => ({
        title: e.title, cut: e.scrollWidth > e.clientWidth, height: e.getBoundingClientRect().height,
        line: parseFloat(getComputedStyle(e).lineHeight) }));
      if (name.title !== long) throw new Error("the title is not the whole link");
      if (!name.cut || name.height > name.line * 1.5)
        throw new Error(`the link is not cut to one line: ${JSON.stringify(name)}`);
    }
    await noSideScroll(phone, "phone window with a long link");
  });

  await step("Clear finished: the done rows go, their files stay", async () => {
    const f = files[2];
    await desk.bringToFront();
    await waitIn(desk, "Clear finished offered", () => !document.querySelector("#clear").disabled);
    await desk.click("#clear");
    await waitIn(desk, "the done row to go and the counts to say none done",
      (sel) => !document.querySelector(sel) &&
        document.querySelector('.count[data-state="done"]').hidden &&
        document.querySelector("#clear").disabled, row(f));
    await waitIn(phone, "the done row to go from the other window too",
      (sel) => !document.querySelector(sel), row(f));
    if (!fs.existsSync(path.join(outDir, f.name))) throw new Error(`${f.name} went from the disk`);
    const left = await desk.$$eval("#queue > li", (rs) => rs.map((r) => r.dataset.state));
    if (left.length === 0 || left.includes("done")) throw new Error(`the rows left are ${left.join(", ")}`);
  });

  await step("the event stream refused: the rows stay, reconnecting is said", async () => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    page.on("pageerror", (e) => pageProblems.push(`refused stream: ${e.message}`));
    await page.setRequestInterception(true);
    let refusing = true;
    page.on("request", (request) => {
      if (refusing && new URL(request.url()).pathname === "/api/events")
        request.respond({ status: 503, contentType: "application/json",
          body: JSON.stringify({ error: "too many pages listen to the events" }) });
      else request.continue();
    });
    // The token is this browser's already.
    await page.goto(origin + "/", { waitUntil: "load" });
    await waitIn(page, "the rows and the words that it reconnects",
      () => document.querySelectorAll("#queue > li").length > 0 &&
        /reconnecting/i.test(document.querySelector("#connection").textContent));
    const emptyShown = await page.$eval("#empty", (e) => !e.hidden);
    if (emptyShown) throw new Error(`"${await page.$eval("#empty", (e) => e.textContent)}" shown with links there`);
    refusing = false;
    await waitIn(page, "the stream to connect once let through",
      () => document.querySelector("#connection").dataset.state === "live", undefined, 40);
    await page.close();
  });

  await step("a new token: the address to copy, a page of another profile signed out", async () => {
    await desk.bringToFront();
    await desk.click("#new-token");
    await waitIn(desk, "the confirm step", () => !document.querySelector("#token-confirm").hidden);
    await desk.click("#token-make");
    const handle = await waitIn(desk, "the new address",
      () => !document.querySelector("#token-made").hidden && document.querySelector("#token-address").value);
    const shown = await handle.jsonValue();
    const match = /^http:\/\/127\.0\.0\.1:\d+\/#token=([0-9a-f]{64})$/.exec(shown);
    if (!match || new URL(shown).origin !== origin) throw new Error(`the new address is "${shown}"`);
    const fresh = match[1];
    if (fresh === printedToken) throw new Error("the token is the same");
    if ((await api("GET", "/api/links")).status !== 401) throw new Error("the old token still admits");
    if ((await api("GET", "/api/links", undefined, fresh)).status !== 200) throw new Error("the new token does not admit");
    await waitIn(other, "the other profile's page to say it is signed out",
      () => !document.querySelector("#signed-out").hidden && document.querySelector("#main").hidden &&
        document.querySelector("#connection").dataset.state !== "live", undefined, 40);
    // This browser's pages go on with it.
    await waitIn(desk, "the page that made it to stay live",
      () => document.querySelector("#connection").dataset.state === "live" &&
        document.querySelectorAll("#queue > li").length > 0, undefined, 40);
    await phone.reload({ waitUntil: "load" });
    await waitIn(phone, "the other window of this browser to go on after a reload",
      () => document.querySelector("#connection").dataset.state === "live" &&
        document.querySelectorAll("#queue > li").length > 0, undefined, 40);
  });

  await step("100 000 links: drawn a page at a time, the filter typed in", async () => {
    // A queue of its own: one runner held by a slow download, the rest
    // queued behind it.
    const line = await start("plghost (100 000 links)", plghostPath,
      ["serve", "--listen", "127.0.0.1:0", "-o", path.join(tempDir, "out-many"),
       "--state", path.join(tempDir, "state-many"),
       "--connect-to", "::127.0.0.1:" + simPort, "--jobs", "1", "--limit-rate", "1k"],
      { XDG_CONFIG_HOME: path.join(tempDir, "config"),
        XDG_DATA_HOME: path.join(tempDir, "data"),
        PLGHOST_PLUGINS: undefined });
    const many = new URL(line);
    const token = many.hash.slice("#token=".length);
    const started = Date.now();
    const count = 100000;
    for (let at = 0; at < count; at += 1000) {
      const links = [];
      for (let i = at; i < at + 1000; ++i)
        links.push(i === 0 ? files[2].url : `http://durmelle.com/file/bulk-${String(i).padStart(6, "0")}.bin`);
      const response = await fetch(many.origin + "/api/links", {
        method: "POST",
        headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
        body: JSON.stringify({ links }),
      });
      if (response.status !== 201) throw new Error(`adding links ${at}..: HTTP ${response.status} ${await response.text()}`);
    }
    console.log(`  added ${count} links in ${Date.now() - started} ms`);
    // In the same browser as the first instance's pages: each port keeps
    // its own token.
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    page.on("pageerror", (e) => pageProblems.push(`100 000 links: ${e.message}`));
    const opened = Date.now();
    await page.goto(line, { waitUntil: "load" });
    await waitIn(page, "the first rows and the counts",
      (n) => document.querySelectorAll("#queue > li").length === 100 &&
        document.querySelector('.count[data-state="all"] .figure').textContent === n,
      (100000).toLocaleString("en"));
    const drawn = Date.now() - opened;
    const marks = await page.evaluate(() => ({
      rows: performance.getEntriesByName("plghost-rows")[0]?.startTime,
      nodes: document.getElementsByTagName("*").length,
    }));
    console.log(`  page of 100 000 links: rows and counts shown ${drawn} ms after navigation ` +
      `(first rows drawn at ${Math.round(marks.rows)} ms of the page's clock), ${marks.nodes} elements`);
    // The window as seen, not the whole page of 100 rows.
    await page.bringToFront();
    await page.screenshot({ path: path.join(screenshotDir, "serve-desktop-100000.png") });
    const range = () => page.$eval("#range", (e) => e.textContent);
    await page.click("#next");
    await waitIn(page, "the second page", () =>
      document.querySelector("#queue > li .name").textContent.endsWith("bulk-000100.bin") &&
      document.querySelectorAll("#queue > li").length === 100);
    if (await range() !== "101–200 of 100,000") throw new Error(`the pager says "${await range()}"`);
    await page.click("#last");
    await waitIn(page, "the last page", () =>
      document.querySelector("#queue > li:last-child .name").textContent.endsWith("bulk-099999.bin"));
    if (await range() !== "99,901–100,000 of 100,000") throw new Error(`the pager says "${await range()}"`);
    const typedAt = Date.now();
    await page.click("#filter");
    await page.keyboard.type("bulk-077777");
    await waitIn(page, "the one link that matches",
      () => document.querySelectorAll("#queue > li").length === 1 &&
        document.querySelector("#queue > li .name").textContent.includes("bulk-077777"));
    console.log(`  filter typed and its one row shown in ${Date.now() - typedAt} ms`);
    const typed = await page.$eval("#filter", (e) => e.value);
    if (typed !== "bulk-077777") throw new Error(`the filter holds "${typed}"`);
    // The counts filter as well: the one downloading.
    await page.$eval("#filter", (e) => { e.value = ""; e.dispatchEvent(new Event("input")); });
    await page.click('.count[data-state="downloading"]');
    await waitIn(page, "the one link downloading",
      () => document.querySelectorAll("#queue > li").length === 1 &&
        document.querySelector("#queue > li").dataset.state === "downloading", undefined, 30);
    await page.close();
    await desk.bringToFront();
    await desk.reload({ waitUntil: "load" });
    await waitIn(desk, "the first instance's page to stay signed in beside the second",
      () => document.querySelector("#connection").dataset.state === "live" &&
        document.querySelectorAll("#queue > li").length > 0, undefined, 40);
  });

  if (pageProblems.length > 0)
    throw new Error("the page reported:\n  " + pageProblems.join("\n  "));
  console.log("screenshots in " + screenshotDir);
}

main().then(() => {
  clearTimeout(overall);
  return finish(null);
}, (e) => {
  clearTimeout(overall);
  return finish(e);
});
