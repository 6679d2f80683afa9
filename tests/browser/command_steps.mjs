// The commands of the rows: removing with and without the file, reloads,
// pausing and resuming, a dead link and a link of no plug-in, a link
// kilobytes long, and clearing the finished links.

import * as fs from "node:fs";
import * as path from "node:path";

import { noSideScroll, step, waitIn } from "./harness.mjs";
import { files } from "./setup.mjs";

export async function commandSteps(t) {
  const { outDir, api, desk, phone, row } = t;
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
}
