// The list: one page of the queue as the server pages and counts it, the
// counts that filter it, the text filter, the pager, and the clearing of
// finished links.

import { errorWords, request } from "./api.js";
import { showDaemons } from "./daemons.js";
import { $, announce } from "./dom.js";
import { number } from "./format.js";
import { notifyCaptcha } from "./notify.js";
import { showRows } from "./rows.js";
import { currentToken } from "./token.js";
import { listWith, pageSize, scheduleList, view } from "./view.js";

const queue = $("queue");
const empty = $("empty");
const countsBar = $("counts");
const filterBox = $("filter");
const clearButton = $("clear");
const listNote = $("list-note");
const pager = $("pager");

// The filters over the counts, in the order shown.
const countWords = [
  ["all", "All"],
  ["queued", "Queued"],
  ["resolving", "Finding"],
  ["captcha", "Waiting for a code"],
  ["downloading", "Downloading"],
  ["paused", "Paused"],
  ["done", "Done"],
  ["failed", "Failed"],
];

let total = null; // links matching the view, from the last list
let counts = null; // per state, from the last list or event
let listed = false; // a list has been fetched since the page opened

let listing = false;
let listAgain = false;
let listSeq = 0;

export async function fetchList() {
  if (!currentToken()) return;
  if (listing) {
    listAgain = true;
    return;
  }
  listing = true;
  const seq = ++listSeq;
  const params = new URLSearchParams({
    offset: String(view.offset),
    limit: String(pageSize),
  });
  if (view.state !== "all") params.set("state", view.state);
  if (view.q) params.set("q", view.q);
  try {
    const result = await request("GET", "/api/links?" + params.toString());
    if (seq === listSeq && result.ok && result.data &&
        Array.isArray(result.data.links)) {
      const data = result.data;
      total = typeof data.total === "number" ? data.total : data.links.length;
      // The page shown went past the end (a clear, say): the last one.
      if (view.offset > 0 && view.offset >= total) {
        view.offset = Math.max(0, Math.floor((total - 1) / pageSize) * pageSize);
        listAgain = true;
      } else {
        listed = true;
        showRows(data.links);
        if (data.counts && typeof data.counts === "object")
          setCounts(data.counts, false);
        showDaemons(data.daemons);
        showListState();
        if (!performance.getEntriesByName("plghost-rows").length)
          performance.mark("plghost-rows");
      }
      listNote.hidden = true;
    } else if (!result.ok && result.status !== 401) {
      listNote.textContent = errorWords(result, "The queue did not load");
      listNote.hidden = false;
    }
  } catch (e) {
    // Unreachable: the rows of the last list stay, the stream reconnects.
  } finally {
    listing = false;
    if (listAgain) {
      listAgain = false;
      fetchList();
    }
  }
}
listWith(fetchList);

export function setCounts(next, fromEvent) {
  const before = counts;
  counts = next;
  drawCounts();
  const captchas = Number(next.captcha || 0);
  document.title = captchas > 0 ? "(" + captchas + ") plghost" : "plghost";
  if (before && captchas > Number(before.captcha || 0)) notifyCaptcha(captchas);
  if (fromEvent && before &&
      countWords.some(([key]) => Number(before[key]) !== Number(next[key])))
    scheduleList();
}

const countButtons = new Map();
for (const [key, words] of countWords) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "count";
  button.dataset.state = key;
  const label = document.createElement("span");
  label.textContent = words;
  const figure = document.createElement("span");
  figure.className = "figure";
  button.append(label, " ", figure);
  button.addEventListener("click", () => {
    view.state = key;
    view.offset = 0;
    drawCounts();
    fetchList();
  });
  countsBar.appendChild(button);
  countButtons.set(key, { button, figure });
}

export function drawCounts() {
  for (const [key, { button, figure }] of countButtons) {
    const n = counts ? Number(counts[key] || 0) : null;
    figure.textContent = n === null ? "" : number(n);
    button.setAttribute("aria-pressed", String(view.state === key));
    // A state with no link hides, unless it is the one shown.
    button.hidden = key !== "all" && n === 0 && view.state !== key;
  }
  clearButton.disabled = !counts || Number(counts.done || 0) === 0;
}

function showListState() {
  const filtered = view.state !== "all" || view.q !== "";
  if (!listed) {
    empty.hidden = true;
  } else if (total === 0) {
    empty.textContent = filtered ? "No link matches." : "No links yet.";
    empty.hidden = false;
  } else {
    empty.hidden = true;
  }
  pager.hidden = !total || total <= pageSize;
  const first = total ? view.offset + 1 : 0;
  const last = Math.min(view.offset + pageSize, total || 0);
  $("range").textContent =
    number(first) + "–" + number(last) + " of " + number(total);
  $("first").disabled = $("prev").disabled = view.offset === 0;
  $("next").disabled = $("last").disabled = last >= (total || 0);
}

function goTo(offset) {
  view.offset = Math.max(0, offset);
  fetchList();
  queue.scrollIntoView({ block: "start" });
}
$("first").addEventListener("click", () => goTo(0));
$("prev").addEventListener("click", () => goTo(view.offset - pageSize));
$("next").addEventListener("click", () => goTo(view.offset + pageSize));
$("last").addEventListener("click", () =>
  goTo(Math.floor(((total || 1) - 1) / pageSize) * pageSize));

let filterTimer = null;
filterBox.addEventListener("input", () => {
  clearTimeout(filterTimer);
  filterTimer = setTimeout(() => {
    view.q = filterBox.value.trim();
    view.offset = 0;
    fetchList();
  }, 200);
});

clearButton.addEventListener("click", async () => {
  clearButton.disabled = true;
  try {
    const result = await request("POST", "/api/links/clear");
    if (result.ok) {
      const n = result.data && Number(result.data.removed);
      announce(number(n) + " finished links cleared.");
    } else {
      listNote.textContent = errorWords(result, "Could not clear");
      listNote.hidden = false;
    }
  } catch (e) {
    listNote.textContent = "Could not reach plghost.";
    listNote.hidden = false;
  }
  fetchList();
});
