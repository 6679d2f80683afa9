// The queue page: adds links, shows the queue live from /api/events, takes
// captcha codes and the per-link commands. Everything the server sends is
// shown through textContent: names and statuses come from strangers' servers.
"use strict";

(() => {
  const queue = document.getElementById("queue");
  const empty = document.getElementById("empty");
  const template = document.getElementById("row-template");
  const connection = document.getElementById("connection");
  const announcer = document.getElementById("announce");
  const addForm = document.getElementById("add-form");
  const linksBox = document.getElementById("links");
  const addButton = document.getElementById("add");
  const addError = document.getElementById("add-error");

  const rows = new Map(); // id -> { id, el, link, captchaId, parts }
  const removed = new Set(); // ids are never reused: a late event stays out

  const stateWords = {
    queued: "Queued",
    resolving: "Finding the file",
    captcha: "Waiting for the code",
    downloading: "Downloading",
    paused: "Paused",
    done: "Done",
    failed: "Failed",
  };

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

  // ---- requests ----

  async function request(method, path, body) {
    const init = { method, headers: {}, credentials: "same-origin" };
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
    const row = { id, el, link: null, captchaId: null, parts };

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

  function update(link) {
    if (!link || typeof link.id !== "number" || removed.has(link.id)) return;
    let row = rows.get(link.id);
    const isNew = !row;
    if (isNew) {
      row = createRow(link.id);
      rows.set(link.id, row);
      placeRow(row, link);
    }
    row.link = link;
    render(row);
    empty.hidden = rows.size > 0;
  }

  // In the order added (ids grow with it), wherever the events come from.
  function placeRow(row, link) {
    for (const other of queue.children) {
      if (Number(other.dataset.id) > link.id) {
        queue.insertBefore(row.el, other);
        return;
      }
    }
    queue.appendChild(row.el);
  }

  function render(row) {
    const link = row.link;
    const p = row.parts;
    const state = stateWords[link.state] ? link.state : "queued";
    row.el.dataset.state = state;

    p.name.textContent = link.file || link.url || "";
    p.name.title = link.url || "";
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
    p.bar.setAttribute(
      "aria-label",
      "Progress of " + (link.file || link.url || "link " + link.id)
    );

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

    const done = state === "done";
    p.download.hidden = !done;
    if (done) {
      p.download.href = "/api/links/" + link.id + "/file";
      p.download.setAttribute("download", link.file || "");
      p.download.setAttribute(
        "aria-label",
        "Download " + (link.file || "the file")
      );
    } else {
      p.download.removeAttribute("href");
    }
    p.retry.hidden = !(state === "failed");
    p.pause.hidden = !["queued", "resolving", "captcha", "downloading"].includes(
      state
    );
    p.resume.hidden = state !== "paused";
    for (const cls of ["retry", "pause", "resume", "remove", "remove-file"]) {
      p[cls].setAttribute(
        "aria-label",
        p[cls].textContent + ": " + (link.file || link.url || "link " + link.id)
      );
    }

    renderCaptcha(row);
  }

  function renderCaptcha(row) {
    const p = row.parts;
    const captcha = row.link.captcha;
    const waiting =
      row.link.state === "captcha" &&
      captcha &&
      typeof captcha.id === "number" &&
      typeof captcha.image === "string";
    const hadFocus = document.activeElement === p["captcha-code"];

    if (!waiting) {
      if (row.captchaId !== null) {
        row.captchaId = null;
        p.captcha.hidden = true;
        p["captcha-code"].value = "";
        p["captcha-note"].textContent = "";
        p["captcha-image"].removeAttribute("src");
        focusWaitingCaptcha();
      }
      return;
    }
    if (captcha.id === row.captchaId) return;

    // A new captcha, or the next one after a rejected or timed-out code.
    const replaced = row.captchaId !== null;
    row.captchaId = captcha.id;
    p["captcha-image"].src = captcha.image;
    p["captcha-code"].value = "";
    p["captcha-code"].disabled = false;
    p["captcha-send"].disabled = false;
    p["captcha-note"].textContent = replaced
      ? "That code was not taken; here is a new captcha."
      : "";
    p.captcha.hidden = false;
    const name = row.link.file || row.link.url || "link " + row.link.id;
    p["captcha-code"].setAttribute("aria-label", "Captcha code for " + name);
    announce(
      (replaced ? "New captcha for " : "Captcha for ") +
        name +
        ": type the code shown."
    );
    const active = document.activeElement;
    if (hadFocus || !active || !isTextBox(active) || active.disabled ||
        active.offsetParent === null)
      p["captcha-code"].focus();
  }

  // Keyboard users go from one captcha to the next: the next waiting box
  // takes focus unless the user is typing in another one.
  function focusWaitingCaptcha() {
    const active = document.activeElement;
    if (active && isTextBox(active) && !active.disabled &&
        active.offsetParent !== null)
      return true;
    const next = queue.querySelector(
      ".captcha:not([hidden]) .captcha-code:not([disabled])"
    );
    if (next) next.focus();
    return Boolean(next);
  }

  function announce(text) {
    // A fresh text node so that screen readers read it even when repeated.
    announcer.textContent = "";
    announcer.appendChild(document.createTextNode(text));
  }

  function drop(id) {
    const row = rows.get(id);
    if (!row) return;
    const hadFocus = row.el.contains(document.activeElement);
    rows.delete(id);
    removed.add(id);
    row.el.remove();
    empty.hidden = rows.size > 0;
    if (hadFocus && !focusWaitingCaptcha()) linksBox.focus();
  }

  function note(row, text) {
    row.parts.note.textContent = text;
  }

  // ---- commands ----

  async function command(row, verb) {
    note(row, "");
    try {
      const result = await request(
        "POST",
        "/api/links/" + row.id + "/" + verb
      );
      if (result.ok && result.data) update(result.data);
      else note(row, errorWords(result, "Could not " + verb));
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
        "DELETE",
        "/api/links/" + row.id + (withFile ? "?file=1" : "")
      );
      if (result.ok || result.status === 404) drop(row.id);
      else note(row, errorWords(result, "Could not remove it"));
    } catch (e) {
      note(row, "Could not reach plghost.");
    }
  }

  async function sendCaptcha(row) {
    const p = row.parts;
    const code = p["captcha-code"].value.trim();
    const captchaId = row.captchaId;
    if (!code || captchaId === null) {
      p["captcha-note"].textContent = "Type the code shown in the picture.";
      return;
    }
    p["captcha-code"].disabled = true;
    p["captcha-send"].disabled = true;
    p["captcha-note"].textContent = "Checking the code…";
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
    if (result && result.ok) return; // the next event hides or replaces it
    p["captcha-code"].disabled = false;
    p["captcha-send"].disabled = false;
    p["captcha-note"].textContent = !result
      ? "Could not reach plghost; try again."
      : result.status === 409
        ? "This captcha has expired; a new one follows."
        : errorWords(result, "The code was not sent");
    p["captcha-code"].focus();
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
        const added = (result.data && result.data.links) || [];
        // The event stream may have told a newer state of a link before
        // this answer arrived: the answer only adds rows that are not there.
        for (const link of added) if (!rows.has(link.id)) update(link);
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

  // ---- the event stream ----

  let source = null;
  let retryDelay = 1000;
  let seenSinceOpen = new Set();

  function setConnection(state, words) {
    connection.dataset.state = state;
    connection.textContent = words;
  }

  function connect() {
    source = new EventSource("/api/events");
    source.addEventListener("open", () => {
      retryDelay = 1000;
      setConnection("live", "Live");
      seenSinceOpen = new Set();
      resync();
    });
    source.addEventListener("link", (event) => {
      let link;
      try {
        link = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (link && typeof link.id === "number") seenSinceOpen.add(link.id);
      update(link);
    });
    source.addEventListener("removed", (event) => {
      try {
        drop(JSON.parse(event.data).id);
      } catch (e) {
        // a malformed event changes nothing
      }
    });
    source.addEventListener("error", () => {
      setConnection("lost", "Connection lost, reconnecting…");
      // The browser reconnects by itself after a dropped stream, but not
      // after an error answer (a restart that is still coming up, say).
      if (source.readyState === EventSource.CLOSED) {
        source = null;
        setTimeout(connect, retryDelay);
        retryDelay = Math.min(retryDelay * 2, 15000);
        explainClosed();
      }
    });
  }

  // A closed stream does not say why; a plain request does.
  async function explainClosed() {
    try {
      const result = await request("GET", "/api/links");
      if (result.status === 401)
        setConnection("lost", errorWords(result, "Not signed in"));
    } catch (e) {
      // plghost is not there (yet): the reconnecting words stay
    }
  }

  // Links removed while the stream was down are not in the new snapshot,
  // which has no end marker: drop the rows that the list no longer has.
  async function resync() {
    try {
      const result = await request("GET", "/api/links");
      if (!result.ok || !result.data || !Array.isArray(result.data.links))
        return;
      const present = new Set(result.data.links.map((link) => link.id));
      for (const id of [...rows.keys()]) {
        if (!present.has(id) && !seenSinceOpen.has(id)) drop(id);
      }
      for (const link of result.data.links) {
        if (!rows.has(link.id)) update(link);
      }
    } catch (e) {
      // the stream's error handler reports the connection
    }
  }

  empty.hidden = false;
  connect();
})();
