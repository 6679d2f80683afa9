// Signing in: a page without the token told what to open, the printed
// address opened in three windows (one of another browser profile), and
// the token kept by the page, out of the address bar.

import { step, waitIn } from "./harness.mjs";

export async function signInSteps(t) {
  const { browser, origin, printedToken, openPage } = t;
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
  return { other, desk, phone };
}
