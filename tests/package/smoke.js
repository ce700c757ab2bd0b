'use strict';
// The npm package as a user installs it: run from a folder where qxdbaccess
// was installed (`npm install qxdbaccess-VERSION.tgz`). It loads the package
// (its prebuilt addon, through node-gyp-build), starts the packaged
// qxdb-sim through its bin entry, connects, reads a tag, receives a change,
// and checks that both launchers pass arguments and exit statuses through.
// With HOST it uses that running simulator instead, and skips the launchers
// (under qemu-arm the emulated node cannot start an ARM program itself).
// QXDB_PACKAGE_DIR names another package folder to load, such as this
// checkout (with QXDB_ADDON naming its addon).
//   node smoke.js [HOST]
const { spawn, spawnSync } = require('child_process');
const path = require('path');

const pkgDir = process.env.QXDB_PACKAGE_DIR ||
  path.dirname(require.resolve('qxdbaccess/package.json', { paths: [process.cwd()] }));
const pkg = require(path.join(pkgDir, 'package.json'));
const qx = require(pkgDir);
const where = `${process.platform}-${process.arch}`;

function fail(why) {
  console.error(`node smoke (${where}): ${why}`);
  process.exit(1);
}

// Runs a bin entry of the package to its end: { status, stdout, stderr }.
function runBin(name, args, env) {
  return spawnSync(process.execPath, [path.join(pkgDir, pkg.bin[name]), ...args],
                   { encoding: 'utf8', timeout: 30000, env: { ...process.env, ...env } });
}

// The packaged simulator on a free port; it stops when its input ends.
function startSim() {
  const sim = spawn(process.execPath, [path.join(pkgDir, pkg.bin['qxdb-sim']), '--port', '0',
                                       '--commands'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the simulator did not start')), 20000);
    sim.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ sim, host: m[1] });
      }
    });
    sim.on('exit', (code) => reject(new Error(`the simulator ended (${code}): ${out}`)));
  });
}

function checkLaunchers(host) {
  const bad = runBin('qxdb-sim', ['--port', 'x']);
  if (bad.status !== 2 || !bad.stderr.includes("bad port 'x'")) {
    fail(`qxdb-sim --port x: status ${bad.status}, ${bad.stderr}`);
  }
  const help = runBin('qxdb', ['--help']);
  if (help.status !== 0 || !help.stdout.includes('Usage: qxdb')) fail(`qxdb --help: ${help.status}`);
  const info = runBin('qxdb', ['-u', 'operator', 'info', host], { QXDB_PASSWORD: 'op123' });
  if (info.status !== 0 || !info.stdout.includes('WaterWorks')) {
    fail(`qxdb info: status ${info.status}, ${info.stdout}${info.stderr}`);
  }
  const refused = runBin('qxdb', ['-u', 'operator', 'info', host], { QXDB_PASSWORD: 'wrong' });
  if (refused.status !== 1) fail(`qxdb info with a wrong password: status ${refused.status}`);
}

function readAndWatch(host) {
  const db = new qx.DBCore();
  const code = db.Connect(host, 'operator', 'op123');
  if (code !== 0) fail(`connect failed: ${code}`);
  const plc = db.GetDriver('PLC1');
  const speed = plc.GetTagValue('Pump1.Speed');
  if (typeof speed !== 'number' || speed < 1400 || speed > 1500) fail(`bad read: ${speed}`);
  return new Promise((resolve) => {
    const timer = setTimeout(() => fail('no change arrived'), 10000);
    plc.SetTagNotify((drv, tag) => {
      clearTimeout(timer);
      db.Disconnect();
      resolve(`Pump1.Speed ${speed}, a change of ${tag}`);
    });
    plc.ConnectTag('Tank1.Level');
  });
}

async function main() {
  if (typeof qx.Client !== 'function') fail('no Client');
  let host = process.argv[2];
  let sim = null;
  if (!host) {
    ({ sim, host } = await startSim());
    checkLaunchers(host);
  }
  const what = await readAndWatch(host);
  if (sim) sim.stdin.end();
  console.log(`node smoke (${where}): ok (${what}${sim ? '; launchers' : ''})`);
}

main().catch((e) => fail(e.message));
