// Adding links: a line that is no http(s) link refused, then one link of
// each service pasted and shown in both windows.

import { step, waitIn } from "./harness.mjs";
import { files } from "./setup.mjs";

export async function addingSteps(t) {
  const { desk, phone } = t;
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
  return { row };
}
