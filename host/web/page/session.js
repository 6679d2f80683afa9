// Signing in and out: a token refused, another page's new token taken up,
// and a new token made on request.

import { errorWords, request, whenRefused } from "./api.js";
import { $ } from "./dom.js";
import { fetchList } from "./list.js";
import { connect, setConnection, stopStream } from "./stream.js";
import {
  currentToken, keepToken, storedToken, tokenKey, useToken,
} from "./token.js";

// A request was refused with sentWith: another page of this browser may
// have made a new token meanwhile; otherwise this page is signed out.
function refused(sentWith) {
  const stored = storedToken();
  if (stored && stored !== sentWith && /^[0-9a-f]{64}$/.test(stored)) {
    if (currentToken() !== stored) {
      useToken(stored);
      connect();
    }
    return;
  }
  if (currentToken() !== sentWith) return; // already on a newer token
  signOut(
    "This page's token no longer admits it (a new one was made, or plghost " +
      "serve's state was reset): open the address plghost serve printed, " +
      "or the new address where it was made."
  );
}
whenRefused(refused);

export function signOut(words) {
  stopStream();
  useToken(null);
  $("main").hidden = true;
  $("signed-out").hidden = false;
  if (words) $("signed-out-text").textContent = words;
  setConnection("lost", "Not signed in");
  document.title = "plghost";
}

window.addEventListener("storage", (event) => {
  if (event.key !== tokenKey || !event.newValue ||
      event.newValue === currentToken())
    return;
  // Another page of this browser signed in or made a new token.
  useToken(event.newValue);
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
