'use strict';
// The QxDBAccess addon, and the asynchronous Client over it. The addon is
// build/Release's when built here, else the prebuilt one of this platform
// (prebuilds/PLATFORM-ARCH, found by node-gyp-build). QXDB_ADDON may name
// another build (the tests use it to run against the sanitizer build).
const addon = process.env.QXDB_ADDON
  ? require(process.env.QXDB_ADDON)
  : require('node-gyp-build')(__dirname);

exports.DBCore = addon.DBCore;

const { Client, ClientDriver, Watch, QxdbError } = require('./lib/client.js');
const { Stream, POLICIES } = require('./lib/stream.js');

Object.assign(exports, { Client, ClientDriver, Watch, QxdbError, Stream, POLICIES });
