// serve's aria2 daemons, when it has them: each one's address, the
// transfers it has against its limit, and whether it answers.

import { $ } from "./dom.js";
import { number } from "./format.js";

const list = $("daemons");

// The "daemons" of a list or a counts event; none: plghost downloads
// itself and the list stays hidden.
export function showDaemons(daemons) {
  if (!Array.isArray(daemons)) return;
  list.replaceChildren();
  for (const d of daemons) {
    if (!d || typeof d.rpc !== "string") continue;
    const entry = document.createElement("li");
    entry.className = "daemon-entry";
    entry.dataset.answering = String(d.answering === true);
    const address = document.createElement("span");
    address.className = "daemon-rpc";
    address.textContent = d.rpc;
    const load = document.createElement("span");
    load.className = "daemon-load";
    load.textContent =
      number(d.active) + " of " + number(d.limit) + " under way";
    const health = document.createElement("span");
    health.className = "daemon-health";
    health.textContent = d.answering === true ? "answering" : "not answering";
    entry.append(address, " ", load, " ", health);
    list.appendChild(entry);
  }
  list.hidden = list.childElementCount === 0;
}
