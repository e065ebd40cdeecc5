import { describe, expect, it, vi } from 'vitest';
import { fetchHandedText, handedText, textRefOf, withHandedContent } from './text-handoff';

const URL_ = 'tl://localhost/text/0123456789abcdef0123456789abcdef';
const TEXT = '中文\r\nline 2\r\n𠀀 end';
const BYTES = new TextEncoder().encode(TEXT);

function fakeFetch(status = 200, body: Uint8Array = BYTES) {
  return vi.fn(async (_url: string) => new Response(status === 200 ? new Blob([body as BlobPart]) : 'not found', { status }));
}

describe('textRefOf', () => {
  it.each([
    [{ contentRef: { url: URL_, length: 3, encoding: 'utf-8' } }, { url: URL_, length: 3, encoding: 'utf-8' }],
    [{ contentRef: { url: URL_, length: 3 } }, { url: URL_, length: 3, encoding: 'utf-8' }],
    [{ contentRef: { url: URL_ } }, null],
    [{ contentRef: null }, null],
    [{ content: 'abc' }, null],
    ['a plain text answer', null],
    [null, null],
  ])('%j → %j', (raw, ref) => {
    expect(textRefOf(raw)).toEqual(ref);
  });
});

describe('fetchHandedText', () => {
  it('decodes the fetched UTF-8 bytes, CJK, astral characters and CRLF intact', async () => {
    const f = fakeFetch();
    expect(await fetchHandedText({ url: URL_, length: BYTES.length, encoding: 'utf-8' }, f)).toBe(TEXT);
    expect(f).toHaveBeenCalledWith(URL_, { cache: 'no-store' });
  });

  it.each([
    ['a refused handle', fakeFetch(404), 'HTTP 404'],
    ['a short body', fakeFetch(200, BYTES.slice(0, 5)), `收到 5 字节，应为 ${BYTES.length} 字节`],
    [
      'a failed fetch',
      vi.fn(async () => {
        throw new TypeError('Load failed');
      }),
      'TypeError: Load failed',
    ],
  ])('rejects %s with an application error', async (_name, f, detail) => {
    await expect(fetchHandedText({ url: URL_, length: BYTES.length, encoding: 'utf-8' }, f)).rejects.toEqual({
      kind: 'io',
      message: '从后台取回文本失败',
      detail,
    });
  });
});

describe('fetchHandedText in one piece from the shell', () => {
  const ref = { url: URL_, length: BYTES.length, encoding: 'utf-8' };
  it('takes the whole text from the shell and fetches nothing', async () => {
    const f = fakeFetch();
    const whole = vi.fn(async (_url: string) => TEXT);
    expect(await fetchHandedText(ref, undefined, whole)).toBe(TEXT);
    expect(whole).toHaveBeenCalledWith(URL_);
    expect(f).not.toHaveBeenCalled();
  });

  it.each([
    ['a refused handle', async () => Promise.reject(new Error('HTTP 404')), 'HTTP 404'],
    ['a failed conversion (empty text)', async () => '', `收到 0 个字符，应为 ${BYTES.length} 字节的文本`],
    ['a text longer than its bytes', async () => 'x'.repeat(BYTES.length + 1), `收到 ${BYTES.length + 1} 个字符，应为 ${BYTES.length} 字节的文本`],
  ])('rejects %s with an application error', async (_name, whole, detail) => {
    await expect(fetchHandedText(ref, undefined, whole)).rejects.toEqual({ kind: 'io', message: '从后台取回文本失败', detail });
  });

  it('fetches and decodes a text in another encoding', async () => {
    const bytes = new TextEncoder().encode('abc');
    const whole = vi.fn(async () => 'never');
    expect(await fetchHandedText({ url: URL_, length: 3, encoding: 'latin1' }, fakeFetch(200, bytes), whole)).toBe('abc');
    expect(whole).not.toHaveBeenCalled();
  });
});

describe('withHandedContent and handedText', () => {
  it('fill in a document answer and leave one that carries its text alone', async () => {
    const doc = { id: 'd1', content: '', size: 9, contentRef: { url: URL_, length: BYTES.length, encoding: 'utf-8' } };
    const filled = await withHandedContent(doc, fakeFetch());
    expect(filled).toEqual({ id: 'd1', content: TEXT, size: 9 });
    const inline = { id: 'd2', content: 'abc' };
    const f = fakeFetch();
    expect(await withHandedContent(inline, f)).toBe(inline);
    expect(f).not.toHaveBeenCalled();
  });

  it('turn a text answer into the text', async () => {
    expect(await handedText({ contentRef: { url: URL_, length: BYTES.length } }, fakeFetch())).toBe(TEXT);
    expect(await handedText('abc', fakeFetch())).toBe('abc');
  });
});
