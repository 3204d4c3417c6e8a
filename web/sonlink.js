// sonlink.js
