// Requests to plghost serve with the token, and the words of a failed one.

import { currentToken } from "./token.js";

// Who is told of a refused token: the sign-in, which can reconnect the
// stream or sign the page out.
let onRefused = () => {};

export function whenRefused(handler) {
  onRefused = handler;
}

export function refused(sentWith) {
  onRefused(sentWith);
}

export function authHeaders() {
  return { Authorization: "Bearer " + currentToken() };
}

export async function request(method, path, body) {
  const sentWith = currentToken();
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

export function errorWords(result, fallback) {
  if (result.status === 401)
    return "Not signed in: open the address plghost serve printed.";
  if (result.data && typeof result.data.error === "string")
    return result.data.error;
  return fallback + " (HTTP " + result.status + ")";
}
