// Notifications of a captcha that waits, for a page in the background.

import { $ } from "./dom.js";

const notifyButton = $("notify");

export function drawNotify() {
  notifyButton.hidden =
    !("Notification" in window) || Notification.permission !== "default";
}

// Allowed or refused in the browser's own settings too.
if (navigator.permissions && "Notification" in window) {
  navigator.permissions.query({ name: "notifications" }).then((status) => {
    status.addEventListener("change", drawNotify);
  }, () => {});
}

notifyButton.addEventListener("click", async () => {
  try {
    await Notification.requestPermission();
  } catch (e) {
    // refused or not offered: the title still counts them
  }
  drawNotify();
});

export function notifyCaptcha(captchas) {
  if (!document.hidden || !("Notification" in window) ||
      Notification.permission !== "granted")
    return;
  try {
    const shown = new Notification("plghost: a captcha waits", {
      body: captchas === 1
        ? "A link waits for its code."
        : captchas + " links wait for their codes.",
      tag: "plghost-captcha",
    });
    shown.addEventListener("click", () => window.focus());
  } catch (e) {
    // no notification here: the title says it
  }
}
