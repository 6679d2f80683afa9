// The rows of the queue: one per link on screen, drawn from what the
// server says of it, and the commands each row offers.

import { errorWords, request } from "./api.js";
import { renderCaptcha, sendCaptcha, setCaptchaImage } from "./captcha.js";
import { $ } from "./dom.js";
import { bytes, duration } from "./format.js";
import { scheduleList, view } from "./view.js";

const queue = $("queue");
const template = $("row-template");

export const rows = new Map(); // id -> row, the links on screen only

const stateWords = {
  queued: "Queued",
  resolving: "Finding the file",
  captcha: "Waiting for the code",
  downloading: "Downloading",
  paused: "Paused",
  done: "Done",
  failed: "Failed",
};

function part(el, cls) {
  return el.querySelector("." + cls);
}

function createRow(id) {
  const el = template.content.firstElementChild.cloneNode(true);
  el.dataset.id = String(id);
  const parts = {};
  for (const cls of [
    "name", "plugin", "state", "status", "bar", "amount", "speed", "eta",
    "where", "error", "captcha", "captcha-image", "captcha-code", "captcha-send",
    "captcha-note", "download", "retry", "pause", "resume", "remove",
    "remove-file", "confirm", "confirm-text", "confirm-delete",
    "confirm-cancel", "note",
  ]) {
    parts[cls] = part(el, cls);
  }
  // captchaId: the captcha shown; sentFor: the captcha a code was sent
  // for and not yet answered; image: its blob: address.
  const row = {
    id, el, link: null, captchaId: null, sentFor: null, image: null, parts,
  };

  parts.download.addEventListener("click", () => download(row));
  parts.retry.addEventListener("click", () => command(row, "retry"));
  parts.pause.addEventListener("click", () => command(row, "pause"));
  parts.resume.addEventListener("click", () => command(row, "resume"));
  parts.remove.addEventListener("click", () => removeLink(row, false));
  parts["remove-file"].addEventListener("click", () => askRemoveFile(row));
  parts["confirm-delete"].addEventListener("click", () =>
    removeLink(row, true));
  parts["confirm-cancel"].addEventListener("click", () => {
    parts.confirm.hidden = true;
    parts["remove-file"].focus();
  });
  parts.captcha.addEventListener("submit", (event) => {
    event.preventDefault();
    sendCaptcha(row);
  });
  return row;
}

// A link event or answer: the row on screen is brought up to date; a
// link not on screen waits for the next list.
export function update(link) {
  if (!link || typeof link.id !== "number") return;
  const row = rows.get(link.id);
  if (!row) return;
  const before = row.link && row.link.state;
  row.link = link;
  render(row);
  // It may have left the state shown.
  if (before !== link.state && view.state !== "all") scheduleList();
}

// The rows of a fetched page, in its order: rows already there keep
// their element (and with it the focus and what is typed), and only rows
// out of place move. A row whose code is being checked stays until it is
// answered, whatever the filter.
export function showRows(links) {
  const wanted = new Map();
  for (const link of links)
    if (link && typeof link.id === "number") wanted.set(link.id, link);
  for (const [id, row] of rows) {
    if (!wanted.has(id) && row.sentFor !== null) wanted.set(id, row.link);
  }
  const order = [...wanted.keys()].sort((a, b) => a - b);
  for (const [id, row] of [...rows]) {
    if (!wanted.has(id)) dropRow(row);
  }
  let cursor = queue.firstElementChild;
  for (const id of order) {
    let row = rows.get(id);
    if (!row) {
      row = createRow(id);
      rows.set(id, row);
    }
    row.link = wanted.get(id);
    if (cursor === row.el) {
      cursor = cursor.nextElementSibling;
    } else {
      queue.insertBefore(row.el, cursor);
    }
    render(row);
  }
}

function render(row) {
  const link = row.link;
  const p = row.parts;
  const state = stateWords[link.state] ? link.state : "queued";
  row.el.dataset.state = state;

  const url = typeof link.url === "string" ? link.url : "";
  const name = link.file || url || "link " + link.id;
  p.name.textContent = link.file || url;
  // Long links are cut on screen; the whole one is here.
  p.name.title = url;
  p.plugin.textContent = link.plugin || "";
  p.plugin.hidden = !link.plugin;

  p.state.textContent = stateWords[state];
  // The server's own words, when they say more than the state does.
  const status = typeof link.status === "string" ? link.status : "";
  p.status.textContent =
    status && status.toLowerCase() !== stateWords[state].toLowerCase()
      ? status
      : "";

  const size = typeof link.size === "number" ? link.size : null;
  const received = typeof link.received === "number" ? link.received : 0;
  // A bar only once there is something to measure.
  p.bar.hidden =
    !["downloading", "paused", "done"].includes(state) && received === 0;
  if (state === "done") {
    p.bar.max = 1;
    p.bar.value = 1;
  } else if (size && size > 0) {
    p.bar.max = size;
    p.bar.value = Math.min(received, size);
  } else if (state === "downloading") {
    p.bar.removeAttribute("value"); // indeterminate: size not known yet
  } else {
    p.bar.max = 1;
    p.bar.value = 0;
  }
  p.bar.setAttribute("aria-label", "Progress of " + name);

  if (size !== null && state !== "done" && received > 0)
    p.amount.textContent = bytes(received) + " of " + bytes(size);
  else if (size !== null) p.amount.textContent = bytes(size);
  else if (received > 0) p.amount.textContent = bytes(received);
  else p.amount.textContent = "";

  const moving = state === "downloading";
  p.speed.textContent =
    moving && link.speed > 0 ? bytes(link.speed) + "/s" : "";
  p.eta.textContent =
    moving && typeof link.eta === "number"
      ? duration(link.eta) + " left"
      : "";

  // A link an aria2 daemon has: which one, and where its file is there.
  const daemon = typeof link.daemon === "string" ? link.daemon : "";
  const where = typeof link.where === "string" ? link.where : "";
  const message = typeof link.message === "string" ? link.message : "";
  p.where.textContent = [
    daemon ? "aria2 at " + daemon : "",
    where ? (state === "done" ? "saved as " : "saving as ") + where : "",
    !daemon && state !== "done" ? message : "",
  ].filter(Boolean).join(" · ");

  // Shown once: under the state unless the status words carry it already.
  const error = typeof link.error === "string" ? link.error : "";
  p.error.textContent = error;
  p.error.hidden = !error || status.includes(error);

  // The commands the server says the link allows now.
  const actions = new Set(
    Array.isArray(link.actions) ? link.actions : fallbackActions(state)
  );
  // A daemon's file is on its own disk: serve has none to give.
  p.download.hidden = state !== "done" || daemon !== "";
  p.retry.hidden = !actions.has("retry") || state === "done";
  p.pause.hidden = !actions.has("pause");
  p.resume.hidden = !actions.has("resume");
  p.remove.hidden = !actions.has("remove");
  p["remove-file"].hidden = !actions.has("remove_file");
  if (p["remove-file"].hidden) p.confirm.hidden = true;
  for (const cls of [
    "download", "retry", "pause", "resume", "remove", "remove-file",
  ]) {
    p[cls].setAttribute("aria-label", p[cls].textContent + ": " + name);
  }

  renderCaptcha(row);
}

// For a server that does not list a link's commands.
function fallbackActions(state) {
  const actions = ["remove", "remove_file"];
  if (state === "failed") actions.push("retry");
  if (["queued", "resolving", "captcha", "downloading"].includes(state))
    actions.push("pause");
  if (state === "paused") actions.push("resume");
  return actions;
}

export function dropRow(row) {
  const hadFocus = row.el.contains(document.activeElement);
  setCaptchaImage(row, null);
  rows.delete(row.id);
  row.el.remove();
  if (hadFocus) queue.focus({ preventScroll: true });
}

function note(row, text) {
  row.parts.note.textContent = text;
}

async function command(row, verb) {
  note(row, "");
  try {
    const result = await request("POST", "/api/links/" + row.id + "/" + verb);
    if (result.ok && result.data) update(result.data);
    else note(row, errorWords(result, "Could not " + verb));
  } catch (e) {
    note(row, "Could not reach plghost.");
  }
}

// The file by a signed address that holds a minute: a plain link that
// the browser downloads, with no token in it.
async function download(row) {
  note(row, "");
  try {
    const result = await request(
      "POST", "/api/links/" + row.id + "/file-address"
    );
    if (!result.ok || !result.data || typeof result.data.address !== "string") {
      note(row, errorWords(result, "Could not download it"));
      return;
    }
    const a = document.createElement("a");
    a.href = result.data.address;
    a.download = (row.link && row.link.file) || "";
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
  } catch (e) {
    note(row, "Could not reach plghost.");
  }
}

function askRemoveFile(row) {
  const p = row.parts;
  const name = row.link.file || "its file";
  p["confirm-text"].textContent =
    "Remove this link and delete " + name + " from the disk?";
  p.confirm.hidden = false;
  p["confirm-cancel"].focus();
}

async function removeLink(row, withFile) {
  note(row, "");
  try {
    const result = await request(
      "DELETE", "/api/links/" + row.id + (withFile ? "?file=1" : "")
    );
    if (result.ok || result.status === 404) {
      if (rows.get(row.id) === row) dropRow(row);
      scheduleList();
    } else {
      note(row, errorWords(result, "Could not remove it"));
    }
  } catch (e) {
    note(row, "Could not reach plghost.");
  }
}
