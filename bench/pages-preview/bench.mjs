// The Markdown renderer of the preview against cmark-gfm (when installed) on one generated file
// of 2,000,000 characters: median of five runs each; the renderer's time includes its parse.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const work = process.argv[2];
const { renderMarkdown } = await import(path.join(work, 'render.mjs'));

function sample() {
  const parts = [];
  let i = 0;
  let size = 0;
  while (size < 2_000_000) {
    const block = [
      `## Section ${i}`, '',
      `Some *emphasis*, **strong** text, \`code\`, a [link](https://example.com/${i}) and &copy; entity ${i}.`,
      'A second line of the same paragraph with ~~struck~~ words.', '',
      '- item one', '- [x] done item', '- item three', '',
      '| a | b | c |', '|:--|:-:|--:|', `| ${i} | two | three |`, '',
      '```js', `const x = ${i};`, 'console.log(x);', '```', '',
      '> quoted text', '> more quoted text', '', '',
    ].join('\n');
    parts.push(block);
    size += block.length;
    i++;
  }
  return parts.join('').slice(0, 2_000_000);
}

const text = sample();
const file = path.join(work, 'sample.md');
fs.writeFileSync(file, text);
const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];

const ours = [];
for (let r = 0; r < 5; r++) {
  const t0 = performance.now();
  renderMarkdown(text);
  ours.push(performance.now() - t0);
}
const oursMs = median(ours);
console.log(`renderer (Node ${process.version}): ${oursMs.toFixed(0)} ms for ${text.length} characters`);

const have = spawnSync('cmark-gfm', ['--version']).status === 0;
if (!have) {
  console.log('cmark-gfm: not installed (apt install cmark-gfm); no comparison');
} else {
  const peer = [];
  for (let r = 0; r < 5; r++) {
    const t0 = performance.now();
    execFileSync('cmark-gfm', ['-e', 'table', '-e', 'tasklist', '-e', 'strikethrough', '-e', 'autolink', file], { maxBuffer: 1 << 28 });
    peer.push(performance.now() - t0);
  }
  const peerMs = median(peer);
  console.log(`cmark-gfm (process start included): ${peerMs.toFixed(0)} ms`);
  console.log(`ratio renderer / cmark-gfm: ${(oursMs / peerMs).toFixed(2)}`);
}
