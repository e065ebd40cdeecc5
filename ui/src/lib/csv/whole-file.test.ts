import { describe, expect, it } from 'vitest';
import {
  CANCELLED_STATUS, EXPIRED_AGAIN_ERROR, EXPIRED_ERROR, WholeFileSession, delimiterFor, jumpOffset, recordsPerPage,
  type CsvStreamApi, type Timers,
} from './whole-file.svelte';
import { rowAsTsv } from './tsv';

const tick = () => new Promise((r) => setTimeout(r, 0));
const settle = async () => {
  for (let i = 0; i < 10; i++) await tick();
};

interface Call {
  cmd: string;
  args: unknown[];
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function info(over: Record<string, unknown> = {}) {
  return {
    sessionId: 's1', version: 'v1', ready: true, totalRecords: 250, columns: 2, header: ['a', 'b'],
    numericColumns: [true, false], scannedBytes: 10, fileBytes: 10, progressRecords: 250, busy: false,
    operation: 'idle', error: null, ...over,
  };
}
function pageOf(offset: number, total = 250, over: Record<string, unknown> = {}) {
  const n = Math.max(0, Math.min(100, total - offset));
  return {
    info: info(over), offset, nextOffset: offset + n, totalRecords: total, truncated: false,
    recordNumbers: Array.from({ length: n }, (_, i) => offset + i + 1),
    rows: Array.from({ length: n }, (_, i) => [String(offset + i), 'x']),
  };
}

/** A command API whose answers the test gives by hand, or automatically by `auto`. */
function fakeApi(auto?: (cmd: string, args: unknown[]) => unknown) {
  const calls: Call[] = [];
  const make = (cmd: string) => (...args: unknown[]) =>
    new Promise((resolve, reject) => {
      const c = { cmd, args, resolve, reject };
      calls.push(c);
      if (auto) {
        try {
          const v = auto(cmd, args);
          if (v !== undefined) resolve(v);
        } catch (e) {
          reject(e);
        }
      }
    });
  const api: CsvStreamApi = {
    csvStreamOpen: make('open'),
    csvStreamPage: make('page'),
    csvStreamQuery: make('query'),
    csvStreamCancel: make('cancel'),
    csvStreamClose: make('close'),
  };
  return { api, calls, of: (cmd: string) => calls.filter((c) => c.cmd === cmd) };
}

function fakeTimers() {
  const pending = new Map<number, () => void>();
  let next = 1;
  const timers: Timers = {
    set: (fn) => {
      pending.set(next, fn);
      return next++;
    },
    clear: (h) => void pending.delete(h as number),
  };
  const fire = () => {
    const fns = [...pending.values()];
    pending.clear();
    fns.forEach((f) => f());
  };
  return { timers, pending, fire };
}

const standard = (cmd: string, args: unknown[]) => {
  if (cmd === 'open') return info();
  if (cmd === 'page') return pageOf(args[2] as number);
  if (cmd === 'close' || cmd === 'cancel') return null;
  return undefined;
};

describe('whole-file session', () => {
  it.each([
    [60, 83],
    [2, 100],
    [0, 100],
    [10_000, 1],
  ])('%d columns → %d records a page', (cols, want) => {
    expect(recordsPerPage(cols)).toBe(want);
  });

  it.each([
    ['/d/X.TSV', '', '\t'],
    ['/d/x.tsv', ';', ';'],
    ['/d/x.csv', '', null],
    ['/d/x.csv', '|', '|'],
  ])('%s with choice %j sends %j', (path, choice, want) => {
    expect(delimiterFor(path, choice)).toBe(want);
  });

  it.each([
    [0, 250, 0],
    [1e12, 250, 249],
    [NaN, 250, 0],
    [7.9, 250, 6],
  ])('jump %d of %d → offset %d', (target, total, want) => {
    expect(jumpOffset(target, total)).toBe(want);
  });

  it('opens with the tab delimiter for X.TSV and loads page 0', async () => {
    const f = fakeApi(standard);
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/X.TSV', null);
    await settle();
    expect(f.of('open')[0].args).toEqual(['/d/X.TSV', null, '\t']);
    expect(f.of('page')[0].args).toEqual(['s1', 'v1', 0, 100, null]);
    expect(s.statusLine()).toBe('结果 250 条 / 源数据 250 条；当前 1–100 条');
    expect(s.busy).toBe(false);
  });

  it('polls while indexing; cancel stops the polling and shows the cancel status', async () => {
    const f = fakeApi((cmd, args) =>
      cmd === 'open' ? info({ ready: false, busy: true, operation: 'index' }) : cmd === 'page' ? pageOf(args[2] as number, 0, { ready: false, busy: true, operation: 'index' }) : null,
    );
    const t = fakeTimers();
    const s = new WholeFileSession(f.api, t.timers);
    await s.open('/d/a.csv', null);
    await settle();
    expect(s.busy).toBe(true);
    expect(s.statusLine()).toMatch(/^建立记录索引：已扫描 10 \/ 10 字节；250 条记录/);
    expect(t.pending.size).toBe(1);
    t.fire();
    await settle();
    expect(f.of('page').length).toBe(2);
    expect(t.pending.size).toBe(1);
    await s.cancel();
    expect(t.pending.size).toBe(0);
    expect(f.of('cancel')[0].args).toEqual(['s1']);
    expect(s.status).toBe(CANCELLED_STATUS);
    expect(s.busy).toBe(false);
    expect(s.statusLine()).toBe(`结果 0 条 / 源数据 250 条；当前 0–0 条 ${CANCELLED_STATUS}`);
    await s.loadPage(0);
    expect(f.of('page').length).toBe(2);
    // only a reopen brings the view back, with a new session; the old one is closed
    await s.reopen();
    expect(f.of('close').length).toBe(1);
    expect(s.cancelled).toBe(false);
  });

  it('builds the query from the set parts only and shows the result', async () => {
    const f = fakeApi((cmd, args) => (cmd === 'query' ? { queryId: 'q1', totalRecords: 5, stats: null } : cmd === 'page' && args[4] === 'q1' ? pageOf(0, 5) : standard(cmd, args)));
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    await settle();
    s.search = 'needle';
    s.sortCol = 0;
    s.descending = true;
    await s.execute();
    await settle();
    expect(f.of('query')[0].args[2]).toEqual({ search: 'needle', sort: { column: 0, descending: true, numeric: false } });
    expect(s.queryId).toBe('q1');
    expect(s.page?.totalRecords).toBe(5);
    expect(s.appliedSummary(() => '')).toBe('已执行：检索“needle” · 第 1 列降序（数值）。上方条件修改后需点击执行才生效。');
    s.filterCol = 1;
    s.filterOp = 'isEmpty';
    s.filterValue = 'ignored';
    s.statsCol = 0;
    await s.execute(true);
    expect(f.of('query')[1].args[2]).toEqual({ search: 'needle', filters: [{ column: 1, op: 'isEmpty', value: '' }], statsColumn: 0 });
  });

  it('two expiries re-run the query; a third shows the expired error', async () => {
    const expired = { kind: 'expired', message: 'CSV query expired; run the query again' };
    let queries = 0;
    const f = fakeApi((cmd, args) => {
      if (cmd === 'query') return { queryId: `q${++queries}`, totalRecords: 250, stats: null };
      if (cmd === 'page' && args[4]) throw expired;
      return standard(cmd, args);
    });
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    await settle();
    await s.execute();
    await settle();
    expect(queries).toBe(3);
    expect(s.error).toBe(EXPIRED_ERROR);
  });

  it('an expiry of the re-run itself shows the repeated-expiry error', async () => {
    const expired = { kind: 'expired', message: 'x' };
    let queries = 0;
    const f = fakeApi((cmd, args) => {
      if (cmd === 'query') {
        if (++queries > 1) throw expired;
        return { queryId: 'q1', totalRecords: 250, stats: null };
      }
      if (cmd === 'page' && args[4]) throw expired;
      return standard(cmd, args);
    });
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    await settle();
    await s.execute();
    await settle();
    expect(s.error).toBe(EXPIRED_AGAIN_ERROR);
  });

  it('drops the answers of an old generation and closes a late session', async () => {
    const f = fakeApi();
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    const first = s.open('/d/old.csv', null);
    const second = s.open('/d/new.csv', null);
    f.of('open')[1].resolve(info({ sessionId: 's2', header: ['new'] }));
    await settle();
    f.of('page')[0].resolve(pageOf(0, 250, { sessionId: 's2', header: ['new'] }));
    f.of('open')[0].resolve(info({ sessionId: 's1', header: ['old'] }));
    await Promise.all([first, second]);
    await settle();
    expect(s.info?.header).toEqual(['new']);
    expect(f.of('close').map((c) => c.args[0])).toEqual(['s1']);
  });

  it('drops an older page answer', async () => {
    const f = fakeApi((cmd, args) => (cmd === 'page' ? undefined : standard(cmd, args)));
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    const opened = s.open('/d/a.csv', null);
    await settle();
    f.of('page')[0].resolve(pageOf(0));
    await opened;
    const a = s.loadPage(100);
    const b = s.loadPage(200);
    f.of('page')[2].resolve(pageOf(200));
    f.of('page')[1].resolve(pageOf(100));
    expect(await a).toBe(false);
    expect(await b).toBe(true);
    expect(s.page?.offset).toBe(200);
  });

  it('pages forward, back and by jump', async () => {
    const f = fakeApi(standard);
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    await settle();
    await s.next();
    await s.next();
    expect(s.page?.offset).toBe(200);
    expect(s.canNext).toBe(false);
    expect(s.pageStack).toEqual([0, 100]);
    await s.prev();
    expect(s.page?.offset).toBe(100);
    s.jumpTarget = 1e12;
    await s.jump();
    expect(s.page?.offset).toBe(249);
    expect(s.pageStack).toEqual([]);
    s.jumpTarget = 0;
    await s.jump();
    expect(s.page?.offset).toBe(0);
  });

  it('shows a page error and the statistics line', async () => {
    const f = fakeApi((cmd, args) => {
      if (cmd === 'query') return { queryId: 'q', totalRecords: 3, stats: { column: 0, count: 3, empty: 1, numericCount: 2, sum: 7, min: 2, max: 5, numeric: true, unique: 2, uniqueCapped: false } };
      if (cmd === 'page' && args[2] === 100) throw { kind: 'io', message: 'CSV source changed; close and reopen this session' };
      return standard(cmd, args);
    });
    const s = new WholeFileSession(f.api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    await settle();
    await s.next();
    expect(s.error).toBe('CSV source changed; close and reopen this session');
    s.statsCol = 0;
    await s.execute();
    expect(s.statsLine()).toBe('全部结果统计：计数 3，空值 1，不同值 2，数值 2，求和 7，均值 3.5，最小 2，最大 5');
  });

  it('filter warnings', async () => {
    const s = new WholeFileSession(fakeApi(standard).api, fakeTimers().timers);
    await s.open('/d/a.csv', null);
    s.filterCol = 1;
    s.filterOp = 'gt';
    s.filterValue = 'abc';
    expect(s.filterWarnings()).toEqual(['该条件要求比较值是数字。', '这一列不是数字列，用数值条件筛不出任何行（与表格视图同一规则）。']);
    s.filterCol = 0;
    s.filterValue = '-1.5e3';
    expect(s.filterWarnings()).toEqual([]);
  });

  it('copies a row as quoted TSV', () => {
    expect(rowAsTsv(['1', 'a,"b"', 'x\ny'])).toBe('1\t"a,""b"""\t"x\ny"');
  });
});
