// What is shown: one page of the links matching a state and a text; and
// the list fetched again soon when that may have changed.

export const pageSize = 100;
export const view = { offset: 0, state: "all", q: "" };

let fetchList = () => {};
let listTimer = null;

// The list's fetch, given by the list itself.
export function listWith(fetch) {
  fetchList = fetch;
}

// Counts or membership changed: the page is fetched again, at most a few
// times a second however many events come.
export function scheduleList() {
  if (listTimer !== null) return;
  listTimer = setTimeout(() => {
    listTimer = null;
    fetchList();
  }, 300);
}
