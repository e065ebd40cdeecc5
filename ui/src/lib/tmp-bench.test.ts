import { it } from 'vitest';
import { scanChapters } from './novel/chapters';
import { scanJson, scanXml } from './structure/index';
const median = (f: () => void) => { for (let i = 0; i < 2; i++) f(); const ts: number[] = []; for (let i = 0; i < 7; i++) { const t0 = performance.now(); f(); ts.push(performance.now() - t0); } ts.sort((a, b) => a - b); return ts[3]; };
it('bench', () => {
  let parts: string[] = [], len = 1;
  for (let i = 0; len < 1_999_000; i++) { const p = '"key' + i + '": "' + 'x'.repeat(480) + '"'; parts.push(p); len += p.length + 2; }
  const json = ('{' + parts.join(',\n') + '}').slice(0, 2_000_000);
  const a = median(() => JSON.parse(json)); let s: any; const b = median(() => { s = scanJson(json); });
  parts = []; len = 13;
  for (let i = 0; len < 1_999_000; i++) { const p = '<item id="' + i + '">' + 'y'.repeat(460) + '</item>'; parts.push(p); len += p.length + 1; }
  const xml = '<root>\n' + parts.join('\n') + '\n</root>';
  const c = median(() => { s = scanXml(xml); });
  const para = '天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。闰余成岁，律吕调阳。云腾致雨，露结为霜。\n\n';
  const body = para.repeat(Math.ceil(3300 / para.length));
  const chunks: string[] = []; for (let k = 1; k <= 3000; k++) chunks.push('第' + k + '章 章名' + k + '\n\n' + body);
  const novel = chunks.join('');
  const re = /^第[0-9０-９零一二三四五六七八九十百千两]{1,12}\s*[章回节话幕].*$/gm;
  let m = 0; const e = median(() => { m = 0; for (const _ of novel.matchAll(re)) m++; });
  const f = median(() => { s = scanChapters(novel); });
  process.stdout.write(`RES json parse ${a.toFixed(1)} scan ${b.toFixed(1)}; xml scan ${c.toFixed(1)} ${s.nodes.length}; novel ${novel.length} matchAll ${e.toFixed(1)} (${m}) scan ${f.toFixed(1)} ${s.nodes.length} ${s.truncated}\n`);
}, 60000);
