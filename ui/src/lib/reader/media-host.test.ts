import { afterEach, describe, expect, it } from 'vitest';
import { PageSettings } from '../settings.svelte';
import { DialogQueue } from '../tabs/dialog-queue.svelte';
import { PlainEditor } from '../tabs/editor-port.svelte';
import { TabStore } from '../tabs/tab-store.svelte';
import { flush, installFakeBridge, removeFakeBridge } from '../testing/fake-bridge';
import { MediaHost, MediaOwnership, MEDIA_HOST_ID } from './media-host';

function fakeDoc() {
  const byId = new Map<string, unknown>();
  const make = (tag: string) => {
    const el: Record<string, unknown> & { children: unknown[] } = {
      tagName: tag.toUpperCase(), paused: true, preload: '', parentElement: null, style: {}, id: '', children: [],
      log: [] as string[],
      setAttribute() {},
      appendChild(c: { parentElement: unknown }) {
        c.parentElement = el;
        return c;
      },
      pause() {
        (el.log as string[]).push('pause');
        el.paused = true;
      },
      play() {
        (el.log as string[]).push('play');
        el.paused = false;
      },
      load() {
        (el.log as string[]).push('load');
      },
      removeAttribute(n: string) {
        (el.log as string[]).push(`remove ${n}`);
      },
      remove() {
        (el.log as string[]).push('remove');
        el.parentElement = null;
      },
    };
    return el;
  };
  const body = make('body');
  const doc = {
    createElement: (t: string) => make(t),
    getElementById: (id: string) => byId.get(id) ?? null,
    body: {
      appendChild: (el: { id: string }) => {
        byId.set(el.id, el);
        return el;
      },
    },
  };
  void body;
  return doc;
}

describe('media host and ownership', () => {
  it('claiming playback in tab 2 destroys tab 1\'s parked element', () => {
    const doc = fakeDoc();
    const host = new MediaHost(() => doc as never);
    const own = new MediaOwnership(host);
    const one = host.element('t1', 'audio') as unknown as { log: string[]; preload: string };
    expect(one.preload).toBe('auto');
    expect(doc.getElementById(MEDIA_HOST_ID)).not.toBeNull();
    own.claim('t1');
    expect(host.isParked('t1')).toBe(true);
    own.claim('t2');
    expect(host.lookup('t1')).toBeNull();
    expect(one.log).toEqual(['pause', 'remove src', 'load', 'remove']);
    expect(own.isOwner('t2')).toBe(true);
  });

  it('an attached element is not destroyed when the owner changes', () => {
    const doc = fakeDoc();
    const host = new MediaHost(() => doc as never);
    const own = new MediaOwnership(host);
    host.element('t1', 'video');
    host.attach('t1', doc.createElement('div') as never);
    own.claim('t1');
    own.claim('t2');
    expect(host.lookup('t1')).not.toBeNull();
  });

  it('yield pauses the playing owner; resume plays it again', () => {
    const doc = fakeDoc();
    const host = new MediaHost(() => doc as never);
    const own = new MediaOwnership(host);
    const el = host.element('t1', 'audio') as unknown as { paused: boolean; log: string[] };
    own.claim('t1');
    el.paused = false;
    own.yieldFor('t2');
    expect([el.paused, own.yielded]).toEqual([true, true]);
    own.resume('t1');
    expect([el.paused, own.yielded]).toEqual([false, false]);
    own.closeTab('t1');
    expect([own.ownerTabId, host.lookup('t1')]).toEqual([null, null]);
  });
});

describe('closing a tab stops its media', () => {
  afterEach(removeFakeBridge);

  function storeWithMedia() {
    installFakeBridge({
      save_settings: (a: Record<string, unknown>) => a.settings,
      open_file: (a: Record<string, unknown>) => {
        const p = String(a.path);
        const id = p.split('/').pop()!.replace('.txt', '');
        return {
          id, path: p, title: `${id}.txt`, content: '', encoding: 'utf8', encodingDetected: true, size: 0,
          tier: 'normal', mtime: 1700000000, lineCount: 1, lineEnding: 'lf', eolProfile: null, isBinary: false,
          decodedLosslessly: true, magic: null,
        };
      },
      drop_tab: null,
      sync_tab_content: null,
      take_tab_content: () => '',
    });
    const doc = fakeDoc();
    const host = new MediaHost(() => doc as never);
    const own = new MediaOwnership(host);
    const settings = new PageSettings({
      storage: () => null, matchMedia: () => null, root: () => null, log: () => undefined,
      refreshPreviewStyle: () => undefined,
    });
    let n = 0;
    const store = new TabStore({
      settings, editor: new PlainEditor(), dialogs: new DialogQueue(), media: own, uuid: () => `u${++n}`,
      log: () => undefined,
    });
    store.setPlatform('linux');
    return { store, host, own };
  }

  type Played = { paused: boolean; log: string[] };

  it.each([
    ['the playing background owner', 'a', true],
    ['a tab whose player sits in its view', 'b', false],
  ] as const)('%s: paused, source dropped, element removed, ownership gone', async (_name, id, owner) => {
    const { store, host, own } = storeWithMedia();
    for (const t of ['a', 'b', 'c']) await store.openPath(`/w/${t}.txt`);
    await flush();
    const el = host.element(id, 'video') as unknown as Played;
    if (owner) own.claim(id);
    else host.attach(id, { appendChild: () => undefined });
    el.paused = false;
    const other = host.element('c', 'audio') as unknown as Played;
    await store.close(id);
    expect(el.paused).toBe(true);
    expect(el.log).toEqual(['pause', 'remove src', 'load', 'remove']);
    expect(host.lookup(id)).toBeNull();
    expect(own.ownerTabId).toBeNull();
    // The other tabs' players are left alone.
    expect([host.lookup('c'), other.log]).toEqual([other, []]);
  });

  it('closing all tabs releases every player; a tab without media closes as before', async () => {
    const { store, host } = storeWithMedia();
    for (const t of ['a', 'b', 'c']) await store.openPath(`/w/${t}.txt`);
    await flush();
    host.element('a', 'audio');
    host.element('c', 'video');
    await store.closeAll();
    expect(store.list).toEqual([]);
    expect([host.lookup('a'), host.lookup('c')]).toEqual([null, null]);
  });
});
