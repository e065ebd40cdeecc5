// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { titledTarget, watchTooltipTarget } from './tooltip-target';

describe('titledTarget', () => {
  it('is the nearest element with a title, with that title', () => {
    document.body.innerHTML = '<div title="outer"><span id="in">x</span></div><p id="bare">y</p>';
    const t = titledTarget(document.getElementById('in'));
    expect(t.el?.tagName).toBe('DIV');
    expect(t.title).toBe('outer');
    expect(titledTarget(document.getElementById('bare'))).toEqual({ el: null, title: null });
    expect(titledTarget(null)).toEqual({ el: null, title: null });
  });
});

describe('watchTooltipTarget', () => {
  let under: Element | null = null;
  let stop: () => void = () => undefined;
  const recheck = vi.fn();
  const move = (el: Element) => {
    under = el;
    el.dispatchEvent(new MouseEvent('pointermove', { bubbles: true, clientX: 10, clientY: 10 }));
  };

  beforeEach(() => {
    vi.useFakeTimers();
    recheck.mockClear();
    document.body.innerHTML = '<button id="a" title="路径 A">A</button><button id="b">B</button>';
    document.elementFromPoint = () => under;
    stop = watchTooltipTarget(window, recheck, 200);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it('asks once when the titled element under a resting pointer is removed', () => {
    const a = document.getElementById('a')!;
    move(a);
    vi.advanceTimersByTime(1000);
    expect(recheck).not.toHaveBeenCalled();
    a.remove();
    under = document.getElementById('b');
    vi.advanceTimersByTime(1000);
    expect(recheck).toHaveBeenCalledTimes(1);
    expect(recheck).toHaveBeenCalledWith(10, 10);
  });

  it('asks when the title changes or is taken off, and when another element covers it', () => {
    const a = document.getElementById('a')!;
    move(a);
    a.setAttribute('title', '路径 B');
    vi.advanceTimersByTime(200);
    expect(recheck).toHaveBeenCalledTimes(1);
    a.removeAttribute('title');
    vi.advanceTimersByTime(200);
    expect(recheck).toHaveBeenCalledTimes(2);

    a.setAttribute('title', '路径 A');
    move(a);
    const cover = document.createElement('div');
    cover.title = '别的';
    document.body.append(cover);
    under = cover;
    vi.advanceTimersByTime(200);
    expect(recheck).toHaveBeenCalledTimes(3);
  });

  it('does not watch an element without a title, nor after the pointer leaves the page', () => {
    const b = document.getElementById('b')!;
    move(b);
    under = document.getElementById('a');
    vi.advanceTimersByTime(1000);
    expect(recheck).not.toHaveBeenCalled();

    const a = document.getElementById('a')!;
    move(a);
    a.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: null }));
    a.remove();
    under = null;
    vi.advanceTimersByTime(1000);
    expect(recheck).not.toHaveBeenCalled();
  });
});
