import { describe, expect, it, vi } from 'vitest';
import type { Extension } from '@codemirror/state';
import { indentUnitLabel, LanguageRegistry, type LanguageEntry } from './languages';

const md = async (): Promise<Extension> => (await import('@codemirror/lang-markdown')).markdown();

const plugin = (id: string, extensions: string[], load?: () => Promise<Extension>): LanguageEntry => ({
  id, label: id.toUpperCase(), extensions, highlight: [], fold: null, structure: null, origin: 'user', load,
});

describe('LanguageRegistry', () => {
  it.each([
    ['/docs/README.MD', 'md'], ['C:\\src\\app.TSX', 'js'], ['archive.tar.gz', null], ['/home/u/.bashrc', null],
    ['Makefile', null], ['name.', null], ['', null], ['x.pyw', 'py'], ['a.sql', 'sql'], ['p.htm', 'html'],
  ])('resolves %j to %j', (path, id) => expect(new LanguageRegistry().resolveLanguage(path)).toBe(id));

  it('normalises overrides and drops values that name no language', () => {
    const r = new LanguageRegistry();
    expect(r.normaliseOverrides({ '.TS': 'Python', ' .Log ': ' MD ', '': 'md', x: '' })).toEqual({ log: 'md' });
    r.register(plugin('python', ['pyx']));
    expect(r.normaliseOverrides({ '.TS': 'Python' })).toEqual({ ts: 'python' });
    expect(r.normaliseOverrides(null)).toEqual({});
  });

  it('lets built-ins keep their extensions but follows an override to a plug-in', () => {
    const r = new LanguageRegistry();
    r.register(plugin('mymd', ['md', 'mdx']));
    expect(r.resolveLanguage('a.md')).toBe('md');
    expect(r.resolveLanguage('a.mdx')).toBe('mymd');
    expect(r.resolveLanguage('a.md', { md: 'mymd' })).toBe('mymd');
    expect(r.resolveLanguage('a.log', { log: 'md' })).toBe('md');
    expect(r.resolveLanguage('a.log', { log: 'gone' })).toBeNull();
    r.register(plugin('mymd', ['q']));
    expect(r.plugins().length).toBe(1);
    expect(r.resolveLanguage('a.mdx')).toBeNull();
  });

  it('gives labels, modes and indent labels', () => {
    const r = new LanguageRegistry();
    expect([r.languageLabel('md'), r.languageLabel(null), r.languageLabel('nope')]).toEqual(['Markdown', '纯文本', '纯文本']);
    expect([r.effective('auto', 'md'), r.effective('plain', 'md'), r.effective('py', 'md')]).toEqual(['md', null, 'py']);
    expect([indentUnitLabel('\t'), indentUnitLabel('  '), indentUnitLabel(null)]).toEqual(['Tab', '空格 2', '空格 4']);
    expect(r.foldSetting('js')).toBe('syntax');
    expect(r.foldRule('js')).toBeNull();
  });

  it('loads a built-in package and warns once for a failed loader', async () => {
    const log = vi.fn();
    const r = new LanguageRegistry(log);
    expect(await r.loadLanguage('md')).not.toBeNull();
    r.retryMs = 1;
    const bad = vi.fn(() => Promise.reject(new Error('x')));
    r.register(plugin('bad', ['bad'], bad));
    expect(await r.loadLanguage('bad')).toBeNull();
    expect(bad).toHaveBeenCalledTimes(3);
    expect(log).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('[Kestrolane] 语言包加载失败: bad');
    // a fetch that fails once (a busy machine) still loads the package
    let calls = 0;
    r.register(plugin('flaky', ['flaky'], () => (++calls === 1 ? Promise.reject(new Error('x')) : md())));
    expect(await r.loadLanguage('flaky')).not.toBeNull();
    expect(log).toHaveBeenCalledTimes(1);
    expect(await r.loadLanguage('unknown')).toBeNull();
  });
});
