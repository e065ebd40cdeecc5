import { describe, expect, it } from 'vitest';
import { openInMainWindow, type HandToMainDeps } from './popout-open';

function deps(picked: unknown, o: { pickFails?: boolean; emitFails?: boolean } = {}) {
  const calls = { options: [] as unknown[], sent: [] as unknown[], raised: 0, notices: [] as string[] };
  const d: HandToMainDeps = {
    pick: async (options) => {
      calls.options.push(options);
      if (o.pickFails) throw '对话框打不开';
      return picked;
    },
    emitTo: async (target, event, payload) => {
      if (o.emitFails) throw '主窗口不在了';
      calls.sent.push([target, event, payload]);
    },
    raiseMain: async () => void calls.raised++,
    notice: (kind, text) => calls.notices.push(`${kind}: ${text}`),
  };
  return { d, calls };
}

describe('opening from a pop-out', () => {
  it.each([
    ['two files', 'files', ['/a/x.txt', '/b/y.md'], ['/a/x.txt', '/b/y.md'], 'success: 已在主窗口打开 2 个文件'],
    ['one file as a string', 'files', '/a/x.txt', ['/a/x.txt'], 'success: 已在主窗口打开 1 个文件'],
    ['a folder', 'folder', '/data/csv', ['/data/csv'], 'success: 已在主窗口的目录窗体里打开这个文件夹'],
    ['a folder given as a list', 'folder', ['/data/csv', '/other'], ['/data/csv'], 'success: 已在主窗口的目录窗体里打开这个文件夹'],
    ['a cancelled dialog', 'files', null, [], null],
    ['an empty answer', 'files', ['', ''], [], null],
  ] as const)('%s', async (_name, what, picked, want, notice) => {
    const { d, calls } = deps(picked);
    expect(await openInMainWindow(d, what)).toEqual(want);
    expect(calls.sent).toEqual(want.length ? [['main', 'sm://open-files', want]] : []);
    expect(calls.raised).toBe(want.length ? 1 : 0);
    expect(calls.notices).toEqual(notice ? [notice] : []);
    expect(calls.options[0]).toMatchObject(what === 'folder' ? { directory: true, multiple: false } : { multiple: true });
  });

  it('says so when the dialog or the main window fails, and claims no success', async () => {
    const a = deps(null, { pickFails: true });
    expect(await openInMainWindow(a.d, 'files')).toEqual([]);
    expect(a.calls.notices).toEqual(['error: 对话框打不开']);
    const b = deps(['/a/x.txt'], { emitFails: true });
    expect(await openInMainWindow(b.d, 'files')).toEqual([]);
    expect(b.calls.notices).toEqual(['error: 没能交给主窗口打开：主窗口不在了']);
    expect(b.calls.raised).toBe(0);
  });
});
