// The captcha box of a row: the picture fetched with the token, the code
// typed and sent once, and the focus kept where the user types.

import { authHeaders, errorWords, request } from "./api.js";
import { announce } from "./dom.js";

function isTextBox(el) {
  return (
    el instanceof HTMLTextAreaElement ||
    (el instanceof HTMLInputElement && el.type !== "button") ||
    el instanceof HTMLSelectElement
  );
}

// Whether the user is in a box of their own, typing: a new captcha
// never takes the keyboard from there.
function typingElsewhere() {
  const active = document.activeElement;
  return Boolean(
    active && isTextBox(active) && !active.disabled &&
      active.offsetParent !== null
  );
}

export function renderCaptcha(row) {
  const p = row.parts;
  const box = p["captcha-code"];
  const captcha = row.link.captcha;
  const waiting =
    row.link.state === "captcha" &&
    captcha &&
    typeof captcha.id === "number" &&
    typeof captcha.image === "string";

  if (!waiting) {
    // A code sent is being checked: the form stays as it was typed in,
    // the box keeps the focus, until the link moves on or asks again.
    if (row.sentFor !== null && row.link.state === "resolving") return;
    row.sentFor = null;
    if (row.captchaId === null) return;
    const hadFocus = row.el.contains(document.activeElement);
    row.captchaId = null;
    p.captcha.hidden = true;
    box.value = "";
    box.readOnly = false;
    p["captcha-note"].textContent = "";
    setCaptchaImage(row, null);
    // The focus stays with this link, never on another link's box.
    if (hadFocus) row.el.focus({ preventScroll: true });
    return;
  }
  if (captcha.id === row.captchaId) return;

  // A new captcha, or the next one after a code that was not taken.
  const notTaken = captcha.rejected === true || row.sentFor !== null;
  row.captchaId = captcha.id;
  row.sentFor = null;
  loadCaptchaImage(row, captcha);
  box.value = "";
  box.readOnly = false;
  p["captcha-send"].disabled = false;
  p["captcha-note"].textContent = notTaken
    ? "That code was not taken: type the one in the new picture."
    : "";
  p.captcha.hidden = false;
  const name = row.link.file || row.link.url || "link " + row.link.id;
  box.setAttribute("aria-label", "Captcha code for " + name);
  announce(
    (notTaken ? "The code was not taken; a new captcha for " : "Captcha for ") +
      name + ": type the code shown."
  );
  if (document.activeElement !== box && !typingElsewhere()) box.focus();
}

// The picture needs the header: fetched, then shown from a blob: address.
async function loadCaptchaImage(row, captcha) {
  const img = row.parts["captcha-image"];
  img.removeAttribute("src");
  try {
    const response = await fetch(captcha.image, {
      headers: authHeaders(),
      cache: "no-store",
    });
    if (!response.ok) throw new Error("HTTP " + response.status);
    const blob = await response.blob();
    if (row.captchaId !== captcha.id) return; // replaced meanwhile
    setCaptchaImage(row, URL.createObjectURL(blob));
  } catch (e) {
    if (row.captchaId === captcha.id)
      row.parts["captcha-note"].textContent =
        "The picture did not load (" + e.message + ").";
  }
}

export function setCaptchaImage(row, address) {
  if (row.image) URL.revokeObjectURL(row.image);
  row.image = address;
  const img = row.parts["captcha-image"];
  if (address) img.src = address;
  else img.removeAttribute("src");
}

export async function sendCaptcha(row) {
  const p = row.parts;
  const box = p["captcha-code"];
  const code = box.value.trim();
  const captchaId = row.captchaId;
  if (row.sentFor !== null) return; // one code at a time
  if (!code || captchaId === null) {
    p["captcha-note"].textContent = "Type the code shown in the picture.";
    return;
  }
  // Read-only, not disabled: the box keeps the focus while it is checked.
  box.readOnly = true;
  p["captcha-send"].disabled = true;
  p["captcha-note"].textContent = "Checking the code…";
  row.sentFor = captchaId;
  let result;
  try {
    result = await request("POST", "/api/links/" + row.id + "/captcha", {
      id: captchaId,
      code,
    });
  } catch (e) {
    result = null;
  }
  if (row.captchaId !== captchaId) return; // a newer one is shown already
  if (result && result.ok) return; // the next event says how it went
  row.sentFor = null;
  box.readOnly = false;
  p["captcha-send"].disabled = false;
  p["captcha-note"].textContent = !result
    ? "Could not reach plghost; try again."
    : result.status === 409
      ? "This captcha no longer waits; a new one follows."
      : errorWords(result, "The code was not sent");
}
