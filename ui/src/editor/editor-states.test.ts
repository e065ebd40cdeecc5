import { afterEach, describe, expect, it, vi } from 'vitest';
import { EditorView, keymap } from '@codemirror/view';
import { LanguageRegistry } from '../lib/languages';
import { defaultSettings } from '../lib/settings.svelte';
import { EditorStates, OUTSIDE_EDITOR_TEXT } from './editor-states';

function make(over: Partial<ConstructorParameters<typeof EditorStates>[0]> = {}) {
  const api = {
    takeTabContent: vi.fn(async (id: string) => `taken ${id}`),
    peekTabContent: vi.fn(async (id: string) => ({ content: `peeked ${id}` })),
  };
  const states = new EditorStates({ ...api, languages: new LanguageRegistry(() => undefined), ...over });
  return { states, api };
}

afterEach(() => vi.useRealTimers());

describe('EditorStates without a view', () => {
  it('numbers a window from its first file line and refuses lines before it', () => {
    const { states } = make();
    states.openDocument('w', 'a\nb\nc', '/big.log', 'large', undefined, 1_000_000);
    states.show('w');
    expect(states.currentCursor()).toEqual({ line: 1_000_001, docLine: 1, column: 1, chars: 5, selected: 0 });
    expect(states.gotoLine('w', 1_000_000, 0)).toBe(false);
    expect(states.gotoLine('w', 1_000_004, 0)).toBe(false);
    expect(states.gotoLine('w', 1_000_003, 5)).toBe(true);
    expect(states.currentCursor()).toMatchObject({ line: 1_000_003, docLine: 3, column: 2 });
    expect(states.gotoLine('other', 1, 0)).toBe(false);
    expect(states.lineOffsetOf('w')).toBe(1_000_000);
  });

  it('builds every tab from the same theme, key map and plug-in values until the settings change', () => {
    const { states } = make();
    states.openDocument('a', 'alpha', '/a.txt', 'normal');
    states.openDocument('b', 'beta', '/b.txt', 'normal');
    const a = states.stateOf('a')!;
    const b = states.stateOf('b')!;
    for (const facet of [EditorView.styleModule, keymap, EditorView.decorations] as const) {
      const fa = a.facet(facet as typeof EditorView.styleModule);
      const fb = b.facet(facet as typeof EditorView.styleModule);
      expect(fa.length).toBe(fb.length);
      fa.forEach((v, i) => expect(fb[i]).toBe(v));
    }
    states.applySettings({ ...defaultSettings(), fontSize: 20 }, false);
    const after = states.stateOf('b')!.facet(EditorView.styleModule);
    expect(after).not.toEqual(a.facet(EditorView.styleModule));
    states.openDocument('c', 'gamma', '/c.txt', 'normal');
    states.stateOf('c')!.facet(EditorView.styleModule).forEach((v, i) => expect(after[i]).toBe(v));
  });

  it('keeps one state per tab and gives each its text, parked or not', async () => {
    const { states, api } = make();
    states.openDocument('a', 'alpha', '/a.txt', 'normal');
    states.openDocument('b', 'beta!', '/b.txt', 'normal');
    states.show('a');
    expect(states.loadedText('b')).toBe('beta!');
    states.forget('b');
    expect(states.loadedText('b')).toBeNull();
    expect(states.docLength('b')).toBe(5);
    expect(await states.textOf('b')).toBe('peeked b');
    expect(states.docLength('zzz')).toBe(-1);
    const p1 = states.prepare('b');
    const p2 = states.prepare('b');
    expect(p1).toBe(p2);
    await p1;
    expect(api.takeTabContent).toHaveBeenCalledTimes(1);
    expect(states.loadedText('b')).toBe('taken b');
    await states.prepare('a');
    expect(api.takeTabContent).toHaveBeenCalledTimes(1);
    states.markOutsideEditor('b');
    await expect(states.textOf('b')).rejects.toThrow(OUTSIDE_EDITOR_TEXT);
  });

  it('rejects an activation whose take-back fails', async () => {
    const { states } = make({ takeTabContent: async () => Promise.reject('找不到该标签的驻留内容') });
    states.openDocument('a', 'x', null, 'normal');
    states.forget('a');
    await expect(states.activate('a')).rejects.toBe('找不到该标签的驻留内容');
  });

  it('decides spell checking by setting, size tier and CJK text', () => {
    const { states } = make();
    states.openDocument('en', 'Hello world', '/en.txt', 'normal');
    states.openDocument('zh', '你好，世界', '/zh.txt', 'normal');
    states.openDocument('big', 'x', '/big.txt', 'large');
    states.show('en');
    expect(states.spellCheckWanted()).toBe(true);
    expect(states.spellCheckWanted('zh')).toBe(false);
    states.show('zh');
    expect(states.spellCheckWanted()).toBe(false);
    states.show('big');
    expect(states.spellCheckWanted()).toBe(false);
    states.show('en');
    states.applySettings({ ...defaultSettings(), spellCheck: false }, false);
    expect(states.spellCheckWanted()).toBe(false);
  });

  it('reports four quick zoom steps once, 350 ms after the last', () => {
    vi.useFakeTimers();
    const { states } = make();
    const onZoomChange = vi.fn();
    states.setHooks({ onZoomChange });
    states.openDocument('a', 'x', null, 'normal');
    for (let i = 0; i < 4; i++) {
      states.stepZoom(1);
      vi.advanceTimersByTime(100);
    }
    expect(onZoomChange).not.toHaveBeenCalled();
    vi.advanceTimersByTime(250);
    expect(onZoomChange).toHaveBeenCalledTimes(1);
    expect(onZoomChange).toHaveBeenCalledWith(140);
    expect(states.appearanceKey).toContain('|140|');
  });

  it('labels languages by path, overrides and per-tab modes, and folds only when loaded', async () => {
    const { states } = make();
    const infos = new Map<string, { lang: string; canFold: boolean }>();
    states.setHooks({ onDocInfo: (t, i) => infos.set(t, i) });
    states.applySettings({ ...defaultSettings(), languageOverrides: { log: 'md' } }, false);
    states.openDocument('log', 'x', '/var/app.log', 'normal');
    states.openDocument('md', '# h', '/r/README.MD', 'normal');
    expect(infos.get('log')?.lang).toBe('Markdown');
    await states.ensureLanguage('md');
    expect(infos.get('md')).toMatchObject({ lang: 'Markdown', canFold: true });
    states.setLanguage('md', 'plain');
    expect(infos.get('md')).toMatchObject({ lang: '纯文本', canFold: false });
    expect(infos.get('log')?.lang).toBe('Markdown');
    states.applySettings({ ...defaultSettings(), languageOverrides: {} }, false);
    expect(infos.get('log')?.lang).toBe('纯文本');
  });

  it('turns highlighting off and on again without reopening', async () => {
    const { states } = make();
    const infos: { canFold: boolean }[] = [];
    states.setHooks({ onDocInfo: (_t, i) => infos.push(i) });
    states.openDocument('js', 'function f() {\n  return 1;\n}', '/a.js', 'normal');
    await states.ensureLanguage('js');
    expect(states.canFold('js')).toBe(true);
    states.applySettings({ ...defaultSettings(), syntaxHighlight: false }, false);
    expect(states.canFold('js')).toBe(false);
    states.applySettings({ ...defaultSettings(), syntaxHighlight: true }, false);
    expect(states.canFold('js')).toBe(true);
    expect(infos.at(-1)?.canFold).toBe(true);
  });

  it('tells why highlighting cannot change', () => {
    const { states } = make();
    states.openDocument('l', 'x', '/l.txt', 'large');
    expect(states.docInfo('l')).toMatchObject({ canHighlight: false, highlightReason: '大文件模式已自动关闭语法高亮' });
    states.forget('l');
    expect(states.docInfo('l').highlightReason).toBe('大文件只读分块浏览，不在编辑器里，不能改高亮');
  });

  it('keeps colour highlights that fit a reopened text and replaces overlapped ones', () => {
    const { states } = make();
    states.openDocument('a', '0123456789', null, 'normal');
    states.show('a');
    states.setHighlights('a', [{ from: 0, to: 2, color: 'green' }, { from: 5, to: 9, color: 'pink' }]);
    expect(states.highlightCount()).toBe(2);
    states.openDocument('a', '01234567', null, 'normal');
    expect(states.highlightsOf('a')).toEqual([{ from: 0, to: 2, color: 'green' }]);
    states.setHighlights('a', [{ from: 0, to: 2, color: 'nonsense' }, { from: 3, to: 3, color: 'blue' }]);
    expect(states.highlightsOf('a')).toEqual([{ from: 0, to: 2, color: 'yellow' }]);
    states.clearHighlights();
    expect(states.highlightCount()).toBe(0);
  });

  it('forgets everything of a dropped tab', () => {
    const { states } = make();
    states.openDocument('a', 'x', '/a.md', 'normal');
    states.show('a');
    states.setLanguage('a', 'plain');
    states.dropState('a');
    expect(states.current).toBeNull();
    expect(states.languageMode('a')).toBe('auto');
    expect(states.loadedText('a')).toBeNull();
    expect(states.currentCursor()).toEqual({ line: 1, docLine: 1, column: 1, chars: 0, selected: 0 });
  });
});

