'use strict';
// The package's qxdb and qxdb-sim commands: each runs the executable of its
// name prebuilt for this platform, with the same arguments and standard
// streams, and ends with its exit status (or its signal).
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');

function launch(name) {
  const exe = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`,
                        name + (process.platform === 'win32' ? '.exe' : ''));
  if (!fs.existsSync(exe)) {
    process.stderr.write(`${name}: no prebuilt ${name} for ${process.platform}-${process.arch}\n`);
    process.exit(2);
  }
  const env = { ...process.env };
  if (name === 'qxdb-sim' && !env.QXDB_SIM_PROJECT) {
    env.QXDB_SIM_PROJECT = path.join(root, 'examples', 'project');
  }
  const child = spawn(exe, process.argv.slice(2), { stdio: 'inherit', env });
  // The terminal sends its Ctrl+C to the child as well; a kill of this
  // process is passed on.
  const forward = (sig) => child.kill(sig);
  process.on('SIGINT', () => {});
  process.on('SIGTERM', forward);
  child.on('error', (e) => {
    process.stderr.write(`${name}: ${e.message}\n`);
    process.exit(2);
  });
  child.on('exit', (code, signal) => {
    if (signal) {
      process.removeAllListeners(signal);
      process.kill(process.pid, signal);
    }
    process.exit(code === null ? 1 : code);
  });
}

module.exports = { launch };
