// Two captchas waiting at once: counted in the title, notified in the
// hidden window, typed with the keyboard (a wrong code first, the other
// link's captcha replaced meanwhile) with the focus kept in the box typed in.

import * as path from "node:path";

import { noSideScroll, shoot, step, waitIn } from "./harness.mjs";
import { code, files, wrongCode } from "./setup.mjs";

export async function captchaSteps(t) {
  const { desk, phone, api, row, screenshotDir } = t;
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
}
