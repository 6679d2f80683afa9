// The queue page: adds links, shows one page of the queue at a time (the
// server pages and counts it), keeps it live from the event stream, takes
// captcha codes and the per-link commands. The token comes in the address's
// fragment, stays in this origin's localStorage and goes out only in the
// Authorization header. Everything the server sends is shown through
// textContent: names and statuses come from strangers' servers.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const queue = $("queue");
  const empty = $("empty");
  const template = $("row-template");
  const connection = $("connection");
  const announcer = $("announce");
  const addForm = $("add-form");
  const linksBox = $("links");
  const addButton = $("add");
  const addError = $("add-error");
  const countsBar = $("counts");
  const filterBox = $("filter");
  const clearButton = $("clear");
  const listNote = $("list-note");
  const pager = $("pager");

  const tokenKey = "plghost-token";
  const pageSize = 100;
  const rows = new Map(); // id -> row, the links on screen only

  const stateWords = {
    queued: "Queued",
    resolving: "Finding the file",
    captcha: "Waiting for the code",
    downloading: "Downloading",
    paused: "Paused",
    done: "Done",
    failed: "Failed",
  };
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

  // What is shown: one page of the links matching a state and a text.
  const view = { offset: 0, state: "all", q: "" };
  let total = null; // links matching the view, from the last list
  let counts = null; // per state, from the last list or event
  let listed = false; // a list has been fetched since the page opened

  // ---- the token ----

  let token = null;

  function storedToken() {
    try {
      return localStorage.getItem(tokenKey);
    } catch (e) {
      return null; // storage refused: the token lives as long as the page
    }
  }

  function keepToken(value) {
    token = value;
    try {
      localStorage.setItem(tokenKey, value);
    } catch (e) {
      // kept in memory only
    }
  }

  // The printed address's fragment, taken out of the address bar (and so
  // out of this entry of the history) as soon as it is read.
  // An address of an older plghost had it in the query, which admits
  // nothing now: it goes from the address bar too.
  function tokenFromAddress() {
    const fragment = new URLSearchParams(location.hash.slice(1));
    const given = fragment.get("token");
    const query = new URLSearchParams(location.search);
    if (location.hash || query.has("token")) {
      query.delete("token");
      const rest = query.toString();
      history.replaceState(null, "", location.pathname + (rest ? "?" + rest : ""));
    }
    return given && /^[0-9a-f]{64}$/.test(given) ? given : null;
  }

  // ---- formatting ----

  function bytes(n) {
    if (n === null || n === undefined || !Number.isFinite(n)) return "";
    const units = ["B", "KiB", "MiB", "GiB", "TiB"];
    let value = n;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    const digits = unit === 0 || value >= 100 ? 0 : 1;
    return value.toFixed(digits) + " " + units[unit];
  }

  function duration(seconds) {
    if (seconds === null || seconds === undefined || !Number.isFinite(seconds))
      return "";
    const s = Math.max(0, Math.round(seconds));
    if (s < 60) return s + " s";
    if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
    return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  }

  const number = (n) => Number(n || 0).toLocaleString("en");

  // ---- requests ----

  function authHeaders() {
    return { Authorization: "Bearer " + token };
  }

  async function request(method, path, body) {
    const sentWith = token;
    const init = { method, headers: authHeaders(), cache: "no-store" };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    let data = null;
    if (response.status !== 204) {
      const text = await response.text();
      try {
        data = text ? JSON.parse(text) : null;
      } catch (e) {
        data = null;
      }
    }
    if (response.status === 401) refused(sentWith);
    return { status: response.status, ok: response.ok, data };
  }

  function errorWords(result, fallback) {
    if (result.status === 401)
      return "Not signed in: open the address plghost serve printed.";
    if (result.data && typeof result.data.error === "string")
      return result.data.error;
    return fallback + " (HTTP " + result.status + ")";
  }

  // ---- rows ----

  function part(el, cls) {
    return el.querySelector("." + cls);
  }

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

  function createRow(id) {
    const el = template.content.firstElementChild.cloneNode(true);
    el.dataset.id = String(id);
    const parts = {};
    for (const cls of [
      "name", "plugin", "state", "status", "bar", "amount", "speed", "eta",
      "error", "captcha", "captcha-image", "captcha-code", "captcha-send",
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
  function update(link) {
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
  function showRows(links) {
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

    // Shown once: under the state unless the status words carry it already.
    const error = typeof link.error === "string" ? link.error : "";
    p.error.textContent = error;
    p.error.hidden = !error || status.includes(error);

    // The commands the server says the link allows now.
    const actions = new Set(
      Array.isArray(link.actions) ? link.actions : fallbackActions(state)
    );
    p.download.hidden = state !== "done";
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

  function renderCaptcha(row) {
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

  function setCaptchaImage(row, address) {
    if (row.image) URL.revokeObjectURL(row.image);
    row.image = address;
    const img = row.parts["captcha-image"];
    if (address) img.src = address;
    else img.removeAttribute("src");
  }

  function announce(text) {
    // A fresh text node so that screen readers read it even when repeated.
    announcer.textContent = "";
    announcer.appendChild(document.createTextNode(text));
  }

  function dropRow(row) {
    const hadFocus = row.el.contains(document.activeElement);
    setCaptchaImage(row, null);
    rows.delete(row.id);
    row.el.remove();
    if (hadFocus) queue.focus({ preventScroll: true });
  }

  function note(row, text) {
    row.parts.note.textContent = text;
  }

  // ---- commands ----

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

  async function sendCaptcha(row) {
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

  // ---- the list: one page, the counts, the filters ----

  let listTimer = null;
  let listing = false;
  let listAgain = false;
  let listSeq = 0;

  // Counts or membership changed: the page is fetched again, at most a few
  // times a second however many events come.
  function scheduleList() {
    if (listTimer !== null) return;
    listTimer = setTimeout(() => {
      listTimer = null;
      fetchList();
    }, 300);
  }

  async function fetchList() {
    if (!token) return;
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

  function setCounts(next, fromEvent) {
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

  function drawCounts() {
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

  // ---- captcha notifications ----

  const notifyButton = $("notify");

  function drawNotify() {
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

  function notifyCaptcha(captchas) {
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

  // ---- adding links ----

  addForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    const lines = linksBox.value
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== "");
    addError.hidden = true;
    addError.textContent = "";
    if (lines.length === 0) {
      addError.textContent = "Paste at least one link.";
      addError.hidden = false;
      return;
    }
    addButton.disabled = true;
    try {
      const result = await request("POST", "/api/links", { links: lines });
      if (result.ok) {
        linksBox.value = "";
        fetchList();
      } else {
        let words = errorWords(result, "The links were not added");
        const invalid = result.data && result.data.invalid;
        if (Array.isArray(invalid) && invalid.length > 0)
          words += ": " + invalid.join(", ");
        addError.textContent = words;
        addError.hidden = false;
      }
    } catch (e) {
      addError.textContent = "Could not reach plghost.";
      addError.hidden = false;
    } finally {
      addButton.disabled = false;
    }
  });

  linksBox.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      addForm.requestSubmit();
    }
  });

  // ---- the event stream, read from a fetch so that it sends the header ----

  let stream = null; // its AbortController
  let retryDelay = 1000;
  let retryTimer = null;
  const silentLimit = 40000; // keep-alives come every 15 s

  function setConnection(state, words) {
    connection.dataset.state = state;
    connection.textContent = words;
  }

  function reconnectLater(words) {
    setConnection("lost", words);
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, retryDelay);
    retryDelay = Math.min(retryDelay * 2, 15000);
  }

  function stopStream() {
    clearTimeout(retryTimer);
    retryTimer = null;
    if (stream) stream.abort();
    stream = null;
  }

  async function connect() {
    stopStream();
    if (!token) return;
    const controller = new AbortController();
    stream = controller;
    const sentWith = token;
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
    } else if (name === "removed") {
      const row = rows.get(data.id);
      if (row) dropRow(row);
      scheduleList();
    } else if (name === "cleared") {
      scheduleList();
    }
  }

  // ---- signing in and out ----

  // A request was refused with sentWith: another page of this browser may
  // have made a new token meanwhile; otherwise this page is signed out.
  function refused(sentWith) {
    const stored = storedToken();
    if (stored && stored !== sentWith && /^[0-9a-f]{64}$/.test(stored)) {
      if (token !== stored) {
        token = stored;
        connect();
      }
      return;
    }
    if (token !== sentWith) return; // already on a newer token
    signOut(
      "This page's token no longer admits it (a new one was made, or plghost " +
        "serve's state was reset): open the address plghost serve printed, " +
        "or the new address where it was made."
    );
  }

  function signOut(words) {
    stopStream();
    token = null;
    $("main").hidden = true;
    $("signed-out").hidden = false;
    if (words) $("signed-out-text").textContent = words;
    setConnection("lost", "Not signed in");
    document.title = "plghost";
  }

  window.addEventListener("storage", (event) => {
    if (event.key !== tokenKey || !event.newValue || event.newValue === token)
      return;
    // Another page of this browser signed in or made a new token.
    token = event.newValue;
    $("main").hidden = false;
    $("signed-out").hidden = true;
    connect();
    fetchList();
  });

  $("new-token").addEventListener("click", () => {
    $("token-confirm").hidden = false;
    $("token-cancel").focus();
  });
  $("token-cancel").addEventListener("click", () => {
    $("token-confirm").hidden = true;
    $("new-token").focus();
  });
  $("token-make").addEventListener("click", async () => {
    $("token-confirm").hidden = true;
    const note = $("token-note");
    try {
      const result = await request("POST", "/api/token");
      if (!result.ok || !result.data || typeof result.data.token !== "string" ||
          !/^[0-9a-f]{64}$/.test(result.data.token)) {
        $("token-made").hidden = false;
        note.textContent = errorWords(result, "No new token was made");
        return;
      }
      keepToken(result.data.token);
      $("token-address").value =
        location.origin + "/#token=" + result.data.token;
      note.textContent =
        "Every other page is signed out; this one goes on with the new token.";
      $("token-made").hidden = false;
      $("token-address").focus();
      $("token-address").select();
      connect();
    } catch (e) {
      $("token-made").hidden = false;
      note.textContent = "Could not reach plghost.";
    }
  });
  $("token-copy").addEventListener("click", async () => {
    const address = $("token-address").value;
    try {
      await navigator.clipboard.writeText(address);
      $("token-note").textContent = "Copied.";
    } catch (e) {
      $("token-address").select();
      $("token-note").textContent = "Select it and copy it (Ctrl+C).";
    }
  });

  // ---- start ----

  queue.tabIndex = -1;
  drawCounts();
  drawNotify();
  const given = tokenFromAddress();
  if (given) keepToken(given);
  else token = storedToken();
  if (!token) {
    signOut(null);
  } else {
    $("main").hidden = false;
    fetchList();
    connect();
  }
})();
