import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONTENT_DEBOUNCE_MS, LinkController, type LinkBridge, type LinkHost, type WindowLink } from './controller.svelte';

const link: WindowLink = {
  id: 'L1', sourceLabel: 'main', targetLabel: 'popout-a', kind: 'preview', mode: 'line', peerPath: '/w/a.md', sourceTabId: 't1',
};

function setup(label: string, text = 'hello') {
  const listeners = new Map<string, (m: { payload: unknown }) => void>();
  const sent: { target: string; event: string; payload: Record<string, unknown> }[] = [];
  const bridge: LinkBridge = {
    listen: async (event, fn) => {
      listeners.set(event, fn as (m: { payload: unknown }) => void);
      return () => listeners.delete(event);
    },
    emitTo: async (target, event, payload) => void sent.push({ target, event, payload: payload as Record<string, unknown> }),
    createLink: async () => link,
    listLinks: async () => [link],
    updateLinkMode: async (id, mode) => ({ ...link, id, mode }),
    removeLink: async () => null,
  };
  const calls: string[] = [];
  const host: LinkHost = {
    myLabel: label,
    activeTabId: () => 't1',
    activePath: () => '/w/a.md',
    tabInfo: () => ({ path: '/w/a.md', title: 'a.md' }),
    textOf: async () => text,
    scrollToLine: (l, f, r) => void calls.push(`line ${l} ${f} ${r}`),
    scrollToRatio: (r) => void calls.push(`ratio ${r}`),
    replaceContent: (id, t) => void calls.push(`content ${id} ${t.length}`),
    openAndGoto: (p, l, c) => void calls.push(`goto ${p} ${l}:${c}`),
  };
  let now = 1000;
  const c = new LinkController(bridge, () => now);
  return {
    c, host, sent, calls,
    fire: (event: string, payload: unknown) => listeners.get(event)?.({ payload }),
    tick: (ms: number) => (now += ms),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('window links', () => {
  it('line 40 received, local 41 within 150 ms: nothing is sent back', async () => {
    const s = setup('popout-a');
    await s.c.init(s.host);
    s.fire('sm://link-scroll', { linkId: 'L1', from: 'main', mode: 'line', line: 40, fraction: 0.5, ratio: 0.4 });
    expect(s.calls).toEqual(['line 40 0.5 0.4']);
    s.tick(100);
    s.c.onLocalScroll({ line: 41, fraction: 0, ratio: 0.41 });
    expect(s.sent).toEqual([]);
    s.tick(200);
    s.c.onLocalScroll({ line: 120, fraction: 0, ratio: 0.9 });
    expect(s.sent.map((x) => [x.target, x.event, x.payload.line])).toEqual([['main', 'sm://link-scroll', 120]]);
  });

  it('a text of 600,000 characters still scrolls the peer but sends no content', async () => {
    const s = setup('main', 'x'.repeat(600_000));
    await s.c.init(s.host);
    s.c.onLocalContent('t1');
    await vi.advanceTimersByTimeAsync(CONTENT_DEBOUNCE_MS + 5);
    s.c.onLocalScroll({ line: 10, fraction: 0, ratio: 0.1 });
    expect(s.sent.map((x) => x.event)).toEqual(['sm://link-scroll']);
  });

  it('a short text is sent once after the debounce to the content target', async () => {
    const src = setup('main', 'new text');
    await src.c.init(src.host);
    src.c.onLocalContent('t1');
    src.c.onLocalContent('t1');
    await vi.advanceTimersByTimeAsync(CONTENT_DEBOUNCE_MS + 5);
    expect(src.sent).toHaveLength(1);
    const dst = setup('popout-a');
    await dst.c.init(dst.host);
    dst.c.bindContentTarget('follower');
    dst.fire('sm://link-content', src.sent[0].payload);
    expect(dst.calls).toEqual(['content follower 8']);
  });

  it('events from a window that is not the peer, or of unknown links, are dropped', async () => {
    const s = setup('popout-a');
    await s.c.init(s.host);
    s.c.bindContentTarget('follower');
    s.fire('sm://link-scroll', { linkId: 'L1', from: 'popout-z', line: 5, ratio: 0.1 });
    s.fire('sm://link-content', { linkId: 'L1', from: 'popout-z', text: 'evil' });
    s.fire('sm://link-goto', { linkId: 'L9', from: 'main', path: '/etc/passwd', line: 1 });
    expect(s.calls).toEqual([]);
  });

  it('closing a tab removes the links that follow it, and only those no other open tab serves', async () => {
    const s = setup('main');
    const removed: string[] = [];
    s.c.bridge.removeLink = async (id) => void removed.push(id);
    const other: WindowLink = { ...link, id: 'L2', sourceTabId: 't2', peerPath: '/w/b.md' };
    const target: WindowLink = { ...link, id: 'L3', sourceLabel: 'popout-b', targetLabel: 'main', sourceTabId: 'p1', peerPath: '/w/c.md' };
    s.c.bridge.listLinks = async () => [link, other, target];
    await s.c.init(s.host);
    await s.c.tabClosed({ id: 't1', path: '/w/a.md' }, [{ id: 't2', path: '/w/b.md' }, { id: 't3', path: '/w/c.md' }]);
    expect(removed).toEqual(['L1']);
    expect(s.c.links.map((l) => l.id)).toEqual(['L2', 'L3']);
    // the followed file is still open in another tab: its link stays
    await s.c.tabClosed({ id: 't4', path: '/w/c.md' }, [{ id: 't3', path: '/w/c.md' }]);
    expect(removed).toEqual(['L1']);
    // a link the back end has already dropped still leaves the list
    s.c.bridge.removeLink = async () => Promise.reject(new Error('gone'));
    await s.c.tabClosed({ id: 't2', path: '/w/b.md' }, []);
    expect(s.c.links.map((l) => l.id)).toEqual(['L3']);
  });

  it('a removed link takes its badge away', async () => {
    const s = setup('main');
    await s.c.init(s.host);
    expect(s.c.linksOfTab({ id: 't1', path: '/w/a.md' })).toHaveLength(1);
    s.fire('sm://link-removed', { id: 'L1' });
    expect(s.c.linksOfTab({ id: 't1', path: '/w/a.md' })).toHaveLength(0);
  });
});
