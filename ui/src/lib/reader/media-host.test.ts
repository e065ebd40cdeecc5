import { describe, expect, it } from 'vitest';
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
