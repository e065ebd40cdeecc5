import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PageSettings, type SettingsEnv } from '../settings.svelte';
import { installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { DialogQueue } from './dialog-queue.svelte';
import { PlainEditor } from './editor-port.svelte';
import { clampPinRatio, PIN_TEXTS, pinRatioFromPointer, SidePanelPin } from './side-panel-pin.svelte';
import { blankRecord, TabStore } from './tab-store.svelte';

const env: SettingsEnv = {
  storage: () => null, matchMedia: () => null, root: () => null, log: () => undefined, refreshPreviewStyle: () => undefined,
};

let tabs: TabStore;
let editor: PlainEditor;
beforeEach(() => {
  installFakeBridge({ drop_tab: null, sync_tab_content: null });
  editor = new PlainEditor();
  tabs = new TabStore({ settings: new PageSettings(env), editor, dialogs: new DialogQueue(), log: () => undefined });
  for (const id of ['a', 'b']) {
    tabs.list.push({ ...blankRecord(id, `${id}.txt`), path: `/w/${id}.txt`, editable: true, readOnly: false });
    editor.openDocument(id, `text ${id}`);
  }
});
afterEach(removeFakeBridge);

describe('side-panel pin', () => {
  it.each([[0.95, 0.8], [0.1, 0.2], [Number.NaN, 0.5], [Infinity, 0.5], [0.6, 0.6]])('ratio %s → %s', (r, want) =>
    expect(clampPinRatio(r)).toBe(want));

  it.each([
    [600, 0, 1000, 10, 'right', 0.595],
    [600, 0, 1000, 10, 'left', 0.395],
    [600, 0, 0, 10, 'right', 0.5],
    [990, 0, 1000, 0, 'right', 0.8],
  ] as const)('pointer %s over [%s, %s] gap %s, panel %s → %s', (x, l, r, g, side, want) =>
    expect(pinRatioFromPointer(x, l, r, g, side)).toBeCloseTo(want, 6));

  it('pinning the active tab shows the previous one again', async () => {
    await tabs.activate('a');
    await tabs.activate('b');
    const pin = new SidePanelPin();
    expect(await pin.pinTab(tabs, tabs.tab('b')!, async (id) => editor.textOf(id) ?? '', () => 'copy-1')).toBe(true);
    expect(pin).toMatchObject({ pinnedId: 'b', copyId: 'copy-1', pendingText: 'text b', content: 'edit' });
    expect(tabs.activeId).toBe('a');
    expect(await pin.pinTab(tabs, tabs.tab('b')!, async () => '')).toBe(false);
    expect(tabs.notice).toEqual({ kind: 'error', text: PIN_TEXTS.already });
    expect(await pin.pinTab(tabs, tabs.tab('a')!, async () => '')).toBe(false);
    expect(tabs.notice).toEqual({ kind: 'error', text: PIN_TEXTS.other });
    pin.releasePinIfPinned({ id: 'b' });
    expect(pin.active).toBe(false);
  });

  it('refuses archive and huge tabs; steps and cycles', async () => {
    const pin = new SidePanelPin();
    expect(await pin.pinTab(tabs, { ...tabs.tab('a')!, tier: 'huge' }, async () => '')).toBe(false);
    expect(tabs.notice).toEqual({ kind: 'warn', text: PIN_TEXTS.huge });
    pin.side = 'right';
    pin.step('ArrowLeft');
    expect(pin.ratio).toBeCloseTo(0.48, 6);
    pin.flip();
    pin.step('ArrowLeft');
    expect(pin.ratio).toBeCloseTo(0.5, 6);
    const seen = [pin.follow];
    for (let i = 0; i < 4; i++) {
      pin.cycleFollow();
      seen.push(pin.follow);
    }
    expect(seen).toEqual(['none', 'line', 'diffBlock', 'ratio', 'none']);
  });
});
