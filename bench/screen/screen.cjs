// Screen changes as the X server makes them, read from damage-watch (built by the run scripts
// into their work folder and named by KL_DAMAGE_WATCH). A page records the wall-clock time of
// each input (Date.now()) and the time after which nothing of it can still be drawing; the
// figure for one input is its last screen change in that span, so it holds whether the page
// was painted in software by the web process or composited after it.
'use strict';
const { spawn } = require('node:child_process');

function watchScreen() {
  const exe = process.env.KL_DAMAGE_WATCH;
  if (!exe) return null;
  const child = spawn(exe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = [];
  let buf = '';
  let ready;
  const started = new Promise((r) => (ready = r));
  child.stdout.on('data', (d) => {
    buf += d;
    for (let i; (i = buf.indexOf('\n')) >= 0; buf = buf.slice(i + 1)) {
      const line = buf.slice(0, i);
      if (line === 'ready') { ready(); continue; }
      const f = line.split(' ').map(Number);
      if (f.length === 5) events.push({ t: f[0], x: f[1], y: f[2], w: f[3], h: f[4] });
    }
  });
  child.once('exit', () => ready());
  return {
    started,
    // For each [input time, end of its span]: the last change in the span after the input, in
    // ms from the input, or null when nothing changed (counted as a failure by the caller).
    spans(list, filter = () => true) {
      if (process.env.KL_SCREEN_DEBUG) {
        for (const [t0, t1] of list.slice(0, 3))
          console.log('span', events.filter((e) => e.t >= t0 - 5 && e.t < t1).map((e) => `+${(e.t - t0).toFixed(1)} ${e.x},${e.y} ${e.w}x${e.h}`).join(' | '));
      }
      return list.map(([t0, t1]) => {
        let last = null;
        for (const e of events) if (e.t >= t0 && e.t < t1 && filter(e)) last = e.t - t0;
        return last;
      });
    },
    /** The changes made from t0 (wall clock ms) up to t1. */
    raw(t0, t1) { return events.filter((e) => e.t >= t0 && e.t < t1); },
    // Where the page's top left corner is on the screen: the page changed a w×h box at (x, y) of
    // its own at t0, on purpose, and the first change of that size after t0 is that box.
    offset(t0, { x, y, w, h }) {
      const e = events.find((c) => c.t >= t0 && c.w === w && c.h === h);
      return e ? { dx: e.x - x, dy: e.y - y } : null;
    },
    // For each [input time, end of its span, box in page pixels]: the first change in the span
    // that covers part of the box (moved by the page's offset), in ms from the input, or null.
    firstOver(list, { dx, dy }) {
      return list.map(([t0, t1, r]) => {
        const x0 = r.x + dx, y0 = r.y + dy, x1 = x0 + r.w, y1 = y0 + r.h;
        const e = events.find((c) => c.t >= t0 && c.t < t1 && c.x < x1 && c.x + c.w > x0 && c.y < y1 && c.y + c.h > y0);
        return e ? e.t - t0 : null;
      });
    },
    stop() { child.kill(); },
  };
}

module.exports = { watchScreen };
