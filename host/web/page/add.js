// The form that adds links to the queue.

import { errorWords, request } from "./api.js";
import { $ } from "./dom.js";
import { fetchList } from "./list.js";

const addForm = $("add-form");
const linksBox = $("links");
const addButton = $("add");
const addError = $("add-error");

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
