#!/usr/bin/env node
// npm's install step: nothing to build when the package holds a prebuilt
// addon for this platform; otherwise the addon is built (again) from the
// sources the package carries, which in a checkout keeps it up to date.
'use strict';
const path = require('path');

const root = path.join(__dirname, '..');
let found = '';
try {
  found = require('node-gyp-build').path(root);
} catch (e) {
  // none for this platform
}
if (!path.relative(root, found).startsWith('prebuilds')) require('./build-addon.js');
