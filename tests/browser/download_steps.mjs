// The downloads finished: the counts that follow, the files the same as
// plgsim's, one fetched by the browser at its signed address, and the
// screenshots of the finished queue.

import * as fs from "node:fs";
import * as path from "node:path";

import { noSideScroll, sha256, shoot, step, waitIn } from "./harness.mjs";
import { files } from "./setup.mjs";

export async function downloadSteps(t) {
  const { browser, tempDir, outDir, printedToken, desk, phone, row, screenshotDir } = t;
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
}
