import { afterEach, describe, expect, it, vi } from 'vitest';
import { createActions, warnUnboundShortcuts } from './actions';
import {
  SHORTCUTS,
  createBossKeyHandler,
  dispatchShortcut,
  keepsBrowserMenu,
  matchShortcut,
  shortcutGroups,
  shortcutKeys,
  type KeyLike,
} from './shortcuts';

function key(k: string, mods: Partial<KeyLike> = {}): KeyLike & { prevented: boolean } {
  const e = {
    key: k, code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, repeat: false,
    target: null, prevented: false, ...mods,
    preventDefault() { e.prevented = true; },
  };
  return e;
}

describe('shortcut table', () => {
  it('has nineteen app-level shortcuts then the editor one', () => {
    expect(SHORTCUTS.filter((s) => s.level === 'app')).toHaveLength(19);
    expect(SHORTCUTS.at(-1)?.id).toBe('edit.selectAll');
  });

  it.each([
    [key('=', { ctrlKey: true }), 'view.zoomIn'],
    [key('+', { ctrlKey: true, shiftKey: true }), 'view.zoomIn'],
    [key('-', { metaKey: true }), 'view.zoomOut'],
    [key('1', { metaKey: true }), null],
    [key('3', { ctrlKey: true }), 'tab.goto'],
    [key('Tab', { ctrlKey: true }), 'tab.cycle'],
    [key('Tab', { ctrlKey: true, shiftKey: true }), 'tab.cycleBack'],
    [key('Unidentified', { ctrlKey: true, shiftKey: true, code: 'Tab' }), 'tab.cycleBack'],
    [key('ISO_Left_Tab', { ctrlKey: true, shiftKey: true, code: 'Tab' }), 'tab.cycleBack'],
    [key('Unidentified', { ctrlKey: true, shiftKey: true, code: 'KeyQ' }), null],
    [key('Tab', { metaKey: true }), null],
    [key('W', { ctrlKey: true }), 'tab.close'],
    [key('S', { ctrlKey: true, shiftKey: true }), 'file.saveAs'],
    [key('{', { ctrlKey: true, shiftKey: true, code: 'BracketLeft' }), 'view.fold'],
    [key('F3', { shiftKey: true }), 'find.prev'],
    [key('F11', { altKey: true }), null],
    [key('a', { ctrlKey: true }), null],
  ])('%o → %s', (e, id) => expect(matchShortcut(e)?.id ?? null).toBe(id));

  it('keys and groups for menus and help', () => {
    expect(shortcutKeys('tab.close')).toBe('Ctrl+W');
    expect(shortcutKeys('nope')).toBe('');
    expect(shortcutGroups().map((g) => g.group.id)).toEqual(['file', 'edit', 'find', 'tab', 'view', 'fold', 'app']);
  });

  it('dispatch prevents the default and runs the mapped action with the event', () => {
    const run = vi.fn();
    const e = key('2', { ctrlKey: true });
    expect(dispatchShortcut(e, { 'tab.goto': run })).toBe(true);
    expect(e.prevented).toBe(true);
    expect(run).toHaveBeenCalledWith(e);
  });

  it('warns about ids without an action', () => {
    const log = vi.fn();
    warnUnboundShortcuts({}, log);
    expect(log).toHaveBeenCalledWith('[Kestrolane] 快捷键「find.next」没有绑定动作，按下去不会有反应');
    expect(log).toHaveBeenCalledTimes(19);
  });
});

describe('actions', () => {
  it('zoom in, out and reset step the global zoom', async () => {
    const patches: unknown[] = [];
    const settings = { current: { zoom: 395 }, patch: async (p: { zoom: number }) => { patches.push(p); settings.current.zoom = p.zoom; } };
    const a = createActions({ tabs: {} as never, settings: settings as never, openFiles: async () => undefined });
    await a['view.zoomIn']();
    await a['view.zoomOut']();
    await a['view.zoomReset']();
    expect(patches).toEqual([{ zoom: 400 }, { zoom: 390 }, { zoom: 100 }]);
  });
});

describe('boss key', () => {
  function setup(cfg = { enabled: true, key: 'Control', times: 2 }) {
    let t = 0;
    const fired = vi.fn();
    const h = createBossKeyHandler(() => cfg, fired, () => t);
    return { press: (at: number, e = key('Control', { ctrlKey: true })) => { t = at; h(e); return e; }, fired };
  }

  it.each([
    [500, 1],
    [600, 1],
    [700, 0],
  ])('two presses %i ms apart fire %i time(s)', (gap, times) => {
    const { press, fired } = setup();
    press(1000);
    press(1000 + gap);
    expect(fired).toHaveBeenCalledTimes(times);
  });

  it('three quick presses fire once and leave the count at 1', () => {
    const { press, fired } = setup();
    press(0);
    press(100);
    press(200);
    expect(fired).toHaveBeenCalledTimes(1);
    press(300);
    expect(fired).toHaveBeenCalledTimes(2);
  });

  it('auto-repeat never counts; disabled does nothing', () => {
    const { press, fired } = setup();
    press(0, key('Control', { repeat: true }));
    press(10, key('Control', { repeat: true }));
    expect(fired).not.toHaveBeenCalled();
    const off = setup({ enabled: false, key: 'Control', times: 2 });
    off.press(0);
    off.press(10);
    expect(off.fired).not.toHaveBeenCalled();
  });

  it('Space typed into a text field never counts', () => {
    const { press, fired } = setup({ enabled: true, key: 'space', times: 2 });
    const input = { tagName: 'INPUT' };
    press(0, key(' ', { target: input }));
    press(10, key(' ', { target: input }));
    expect(fired).not.toHaveBeenCalled();
    press(20, key(' '));
    press(30, key(' '));
    expect(fired).toHaveBeenCalledTimes(1);
  });
});

describe('context-menu rule', () => {
  const el = (tagName: string, type?: string) => ({ tagName, getAttribute: (n: string) => (n === 'type' ? (type ?? null) : null) });
  it.each([
    [el('INPUT', 'checkbox'), false],
    [el('INPUT', 'text'), true],
    [el('INPUT'), true],
    [el('INPUT', 'number'), true],
    [el('TEXTAREA'), true],
    [el('DIV'), false],
  ])('%o keeps the browser menu: %s', (t, keep) => expect(keepsBrowserMenu(t)).toBe(keep));
});
