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
// a queue of 100 000 links is drawn a page at a time, its load time
// printed; and a serve over two aria2c daemons shows their load, whether
// they answer and each link's daemon. Screenshots of a desktop and a phone window go to SCREENSHOT_DIR
// for a person to look at.
//
// usage: node serve_page_test.mjs PLGHOST PLGSIM SCREENSHOT_DIR
//
// Exits 0 when every check holds, 1 with the failing step's words otherwise;
// it stops only the processes it started, by their pids.
//
// The steps are in the *_steps.mjs files, in the order run here; each takes
// what the steps before it opened.

import { finish } from "./harness.mjs";
import { setUp } from "./setup.mjs";
import { signInSteps } from "./sign_in_steps.mjs";
import { addingSteps } from "./adding_steps.mjs";
import { captchaSteps } from "./captcha_steps.mjs";
import { downloadSteps } from "./download_steps.mjs";
import { commandSteps } from "./command_steps.mjs";
import { connectionSteps } from "./connection_steps.mjs";
import { largeQueueSteps } from "./large_queue_steps.mjs";
import { aria2Steps } from "./aria2_steps.mjs";

const [plghostPath, plgsimPath, screenshotDir] = process.argv.slice(2);
if (!plghostPath || !plgsimPath || !screenshotDir) {
  console.error("usage: node serve_page_test.mjs PLGHOST PLGSIM SCREENSHOT_DIR");
  process.exit(2);
}
const chromiumPath = process.env.PLG_CHROMIUM || "/usr/bin/chromium";
const overallSeconds = 280;

const overall = setTimeout(
  () => finish(new Error(`no result after ${overallSeconds} s`)),
  overallSeconds * 1000);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => finish(new Error("stopped by " + signal)));
}

async function main() {
  const t = { plghostPath, screenshotDir };
  Object.assign(t, await setUp({ plghostPath, plgsimPath, screenshotDir, chromiumPath }));
  Object.assign(t, await signInSteps(t));
  Object.assign(t, await addingSteps(t));
  await captchaSteps(t);
  await downloadSteps(t);
  await commandSteps(t);
  await connectionSteps(t);
  await largeQueueSteps(t);
  await aria2Steps(t);

  const { pageProblems } = t;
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
