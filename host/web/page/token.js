// The token: it comes in the printed address's fragment, stays in this
// origin's localStorage and goes out only in the Authorization header.

export const tokenKey = "plghost-token";

let token = null;

export function currentToken() {
  return token;
}

// For this page only, as when another page of this browser stored it.
export function useToken(value) {
  token = value;
}

export function storedToken() {
  try {
    return localStorage.getItem(tokenKey);
  } catch (e) {
    return null; // storage refused: the token lives as long as the page
  }
}

export function keepToken(value) {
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
export function tokenFromAddress() {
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
