import { describe, expect, it } from 'vitest';
import { checkPluginManifest, checkStructure } from './manifest';
import { runTrial } from './trial';
import type { WorkerLike } from '../search/search-runner';

const taken = { ids: new Set(['markdown']), extensions: new Set(['md', 'json']) };
const good = { id: 'conf', extensions: ['.CONF'], highlight: [{ pattern: '^\\w+', role: 'keyword' }], fold: { type: 'indent' } };

describe('plug-in manifests on the page', () => {
  it('a manifest with a byte-order mark is a provider with its rules', () => {
    const { provider, errors } = checkPluginManifest('\ufeff' + JSON.stringify(good), taken);
    expect(errors).toEqual([]);
    expect(provider).toMatchObject({ id: 'conf', extensions: ['conf'], ruleCount: 1, origin: 'user', patterns: ['^\\w+'] });
  });

  it.each([
    ['not JSON', '{', /^不是合法的 JSON：/],
    ['an array', '[]', '清单必须是一个 JSON 对象'],
    ['an upper-case id', JSON.stringify({ ...good, id: 'Toml' }), 'id「Toml」不合法：只能用小写字母、数字、横线、下划线，且以字母或数字开头'],
    ['a taken id', JSON.stringify({ ...good, id: 'markdown' }), 'id「markdown」已经被占了（跟内置语言或别的插件重名）'],
    ['no id', JSON.stringify({ ...good, id: ' ' }), '清单里没有 id（插件必须有一个唯一 id）'],
    ['.MD', JSON.stringify({ ...good, extensions: ['.MD'] }), '扩展名「md」已经被别的语言用了（不能抢）'],
    ['no extensions', JSON.stringify({ ...good, extensions: [' '] }), '清单里没有 extensions（插件至少要认一种文件类型）'],
    ['nothing defined', JSON.stringify({ id: 'x', extensions: ['x'] }), '这个插件什么也没定义（至少要有 highlight 规则、fold 规则或 structure）'],
    ['structure toml', JSON.stringify({ id: 'x', extensions: ['x'], structure: 'toml' }), 'structure 只认这几个值：xml / json / yaml（不认识「toml」）'],
    ['pairs {{ and {}', JSON.stringify({ id: 'x', extensions: ['x'], structure: { kind: 'braces', pairs: ['{{', '{}'] } }), 'structure 的 pairs 里开括号「{」出现了两次'],
  ])('%s', (_n, text, want) => {
    const { provider, errors } = checkPluginManifest(text, taken);
    expect(provider).toBeNull();
    if (want instanceof RegExp) expect(errors[0]).toMatch(want);
    else expect(errors).toContain(want);
  });

  it('structure rules keep only their allowed keys', () => {
    expect(checkStructure({ kind: 'sections', section: '^\\[', entry: '=' })).toEqual({ rule: { kind: 'sections', section: '^\\[', entry: '=' }, errors: [] });
    expect(checkStructure({ kind: 'indent', entry: 'x', extra: 1 }).errors).toEqual(['structure 的 indent 规则里没有「extra」这个字段（可用：entry）']);
    expect(checkStructure({ kind: 'sections', entry: 'x' }).errors).toEqual(['structure 的 sections 规则必须写 section（哪一行是段头）']);
  });
});

class Silent implements WorkerLike {
  static made = 0;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  constructor(private readonly hangAt: number | null) {
    Silent.made++;
  }
  postMessage(msg: unknown) {
    const { patterns } = msg as { patterns: string[] };
    setTimeout(() => {
      for (let i = 0; i < patterns.length; i++) {
        this.onmessage?.({ data: { type: 'progress', index: i } } as MessageEvent);
        if (i === this.hangAt) return;
      }
      this.onmessage?.({ data: { type: 'done' } } as MessageEvent);
    }, 0);
  }
  terminate() {
    this.terminated = true;
  }
}

describe('the trial run', () => {
  it('a worker that never answers makes its last expression slow after 600 ms; the rest are still tried', async () => {
    Silent.made = 0;
    let first = true;
    const t0 = Date.now();
    const r = await runTrial(['a', 'b', 'c'], () => {
      const w = new Silent(first ? 1 : null);
      first = false;
      return w;
    });
    expect(r).toEqual({ slow: ['b'], slowIndexes: [1], failed: false, error: null });
    expect(Date.now() - t0).toBeGreaterThanOrEqual(590);
    expect(Silent.made).toBe(2);
  });

  it('no expressions: nothing is slow; a worker that cannot start fails the run', async () => {
    expect(await runTrial([], () => new Silent(null))).toEqual({ slow: [], slowIndexes: [], failed: false, error: null });
    const r = await runTrial(['a'], () => {
      throw new Error('no worker');
    });
    expect(r).toMatchObject({ failed: true, error: 'no worker', slowIndexes: [0] });
  });
});
