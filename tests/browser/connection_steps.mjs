// The page's hold on serve: the rows kept while the event stream is
// refused, and a new token that signs out a page of another profile while
// this browser's pages go on.

import { step, waitIn } from "./harness.mjs";

export async function connectionSteps(t) {
  const { browser, origin, printedToken, api, pageProblems, other, desk, phone } = t;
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
}
