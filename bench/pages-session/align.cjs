// Line alignment of two 2 MiB texts with 1 % of their lines changed, against diff(1) on the same
// files. Usage: node align.cjs WORK_DIR (NODE_PATH holding typescript)
'use strict';
const ts = require('typescript');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const work = process.argv[2];
const out = path.join(work, 'align.bundle.cjs');
const source = fs.readFileSync(path.resolve(__dirname, '../../ui/src/lib/links/align.ts'), 'utf8');
fs.writeFileSync(out, ts.transpileModule(source, {
  compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
}).outputText);
const { alignTexts, diffLines } = require(out);

// Deterministic texts: lines of words; every 100th line of B changed, and one block moved in.
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu'.split(' ');
const a = [];
let size = 0;
// Just under the alignment limit (2 MiB), the changed copy included.
while (size < 2 * 1024 * 1024 - 16384) {
  const line = Array.from({ length: 6 + Math.floor(rnd() * 6) }, () => words[Math.floor(rnd() * words.length)]).join(' ') + ` #${a.length}`;
  a.push(line);
  size += line.length + 1;
}
const b = a.map((l, i) => (i % 100 === 50 ? `${l} changed` : l));
const ta = a.join('\n') + '\n', tb = b.join('\n') + '\n';
const fa = path.join(work, 'align-a.txt'), fb = path.join(work, 'align-b.txt');
fs.writeFileSync(fa, ta);
fs.writeFileSync(fb, tb);

const median = (xs) => xs.sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const runs = 5;
const ours = [], theirs = [];
for (let i = 0; i < runs; i++) {
  let t = process.hrtime.bigint();
  const blocks = alignTexts(ta, tb);
  ours.push(Number(process.hrtime.bigint() - t) / 1e6);
  if (!blocks) throw new Error('no alignment');
  t = process.hrtime.bigint();
  spawnSync('diff', [fa, fb], { stdio: 'ignore' });
  theirs.push(Number(process.hrtime.bigint() - t) / 1e6);
}
const changed = diffLines(ta, tb).filter((r) => r.op !== 'equal').length;
const o = median(ours), d = median(theirs);
console.log(`align: ${a.length} lines, ${(ta.length / 1048576).toFixed(2)} MiB each, ${changed} non-equal runs (a delete and an insert per changed line)`);
console.log(`align: ours median ${o.toFixed(1)} ms, diff(1) median ${d.toFixed(1)} ms, ratio ${(o / d).toFixed(2)} (goal <= 4)`);
