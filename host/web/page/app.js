// The queue page.
"use strict";
