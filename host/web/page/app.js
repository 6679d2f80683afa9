// The queue page: adds links, shows one page of the queue at a time (the
// server pages and counts it), keeps it live from the event stream, takes
// captcha codes and the per-link commands. The token comes in the address's
// fragment, stays in this origin's localStorage and goes out only in the
// Authorization header. Everything the server sends is shown through
// textContent: names and statuses come from strangers' servers.

import "./add.js";
import { $ } from "./dom.js";
import { drawCounts, fetchList } from "./list.js";
import { drawNotify } from "./notify.js";
import { signOut } from "./session.js";
import { connect } from "./stream.js";
import {
  currentToken, keepToken, storedToken, tokenFromAddress, useToken,
} from "./token.js";

$("queue").tabIndex = -1;
drawCounts();
drawNotify();
const given = tokenFromAddress();
if (given) keepToken(given);
else useToken(storedToken());
if (!currentToken()) {
  signOut(null);
} else {
  $("main").hidden = false;
  fetchList();
  connect();
}
