// A queue of 100 000 links in a serve of its own: drawn a page at a time,
// paged, filtered by text and by state; its load times printed.

import * as path from "node:path";

import { start, step, waitIn } from "./harness.mjs";
import { files } from "./setup.mjs";

export async function largeQueueSteps(t) {
  const { browser, tempDir, simPort, pageProblems, desk, plghostPath, screenshotDir } = t;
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
}
