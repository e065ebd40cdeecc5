// The tab code is layered: the records at the bottom, the kinds of tab above them, the store
// above those, the session and the workspace on top. An import that points back down-up closes
// a circle, and a circle makes the load order (and so which module sees the other half-built)
// depend on who imports first. This walks the page sources' relative imports and finds circles.
import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const SRC = resolve(__dirname, '../..');
const IMPORT = /(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\bfrom\s+)?['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)/g;

function sources(dir: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) sources(p, out);
    else if (/\.(ts|svelte)$/.test(e.name) && !/\.test\.ts$/.test(e.name)) out.push(p);
  }
  return out;
}

function resolveImport(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  for (const c of [base, base + '.ts', base + '.svelte.ts', join(base, 'index.ts')]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return null;
}

function importGraph(files: string[]): Map<string, string[]> {
  const g = new Map<string, string[]>();
  for (const f of files) {
    const deps = new Set<string>();
    for (const m of readFileSync(f, 'utf8').matchAll(IMPORT)) {
      const to = resolveImport(f, m[1] ?? m[2]);
      if (to) deps.add(to);
    }
    g.set(f, [...deps]);
  }
  return g;
}

/** The strongly connected groups of more than one file (Tarjan). */
function circles(g: Map<string, string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string): void => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of g.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) found.push(group);
    }
  };
  for (const v of g.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe('the tab modules', () => {
  it('finds a circle when there is one', () => {
    const g = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]]);
    expect(circles(g).map((c) => c.sort())).toEqual([['a', 'b', 'c']]);
  });

  it('import one another in layers, with no circle through the tabs or the settings', () => {
    const g = importGraph(sources(SRC));
    const touching = circles(g)
      .filter((c) => c.some((f) => /[\\/](tabs|settings)[\\/]/.test(f)))
      .map((c) => c.map((f) => relative(SRC, f)).sort());
    expect(touching).toEqual([]);
  });

  it('keep the kinds of tab off the store and the store off the session and the workspace', () => {
    const g = importGraph(sources(SRC));
    const depsOf = (name: string) => (g.get(join(SRC, 'lib/tabs', name)) ?? []).map((f) => relative(join(SRC, 'lib/tabs'), f));
    for (const kind of ['large-tabs.ts', 'reader-tabs.ts', 'side-panel-pin.svelte.ts', 'tab-record.ts', 'tab-host.ts']) {
      expect(depsOf(kind), kind).not.toContain('tab-store.svelte.ts');
    }
    expect(depsOf('tab-store.svelte.ts')).not.toContain('session.svelte.ts');
    expect(depsOf('tab-store.svelte.ts')).not.toContain('workspace.ts');
    expect(depsOf('session.svelte.ts')).not.toContain('workspace.ts');
  });
});
