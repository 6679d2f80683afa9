// The page of `plghost serve` in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, against plgsim. One link of each service is
// pasted, the captchas are typed with the keyboard (a wrong code first, so
// the next captcha has to replace it), the files are compared with plgsim's,
// links are removed with and without their file, a waiting link is paused
// and resumed, and a dead link shows why. Screenshots of a
// desktop and a phone window go to SCREENSHOT_DIR for a person to look at.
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
const overallSeconds = 240;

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
    if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(line))
      throw new Error(`printed "${line}", not the address with its token`);
    return line;
  });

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
  async function openPage(viewport, label) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    page.on("pageerror", (e) => pageProblems.push(`${label}: ${e.message}`));
    page.on("console", (m) => {
      if (/Content.Security.Policy/i.test(m.text()))
        pageProblems.push(`${label}: ${m.text()}`);
    });
    const response = await page.goto(address, { waitUntil: "load" });
    if (!response.ok())
      throw new Error(`opening ${address} gave HTTP ${response.status()}`);
    if (new URL(page.url()).search.includes("token"))
      throw new Error(`the token stayed in the address bar: ${page.url()}`);
    await waitIn(page, "the event stream to connect",
      () => document.querySelector("#connection")?.dataset.state === "live");
    return page;
  }

  const desk = await step("opening the printed address (desktop window)", () =>
    openPage({ width: 1280, height: 800 }, "desktop"));
  const phone = await step("opening it in a phone-sized window", () =>
    openPage({ width: 390, height: 844, isMobile: true, hasTouch: true }, "phone"));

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

  await step("typing the captcha codes with the keyboard", async () => {
    let wrongSent = false;
    const answered = new Set();
    let shot = false;
    while (answered.size < files.filter((f) => f.captcha).length) {
      // The page moves the focus to a waiting captcha's box by itself.
      const handle = await waitIn(desk, "a captcha box to take the keyboard focus", () => {
        const box = document.activeElement;
        if (!box || !box.matches(".captcha:not([hidden]) .captcha-code:not([disabled])"))
          return null;
        return { id: Number(box.closest("li").dataset.id),
                 image: box.closest(".captcha").querySelector("img").getAttribute("src") };
      }, undefined, 60);
      const focused = await handle.jsonValue();
      const file = files.find((f) => f.id === focused.id);
      if (!file || !file.captcha)
        throw new Error(`a captcha in row ${focused.id}, which has none`);
      if (!focused.image.startsWith(`/api/links/${file.id}/captcha`))
        throw new Error(`captcha image ${focused.image} is not the link's own`);
      const loaded = await desk.$eval(`${row(file)} .captcha img`, (img) =>
        img.complete ? img.naturalWidth : new Promise((resolve) => {
          img.addEventListener("load", () => resolve(img.naturalWidth), { once: true });
          img.addEventListener("error", () => resolve(0), { once: true });
        }));
      if (!loaded) throw new Error(`the captcha image of ${file.name} did not load`);

      if (!shot) {
        const said = await desk.$eval("#announce", (e) => e.textContent);
        if (!/captcha/i.test(said))
          throw new Error(`nothing told screen readers of the captcha (aria-live region: "${said}")`);
        // Both windows while a captcha waits: the busiest layout.
        await waitIn(phone, "the captcha in the phone window",
          (sel) => !document.querySelector(sel + " .captcha").hidden, row(file));
        await shoot(desk, path.join(screenshotDir, "serve-desktop-captcha.png"), desk);
        await shoot(phone, path.join(screenshotDir, "serve-phone-captcha.png"), desk);
        await noSideScroll(phone, "phone window with a captcha");
        shot = true;
      }

      const typed = !wrongSent && file.plugin === "TessivoLink" ? wrongCode : code;
      await desk.keyboard.type(typed);
      await desk.keyboard.press("Enter");
      if (typed === wrongCode) {
        wrongSent = true;
        await waitIn(desk, `a new captcha for ${file.name} after the wrong code`,
          ([sel, old]) => {
            const img = document.querySelector(sel + " .captcha:not([hidden]) img");
            const box = document.querySelector(sel + " .captcha-code");
            return img && img.getAttribute("src") !== old && box.value === "" && !box.disabled;
          }, [row(file), focused.image], 60);
      } else {
        answered.add(file.id);
        await waitIn(desk, `the captcha of ${file.name} to go once answered`,
          ([sel, old]) => {
            const form = document.querySelector(sel + " .captcha");
            return form.hidden || form.querySelector("img").getAttribute("src") !== old;
          }, [row(file), focused.image], 60);
        const replaced = await desk.$eval(row(file) + " .captcha", (e) => !e.hidden);
        if (replaced) throw new Error(`the right code for ${file.name} was refused`);
      }
    }
  });

  await step("waiting for the three downloads to finish", async () => {
    await waitIn(desk, "every row to say Done",
      () => [...document.querySelectorAll("#queue > li")].every((r) =>
        r.dataset.state === "done" && r.querySelector(".state").textContent === "Done"),
      undefined, 150);
    await waitIn(phone, "every row to say Done in the other window",
      () => [...document.querySelectorAll("#queue > li")].every((r) => r.dataset.state === "done"));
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

  await step("fetching a finished file through its download link", async () => {
    const f = files[2];
    const result = await desk.$eval(row(f) + " a.download", async (a) => {
      if (a.hidden) return { error: "the link is hidden" };
      const response = await fetch(a.href);
      if (!response.ok) return { error: `${a.href} gave HTTP ${response.status}` };
      const digest = await crypto.subtle.digest("SHA-256", await response.arrayBuffer());
      return { href: a.getAttribute("href"),
               hash: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("") };
    });
    if (result.error) throw new Error(result.error);
    if (result.href !== `/api/links/${f.id}/file`)
      throw new Error(`the download link is ${result.href}`);
    if (result.hash !== sha256(f.bytes)) throw new Error("the downloaded bytes differ");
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

  await step("pausing a link that waits for its captcha, resuming it; a dead link", async () => {
    const dead = "http://durmelle.com/file/notfound";
    await desk.type("#links", files[1].url + "\n" + dead);
    await desk.click("#add");
    await waitIn(desk, "the two new rows", () => document.querySelectorAll("#queue > li").length === 3);
    const [again, gone] = await desk.$$eval("#queue > li", (rs) => rs.slice(1).map((r) => r.dataset.id));
    const sel = (id) => `#queue > li[data-id="${id}"]`;
    await waitIn(desk, "the dead link to fail, with Retry offered and words why",
      (s) => {
        const r = document.querySelector(s);
        return r.dataset.state === "failed" && !r.querySelector(".retry").hidden &&
          r.querySelector(".state").textContent === "Failed" &&
          (r.querySelector(".status").textContent + r.querySelector(".error").textContent).trim() !== "";
      }, sel(gone), 60);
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
