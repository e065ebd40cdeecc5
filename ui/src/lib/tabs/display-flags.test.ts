import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubLocalStorage } from '../testing/memory-storage';
import { recall, remember, VIEW_MEMORY_PREFIX, type ViewMemory } from '../reader/view-memory';
import { effectiveDual, effectiveLineNumbers, initialNovelFormat, isPlainTextPath, rememberedFlags, type DisplayFlagsTab } from './display-flags';

const tab = (over: Partial<DisplayFlagsTab> = {}): DisplayFlagsTab => ({ path: '/w/a.txt', novelFormat: false, ...over });

describe('plain-text paths', () => {
  it.each([
    ['/w/a.txt', true],
    ['/w/A.LOG', true],
    ['C:\\w\\notes.Text', true],
    ['/w/.txt', false],
    ['/w/a.md', false],
    ['/w.txt/readme', false],
    ['', false],
    [null, false],
  ])('%s → %s', (path, want) => expect(isPlainTextPath(path)).toBe(want));
});

describe('flags as shown', () => {
  it.each([
    // own choice, remembered, setting, path → line numbers
    [undefined, undefined, true, '/w/a.txt', false],
    [undefined, undefined, true, '/w/a.js', true],
    [undefined, undefined, false, '/w/a.js', false],
    [undefined, true, false, '/w/a.txt', true],
    [undefined, false, true, '/w/a.js', false],
    [true, false, false, '/w/a.txt', true],
    [false, true, true, '/w/a.js', false],
  ])('line numbers: own %s, remembered %s, setting %s, %s → %s', (own, remembered, setting, path, want) => {
    const memory: ViewMemory = remembered === undefined ? {} : { lineNumbers: remembered };
    expect(effectiveLineNumbers(tab({ path, lineNumbers: own }), memory, setting)).toBe(want);
  });

  it.each([
    [undefined, undefined, false],
    [undefined, true, true],
    [false, true, false],
    [true, false, true],
  ])('dual pane: own %s, remembered %s → %s', (own, remembered, want) => {
    const memory: ViewMemory = remembered === undefined ? {} : { dual: remembered };
    expect(effectiveDual(tab({ dual: own }), memory)).toBe(want);
  });

  const novel = '第一章 起\n正文。\n第二章 承\n正文。\n第三章 转\n正文。';
  it.each<[ViewMemory, string | null, string, boolean]>([
    [{}, '/w/a.txt', '', false],
    [{ txtFormat: true }, '/w/a.md', '', true],
    [{ txtFormat: false }, '/w/a.txt', novel, false],
    [{}, '/w/book.TXT', novel, true],
    [{}, '/w/book.log', novel.split('\n').slice(0, 4).join('\n'), false],
    [{}, '/w/book.md', novel, false],
    [{}, null, novel, false],
  ])('a text opens with the remembered reading layout, else on for a plain-text novel: %o %s', (memory, path, text, want) =>
    expect(initialNovelFormat(memory, path, text)).toBe(want));
});

describe('what is remembered', () => {
  it.each<[string, Partial<DisplayFlagsTab>, ViewMemory, boolean, ViewMemory | null]>([
    ['nothing chosen, nothing to keep', {}, {}, false, null],
    ['layout turned on', { novelFormat: true }, {}, false, { txtFormat: true }],
    ['layout turned off after opening on', { novelFormat: false }, {}, true, { txtFormat: false }],
    ['layout as remembered', { novelFormat: true }, { txtFormat: true }, true, null],
    ['layout differs from the remembered one', { novelFormat: false }, { txtFormat: true }, true, { txtFormat: false }],
    ['line numbers chosen', { lineNumbers: false }, {}, false, { lineNumbers: false }],
    ['dual pane chosen', { dual: true }, { lineNumbers: true }, false, { lineNumbers: true, dual: true }],
    ['dual pane as remembered', { dual: true }, { dual: true }, false, null],
    ['other fields stay', { lineNumbers: true }, { zoom: 130, novelPaper: undefined }, false, { zoom: 130, lineNumbers: true, novelPaper: undefined }],
  ])('%s', (_name, over, memory, openedWith, want) => {
    expect(rememberedFlags(tab(over), memory, openedWith)).toEqual(want);
  });

  describe('through the view memory', () => {
    beforeEach(() => {
      stubLocalStorage();
    });
    afterEach(() => vi.unstubAllGlobals());

    it('a file opens again with its flags', () => {
      const chosen = tab({ novelFormat: true, lineNumbers: true, dual: true });
      remember('/w/a.txt', rememberedFlags(chosen, recall('/w/a.txt'), false)!);
      expect(JSON.parse(localStorage.getItem(VIEW_MEMORY_PREFIX + '/w/a.txt')!)).toEqual({
        v: 2, txtFormat: true, lineNumbers: true, dual: true,
      });
      const memory = recall('/w/a.txt');
      const reopened = tab({ novelFormat: initialNovelFormat(memory) });
      expect(reopened.novelFormat).toBe(true);
      expect(effectiveLineNumbers(reopened, memory, false)).toBe(true);
      expect(effectiveDual(reopened, memory)).toBe(true);
      expect(recall('/w/b.txt')).toEqual({});
    });
  });
});
