import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorkerLike } from '../search/search-runner';
import { resetUrlBases, setUrlBases } from '../urls';
import { PreviewFrame } from '../preview/preview-frame';
import { renderMarkdown } from './render';
import { MarkdownRenderClient } from './render-client';
import { runMarkdownJob, type MarkdownJob, type MarkdownReply } from './render-job';

type Answer = (msg: unknown) => MarkdownReply | null;

// The worker side with module state of its own, as a real worker has: a fresh copy of the job
// module (and of the URL bases under it), messages and answers copied by structured clone.
async function workerSide(): Promise<Answer> {
  vi.resetModules();
  const mod = await import('./render-job');
  return mod.answerMarkdownRequest;
}

class FakeWorker implements WorkerLike {
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  sent: unknown[] = [];
  terminated = false;
  constructor(private readonly answer: Answer, private readonly auto = true) {}
  postMessage(msg: unknown): void {
    const copy = structuredClone(msg);
    this.sent.push(copy);
    if (this.auto) setTimeout(() => this.deliver(copy), 0);
  }
  deliver(msg: unknown = this.sent.shift()): void {
    const r = this.answer(msg);
    if (r) this.onmessage?.({ data: structuredClone(r) } as MessageEvent);
  }
  fail(): void {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
  terminate(): void {
    this.terminated = true;
  }
}

afterEach(() => resetUrlBases());

const table: [string, Partial<MarkdownJob>][] = [
  ['headings with the outline', { text: '# One\n\ntext *em*\n\n## Two `c`\n\nSub\n---\n', withOutline: true }],
  ['table, tasks and a fence', { text: '| a | b |\n|:-|-:|\n| 1 | 2 |\n\n- [x] done\n- [ ] todo\n\n```sql x\nselect 1;\n```\n' }],
  ['images: remote blocked, local, relative', { text: '![r](https://h.example/a.png) ![l](</home/u/my pics/a b.png>) ![q](rel.png) ![p](/etc/passwd)' }],
  ['remote images allowed go through the proxy', { text: '![r](https://h.example/a.png)', allowRemote: true }],
  ['raw HTML stays text', { text: '<script>alert(1)</script>\n\n<img src=x onerror=y()>\n\na <b>b</b> &copy; & c' }],
  ['references and entities', { text: '[Docs][API]\n\n[api]: <https://e.x/api>\n\n&amp; &#x41; &nope;' }],
  ['deep nesting', { text: '>'.repeat(3000) + ' deep\n', withOutline: true }],
  ['empty text', { text: '' }],
];

describe('Markdown render worker', () => {
  it.each(table)('gives the same result as rendering on the page: %s', async (_n, partial) => {
    // Bases that differ from the defaults: the worker must build image URLs from the page's.
    setUrlBases({ asset: 'asset://files/', smpreview: 'smpreview://proxy/' });
    const job: MarkdownJob = { text: '', allowRemote: false, withOutline: false, ...partial };
    const answer = await workerSide();
    const client = new MarkdownRenderClient(() => new FakeWorker(answer), () => Promise.reject(new Error('not on the page')));
    const viaWorker = await client.render({}, job);
    const direct = runMarkdownJob(job);
    expect(viaWorker).toEqual(direct);
    const html = viaWorker!.blocks.join('');
    expect(html).toBe(renderMarkdown(job.text, {
      imageUrl: (u) => (u.startsWith('https') ? (job.allowRemote ? { src: `smpreview://proxy/img/${encodeURIComponent(u)}` } : { blocked: true, note: '远程图片已按「默认不联网」屏蔽（可在设置里开启）' }) : u.startsWith('/') ? { src: `asset://files/${u.slice(1).split('/').map(encodeURIComponent).join('/')}` } : undefined),
    }));
    if (job.text.includes('my pics')) {
      expect(viaWorker!.files).toEqual(['/home/u/my pics/a b.png']);
      expect(html).toContain('src="asset://files/home/u/my%20pics/a%20b.png"');
    }
  }, 60000);

  it('replaces a waiting job by the same owner\'s newer one; other owners keep theirs', async () => {
    const answer = await workerSide();
    const w = new FakeWorker(answer, false);
    const client = new MarkdownRenderClient(() => w);
    const [a, b] = [{}, {}];
    const first = client.render(a, { text: '# 1', allowRemote: false, withOutline: false });
    const second = client.render(a, { text: '# 2', allowRemote: false, withOutline: false });
    const other = client.render(b, { text: '# b', allowRemote: false, withOutline: false });
    const third = client.render(a, { text: '# 3', allowRemote: false, withOutline: false });
    expect(await second).toBeNull();
    expect(w.sent).toHaveLength(1);
    w.deliver();
    expect((await first)!.blocks).toEqual(['<h1 data-line="1">1</h1>']);
    w.deliver();
    expect((await other)!.blocks).toEqual(['<h1 data-line="1">b</h1>']);
    w.deliver();
    expect((await third)!.blocks).toEqual(['<h1 data-line="1">3</h1>']);
  });

  it.each([
    ['cannot be started', 'throw'],
    ['fails to load', 'error'],
  ])('renders on the page when the worker %s', async (_n, how) => {
    const answer = await workerSide();
    const made: FakeWorker[] = [];
    const client = new MarkdownRenderClient(() => {
      if (how === 'throw') throw new Error('refused');
      const w = new FakeWorker(answer, false);
      made.push(w);
      return w;
    });
    const job = { text: '# x\n\n![i](/a/b.png)', allowRemote: false, withOutline: true };
    const p = client.render({}, job);
    made[0]?.fail();
    expect(await p).toEqual(runMarkdownJob(job));
    expect(client.onPage).toBe(true);
    expect(made.every((w) => w.terminated)).toBe(true);
  });
});

describe('PreviewFrame with the render worker', () => {
  function frameWithHost(client: MarkdownRenderClient) {
    const roots: string[] = [];
    const f = new PreviewFrame({ allowRemote: () => false, fontSize: () => 14, renderer: client, allowFile: () => Promise.resolve() });
    f.host = {
      ready: true,
      mount() {},
      setBlocks(blocks: string[]) { roots.push(blocks.join('')); },
      anchorLine: () => null,
      destroy() {},
    } as unknown as PreviewFrame['host'];
    return { f, roots };
  }

  it('asks for the pictures it shows, one file each, relative ones from the document\'s folder', async () => {
    const answer = await workerSide();
    const files: string[] = [];
    const f = new PreviewFrame({
      allowRemote: () => false, fontSize: () => 14,
      renderer: new MarkdownRenderClient(() => new FakeWorker(answer), () => Promise.reject(new Error('not on the page'))),
      allowFile: (p) => (files.push(p), Promise.resolve()),
    });
    f.host = { ready: true, mount() {}, setBlocks() {}, anchorLine: () => null, destroy() {} } as unknown as PreviewFrame['host'];
    f.setDocument(
      '![](/etc/x.png) ![](/home/u/.ssh/k.png) ![](/etc/passwd) ![](/etc/x.png) ![](<my pics/a b.png>) ![](../up.gif?v=2) ![](notes.txt) ![](photo)',
      '/d/e/a.md', 'md');
    await f.renderNow();
    expect(files).toEqual(['/etc/x.png', '/home/u/.ssh/k.png', '/d/e/my pics/a b.png', '/d/up.gif']);
  });

  it('drops a render that a newer edit overtook and shows the newer one', async () => {
    const answer = await workerSide();
    const w = new FakeWorker(answer, false);
    const { f, roots } = frameWithHost(new MarkdownRenderClient(() => w));
    f.setDocument('# old', '/d/a.md', 'md');
    const first = f.renderNow();
    await Promise.resolve();
    f.setDocument('# new', '/d/a.md', 'md');
    const second = f.renderNow();
    await Promise.resolve();
    w.deliver();
    await first;
    expect(roots).toEqual([]);
    w.deliver();
    await second;
    expect(roots).toEqual(['<h1 data-line="1">new</h1>']);
    f.destroy();
  });

  it('reads an edited text only when the render is due, and drops the render the edit overtook', async () => {
    const answer = await workerSide();
    const w = new FakeWorker(answer, false);
    const { f, roots } = frameWithHost(new MarkdownRenderClient(() => w));
    f.setDocument('# old', '/d/a.md', 'md');
    const first = f.renderNow();
    await Promise.resolve();
    const reads: string[] = [];
    let text = '# typed';
    f.edited(async () => (reads.push(text), text));
    text = '# typed more';
    f.edited(async () => (reads.push(text), text));
    expect(reads).toEqual([]);
    w.deliver();
    await first;
    expect(roots).toEqual([]);
    const second = f.renderNow();
    await new Promise((r) => setTimeout(r, 0));
    w.deliver();
    await second;
    expect(reads).toEqual(['# typed more']);
    expect(roots).toEqual(['<h1 data-line="1">typed more</h1>']);
    f.destroy();
  });

  it('stops the worker of a render an edit overtook, and the next render starts a fresh one', async () => {
    const answer = await workerSide();
    const made: FakeWorker[] = [];
    const client = new MarkdownRenderClient(() => {
      const w = new FakeWorker(answer, false);
      made.push(w);
      return w;
    });
    const { f, roots } = frameWithHost(client);
    f.setDocument('# old', '/d/a.md', 'md');
    const first = f.renderNow();
    await Promise.resolve();
    expect(made).toHaveLength(1);
    f.edited(async () => '# new');
    await first;
    expect(made[0].terminated).toBe(true);
    // Another owner's job is not stopped by this one's edit.
    const other = client.render({}, { text: '# other', allowRemote: false, withOutline: false });
    f.edited(async () => '# new');
    expect(made).toHaveLength(2);
    expect(made[1].terminated).toBe(false);
    made[1].deliver();
    expect((await other)?.blocks).toEqual(['<h1 data-line="1">other</h1>']);
    const second = f.renderNow();
    await new Promise((r) => setTimeout(r, 0));
    made[1].deliver();
    await second;
    expect(roots).toEqual(['<h1 data-line="1">new</h1>']);
    f.destroy();
  });

  it('asks once for the same text while its render is under way', async () => {
    const answer = await workerSide();
    const w = new FakeWorker(answer, false);
    const { f, roots } = frameWithHost(new MarkdownRenderClient(() => w));
    f.setDocument('# same', null, 'md');
    const first = f.renderNow();
    const again = f.renderNow();
    await again;
    await Promise.resolve();
    expect(w.sent).toHaveLength(1);
    w.deliver();
    await first;
    expect(roots).toEqual(['<h1 data-line="1">same</h1>']);
    f.destroy();
  });
});

describe('PreviewFrame: a line asked for before the first render', () => {
  it('is where the render arrives', async () => {
    const answer = await workerSide();
    const w = new FakeWorker(answer, false);
    const lines: (number | null)[] = [];
    const f = new PreviewFrame({ allowRemote: () => false, fontSize: () => 14, renderer: new MarkdownRenderClient(() => w), allowFile: () => Promise.resolve() });
    f.host = {
      ready: true,
      mount() {},
      setBlocks(_b: string[], line: number | null) { lines.push(line); },
      anchorLine: () => null,
      yForLine: () => null,
      maxScroll: () => 0,
      scrollTo() {},
      destroy() {},
    } as unknown as PreviewFrame['host'];
    f.setDocument('# a\n\ntext\n', null, 'md');
    const p = f.renderNow();
    await Promise.resolve();
    f.scrollToLine(3);
    w.deliver();
    await p;
    expect(lines).toEqual([3]);
    f.destroy();
  });
});
