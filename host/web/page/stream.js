// The event stream, read from a fetch so that it sends the header: the
// connection's state shown, reconnecting with a growing delay, and what
// each event changes.

import { authHeaders, refused } from "./api.js";
import { showDaemons } from "./daemons.js";
import { $ } from "./dom.js";
import { fetchList, setCounts } from "./list.js";
import { dropRow, rows, update } from "./rows.js";
import { currentToken } from "./token.js";
import { scheduleList } from "./view.js";

const connection = $("connection");

let stream = null; // its AbortController
let retryDelay = 1000;
let retryTimer = null;
const silentLimit = 40000; // keep-alives come every 15 s

export function setConnection(state, words) {
  connection.dataset.state = state;
  connection.textContent = words;
}

function reconnectLater(words) {
  setConnection("lost", words);
  clearTimeout(retryTimer);
  retryTimer = setTimeout(connect, retryDelay);
  retryDelay = Math.min(retryDelay * 2, 15000);
}

export function stopStream() {
  clearTimeout(retryTimer);
  retryTimer = null;
  if (stream) stream.abort();
  stream = null;
}

export async function connect() {
  stopStream();
  if (!currentToken()) return;
  const controller = new AbortController();
  stream = controller;
  const sentWith = currentToken();
  let watchdog = null;
  const awake = () => {
    clearTimeout(watchdog);
    watchdog = setTimeout(() => controller.abort(), silentLimit);
  };
  try {
    awake();
    const response = await fetch("/api/events", {
      headers: authHeaders(),
      cache: "no-store",
      signal: controller.signal,
    });
    if (response.status === 401) {
      clearTimeout(watchdog);
      refused(sentWith);
      return;
    }
    if (!response.ok || !response.body) {
      clearTimeout(watchdog);
      reconnectLater(response.status === 503
        ? "Reconnecting… (plghost serves too many pages at once)"
        : "Reconnecting… (HTTP " + response.status + ")");
      return;
    }
    retryDelay = 1000;
    setConnection("live", "Live");
    // What changed while the stream was down.
    fetchList();
    await readEvents(response.body, awake);
  } catch (e) {
    // dropped, unreachable or silent too long: as below
  }
  clearTimeout(watchdog);
  if (stream === controller) reconnectLater("Connection lost, reconnecting…");
}

// Server-sent events: "event:" and "data:" lines, a blank line ending
// each, comments after ":".
async function readEvents(body, awake) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  let name = "message";
  let data = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    awake();
    buffer += value;
    let end;
    while ((end = buffer.indexOf("\n")) >= 0) {
      let line = buffer.slice(0, end);
      buffer = buffer.slice(end + 1);
      if (line.endsWith("\r")) line = line.slice(0, -1);
      if (line === "") {
        if (data.length > 0) handleEvent(name, data.join("\n"));
        name = "message";
        data = [];
        continue;
      }
      if (line.startsWith(":")) continue;
      const colon = line.indexOf(":");
      const field = colon < 0 ? line : line.slice(0, colon);
      let text = colon < 0 ? "" : line.slice(colon + 1);
      if (text.startsWith(" ")) text = text.slice(1);
      if (field === "event") name = text;
      else if (field === "data") data.push(text);
    }
  }
}

function handleEvent(name, text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    return; // a malformed event changes nothing
  }
  if (!data || typeof data !== "object") return;
  if (name === "link") {
    update(data);
  } else if (name === "counts") {
    if (data.counts && typeof data.counts === "object")
      setCounts(data.counts, true);
    showDaemons(data.daemons);
  } else if (name === "removed") {
    const row = rows.get(data.id);
    if (row) dropRow(row);
    scheduleList();
  } else if (name === "cleared") {
    scheduleList();
  }
}
