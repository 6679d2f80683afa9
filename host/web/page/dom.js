// The page's elements by id, and what a screen reader is told.

export const $ = (id) => document.getElementById(id);

const announcer = $("announce");

export function announce(text) {
  // A fresh text node so that screen readers read it even when repeated.
  announcer.textContent = "";
  announcer.appendChild(document.createTextNode(text));
}
