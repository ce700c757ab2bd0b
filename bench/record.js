'use strict';
// One figure of a benchmark run, for scripts/bench.sh --json (see
// bench/record.py, which writes the same lines).
const fs = require('fs');

function record(group, name, value, unit, baseline, baselineName, better = 'higher') {
  const file = process.env.QXDB_BENCH_JSON;
  if (!file) return;
  const row = { group, name, value, unit, better };
  if (baseline !== undefined) Object.assign(row, { baseline, baseline_name: baselineName, ratio: value / baseline });
  fs.appendFileSync(file, JSON.stringify(row) + '\n');
}

module.exports = { record };
