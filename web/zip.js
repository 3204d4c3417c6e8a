// zip.js
