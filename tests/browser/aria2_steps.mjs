// A serve of its own in front of two aria2c daemons: the page shows each
// daemon's load and whether it answers, and each link's daemon; one daemon
// killed, the page says it no longer answers and its link moves to the
// other. A screenshot of it for the docs.

import { randomBytes } from "node:crypto";
import * as fs from "node:fs";
import * as net from "node:net";
import * as path from "node:path";

import { shoot, start, startQuiet, step, waitIn } from "./harness.mjs";
import { files } from "./setup.mjs";

// A loopback port nothing listens on, for a moment at least.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Whether the daemon's RPC answers its getVersion (false once the daemon
// has ended, or after 10 s).
async function answers(rpc, secret, child) {
  for (let i = 0; i < 100 && child.exitCode === null; ++i) {
    try {
      const response = await fetch(rpc, {
        method: "POST",
        body: JSON.stringify({ jsonrpc: "2.0", id: "t", method: "aria2.getVersion",
          params: ["token:" + secret] }),
      });
      if (response.ok) return true;
    } catch (e) {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

// What the page shows of the daemon at rpc: its load and its health, in
// words and as the entry's mark; null while it is not shown.
function daemonShown(rpc) {
  const entry = [...document.querySelectorAll("#daemons:not([hidden]) > li")]
    .find((e) => e.querySelector(".daemon-rpc")?.textContent === rpc);
  if (!entry) return null;
  return { load: entry.querySelector(".daemon-load").textContent,
    health: entry.querySelector(".daemon-health").textContent,
    answering: entry.dataset.answering };
}

export async function aria2Steps(t) {
  const { tempDir, simPort, plghostPath, openPage, screenshotDir } = t;
  const daemons = [];
  await step("starting two aria2c daemons", async () => {
    for (const n of [1, 2]) {
      const secret = randomBytes(16).toString("hex");
      const dir = path.join(tempDir, "aria2-" + n);
      fs.mkdirSync(dir);
      // The free port may be taken before aria2c binds it: then another.
      for (let attempt = 0; attempt < 3 && daemons.length < n; ++attempt) {
        const port = await freePort();
        const child = startQuiet("aria2c " + n, "aria2c", [
          "--enable-rpc", "--rpc-listen-port=" + port, "--rpc-listen-all=false",
          "--rpc-secret=" + secret, "--dir=" + dir, "--no-conf", "--quiet",
          "--all-proxy=http://127.0.0.1:" + simPort,
          // Slow enough to be seen under way.
          "--max-overall-download-limit=256K",
          "--stop-with-process=" + process.pid]);
        const rpc = `http://127.0.0.1:${port}/jsonrpc`;
        if (await answers(rpc, secret, child)) daemons.push({ rpc, secret, dir, child });
        else if (child.exitCode === null) process.kill(child.pid, "SIGKILL");
      }
      if (daemons.length < n) throw new Error(`aria2c ${n} does not answer`);
    }
  });

  const serve = await step("starting plghost serve over the two daemons", async () => {
    const secrets = path.join(tempDir, "aria2-secrets");
    fs.writeFileSync(secrets, daemons.map((d) => `${d.rpc} ${d.secret}\n`).join(""),
      { mode: 0o600 });
    const line = await start("plghost (aria2)", plghostPath,
      ["serve", "--listen", "127.0.0.1:0", "-o", path.join(tempDir, "out-aria2"),
       "--state", path.join(tempDir, "state-aria2"),
       "--connect-to", "::127.0.0.1:" + simPort, "--captcha", "ask",
       "--downloader", "aria2", "--aria2-secret-file", secrets,
       "--aria2-limit", "3", "--aria2-down-after", "2",
       ...daemons.flatMap((d) => ["--aria2-rpc", d.rpc])],
      { XDG_CONFIG_HOME: path.join(tempDir, "config"),
        XDG_DATA_HOME: path.join(tempDir, "data"),
        PLGHOST_PLUGINS: undefined });
    const address = new URL(line);
    const token = address.hash.slice("#token=".length);
    const api = async (route, body) => {
      const response = await fetch(address.origin + route, {
        method: body ? "POST" : "GET",
        headers: { Authorization: "Bearer " + token,
                   ...(body ? { "Content-Type": "application/json" } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      });
      return response.json();
    };
    return { line, api };
  });

  // Durmelle's links need no captcha; both of its files, named apart.
  const links = [files[2].url, "http://durmelle.com/file/" + files[0].name];
  const page = await step("the page shows each daemon's load and each link's daemon", async () => {
    await serve.api("/api/links", { links });
    const page = await openPage({ width: 1280, height: 800 }, "aria2", t.browser, serve.line);
    await waitIn(page, "the event stream to connect",
      () => document.querySelector("#connection")?.dataset.state === "live");
    await page.evaluate(`window.daemonShown = ${daemonShown.toString()}`);
    // Both links under way, one on each daemon (the less loaded takes the
    // next link).
    let shown = null;
    for (let i = 0; i < 100 && !shown; ++i) {
      const list = await serve.api("/api/links");
      const under = list.links.filter((l) =>
        l.state === "downloading" && l.daemon && l.received > 0 && l.where);
      if (under.length === 2 && new Set(under.map((l) => l.daemon)).size === 2) shown = list;
      else await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (!shown) throw new Error("the two links were not under way on the two daemons");
    for (const d of shown.daemons) {
      if (!d.answering || d.active !== 1 || d.limit !== 3)
        throw new Error(`the API tells ${JSON.stringify(d)}`);
      await waitIn(page, `the load of ${d.rpc}`, (rpc) => {
        const shown = window.daemonShown(rpc);
        return shown?.load === "1 of 3 under way" && shown.health === "answering" &&
          shown.answering === "true";
      }, d.rpc);
    }
    for (const l of shown.links) {
      await waitIn(page, `the daemon of link ${l.id} in its row`,
        ({ id, rpc }) => document.querySelector(`#queue > li[data-id="${id}"]`)
          ?.textContent.includes("aria2 at " + rpc), { id: l.id, rpc: l.daemon });
    }
    return page;
  });

  await step("a daemon killed: the page says it does not answer; its link moves", async () => {
    const [alive, dead] = daemons;
    const list = await serve.api("/api/links");
    const moved = list.links.find((l) => l.daemon === dead.rpc);
    process.kill(dead.child.pid, "SIGKILL");
    await waitIn(page, `${dead.rpc} shown as not answering`, (rpc) => {
      const shown = window.daemonShown(rpc);
      return shown?.health === "not answering" && shown.answering === "false";
    }, dead.rpc, 20);
    const after = await serve.api("/api/links");
    const down = after.daemons.find((d) => d.rpc === dead.rpc);
    if (down.answering !== false) throw new Error(`the API tells ${JSON.stringify(down)}`);
    await waitIn(page, `link ${moved.id} on ${alive.rpc}`,
      ({ id, rpc }) => document.querySelector(`#queue > li[data-id="${id}"]`)
        ?.textContent.includes("aria2 at " + rpc), { id: moved.id, rpc: alive.rpc }, 30);
    await waitIn(page, `${alive.rpc} with both links`, (rpc) =>
      window.daemonShown(rpc)?.load === "2 of 3 under way" &&
        window.daemonShown(rpc).health === "answering", alive.rpc, 20);
    // Under way again there, for the picture.
    await waitIn(page, `link ${moved.id} under way on ${alive.rpc}`, (id) =>
      document.querySelector(`#queue > li[data-id="${id}"]`)?.textContent.includes("saving as"),
      moved.id, 20);
    await shoot(page, path.join(screenshotDir, "serve-aria2.png"), page);
    await page.close();
  });
}
