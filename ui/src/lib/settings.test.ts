import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_SETTINGS,
  PageSettings,
  normalizeZoom,
  scaledSize,
  stepZoom,
  zoomLabel,
  type SettingsEnv,
} from './settings.svelte';
import { flush, installFakeBridge, removeFakeBridge } from './testing/fake-bridge';

afterEach(removeFakeBridge);

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  } as unknown as Storage & { map: Map<string, string> };
}

function makeEnv(storage: Storage | null = memoryStorage()) {
  const attrs = new Map<string, string>();
  const root = {
    setAttribute: (k: string, v: string) => void attrs.set(k, v),
    removeAttribute: (k: string) => void attrs.delete(k),
  } as unknown as HTMLElement;
  const env: SettingsEnv & { attrs: Map<string, string>; logs: unknown[][]; refreshes: number } = {
    attrs,
    logs: [],
    refreshes: 0,
    storage: () => storage,
    matchMedia: () => null,
    root: () => root,
    log: (...a) => void env.logs.push(a),
    refreshPreviewStyle: () => void env.refreshes++,
  };
  return env;
}

describe('defaults', () => {
  it('has the 64 keys', () => {
    expect(Object.keys(DEFAULT_SETTINGS)).toHaveLength(64);
  });
});

describe('zoom arithmetic', () => {
  it.each([
    [24.6, 25],
    [401, 400],
    [NaN, 100],
    ['120', 100],
    [Infinity, 100],
    [125.4, 125],
  ])('normalise %s → %s', (z, want) => expect(normalizeZoom(z)).toBe(want));
  it('steps and scales', () => {
    expect(stepZoom(395, 1)).toBe(400);
    expect(stepZoom(30, -1)).toBe(25);
    expect(scaledSize(14, 125)).toBe(17.5);
    expect(zoomLabel(NaN)).toBe('100%');
  });
});

describe('isDark', () => {
  it.each([
    ['nightBlue', 'light', true],
    ['bean', 'dark', false],
    ['nope', 'dark', true],
    ['default', 'light', false],
  ])('scheme %s with theme %s → %s', (colorScheme, theme, dark) => {
    const s = new PageSettings(makeEnv());
    s.loaded = true;
    s.current = { ...s.current, colorScheme, theme };
    expect(s.isDark).toBe(dark);
  });

  it('a remembered dark theme wins before loading', () => {
    const s = new PageSettings(makeEnv(memoryStorage({ 'kestrolane-theme': 'dark' })));
    expect(s.isDark).toBe(true);
    s.loaded = true;
    expect(s.isDark).toBe(false);
  });

  it('theme system follows the system preference', () => {
    const s = new PageSettings(makeEnv());
    s.loaded = true;
    s.current = { ...s.current, theme: 'system' };
    s.systemPrefersDark = true;
    expect(s.isDark).toBe(true);
  });
});

describe('persist', () => {
  it('replies B then A: only B merges', async () => {
    const pending: ((v: unknown) => void)[] = [];
    installFakeBridge({ save_settings: () => new Promise((r) => pending.push(r)) });
    const s = new PageSettings(makeEnv());
    const a = s.patch({ zoom: 110 });
    const b = s.patch({ zoom: 120 });
    await flush();
    pending[1]({ ...s.current, zoom: 120, searchTerm: 'from B' });
    await b;
    pending[0]({ ...s.current, zoom: 110, searchTerm: 'from A' });
    await a;
    expect(s.current.zoom).toBe(120);
    expect(s.current.searchTerm).toBe('from B');
  });

  it('a detached page changes its copy and sends nothing', async () => {
    const bridge = installFakeBridge({ save_settings: (x: Record<string, unknown>) => x.settings });
    const s = new PageSettings(makeEnv());
    s.detached = true;
    await s.patch({ zoom: 120 });
    await s.persist();
    expect(s.current.zoom).toBe(120);
    expect(bridge.callsOf('save_settings')).toEqual([]);
  });

  it('a failed save keeps the values and logs', async () => {
    installFakeBridge({ save_settings: () => Promise.reject({ kind: 'io', message: 'disk full' }) });
    const env = makeEnv();
    const s = new PageSettings(env);
    await s.patch({ zoom: 130 });
    expect(s.current.zoom).toBe(130);
    expect(String(env.logs[0][0])).toMatch(/^\[Kestrolane\] /);
  });

  it('re-applies the preview style only when the effective font size changes', async () => {
    installFakeBridge({ save_settings: (x: Record<string, unknown>) => x.settings });
    const env = makeEnv();
    const s = new PageSettings(env);
    await s.patch({ fontSize: 15 });
    expect(env.refreshes).toBe(1);
    await s.patch({ theme: 'dark' });
    expect(env.refreshes).toBe(1);
  });
});

describe('settings shared with pop-outs', () => {
  it('the main window sends changed look settings only; a pop-out sends nothing', async () => {
    installFakeBridge({ save_settings: (x: Record<string, unknown>) => x.settings });
    const sent: unknown[] = [];
    const env = { ...makeEnv(), share: (v: unknown) => void sent.push(v) };
    const s = new PageSettings(env);
    await s.patch({ theme: 'dark', zoom: 130 });
    await s.patch({ theme: 'dark' });
    await s.patch({ colorScheme: 'nightBlue', fontSize: 16, allowRemoteImages: true, wordWrap: false });
    expect(sent).toEqual([{ theme: 'dark' }, { colorScheme: 'nightBlue', fontSize: 16, allowRemoteImages: true }]);
    const pop = new PageSettings({ ...makeEnv(), share: (v: unknown) => void sent.push(v) });
    pop.detached = true;
    await pop.patch({ theme: 'dark' });
    expect(sent).toHaveLength(2);
  });

  it.each([
    ['look settings are taken', { theme: 'dark', colorScheme: 'bean', fontSize: 18 }, { theme: 'dark', colorScheme: 'bean', fontSize: 18 }],
    ['other keys and wrong types are ignored', { zoom: 200, theme: 7, allowRemoteImages: 'yes', recentFiles: ['/x'] }, {}],
    ['not an object', 'dark', {}],
  ])('a pop-out adopts: %s', (_n, payload, want) => {
    const env = makeEnv();
    const s = new PageSettings(env);
    s.detached = true;
    const before = { ...s.current };
    s.adoptShared(payload);
    expect(s.current).toEqual({ ...before, ...want });
    expect(env.refreshes).toBe('fontSize' in want ? 1 : 0);
  });

  it('the main window ignores what it is sent', () => {
    const s = new PageSettings(makeEnv());
    s.adoptShared({ theme: 'dark' });
    expect(s.current.theme).toBe('light');
  });
});

describe('load', () => {
  it('falls back to the defaults and leaves the folders null on failures', async () => {
    installFakeBridge({});
    const s = new PageSettings(makeEnv());
    await s.load();
    expect(s.loaded && s.ready).toBe(true);
    expect(s.current.theme).toBe('light');
    expect(s.appDir).toBeNull();
  });
});

describe('applyTheme', () => {
  it('does nothing before loading without a remembered theme, then sets attributes', async () => {
    const bridge = installFakeBridge({ 'plugin:window|set_theme': null });
    const storage = memoryStorage();
    const env = makeEnv(storage);
    const s = new PageSettings(env);
    s.applyTheme(true, false);
    expect(env.attrs.size).toBe(0);
    s.applyTheme(true, true, 'nightBlue');
    expect(Object.fromEntries(env.attrs)).toEqual({ 'data-theme': 'dark', 'data-scheme': 'nightBlue' });
    expect((storage as unknown as { map: Map<string, string> }).map.get('kestrolane-theme')).toBe('dark');
    s.applyTheme(false, true);
    expect(Object.fromEntries(env.attrs)).toEqual({ 'data-theme': 'light' });
    await flush();
    expect(bridge.callsOf('plugin:window|set_theme').at(-1)).toEqual({ theme: 'light' });
  });

  it('survives a throwing store', () => {
    const bad = { getItem: () => { throw new Error('x'); }, setItem: () => { throw new Error('x'); } } as unknown as Storage;
    installFakeBridge({});
    const s = new PageSettings(makeEnv(bad));
    expect(s.rememberedTheme()).toBeNull();
    expect(() => s.applyTheme(true, true)).not.toThrow();
  });
});
