// Large texts come from the back end as bytes over the `tl` scheme: a command answers a
// one-time handle ("contentRef") in place of the text, and the page takes the UTF-8 bytes in
// one piece (the shell's whole-answer call, else a fetch) and decodes them in one pass. The
// JSON string they replace was copied about five times on its way into the page.
import { wholeTextLoader } from './bridge';

/** What a command answers in place of a text it handed over. */
export interface TextRef {
  url: string;
  length: number;
  encoding: string;
}

/** The reference of an answer, or null when the answer carries its text itself. */
export function textRefOf(raw: unknown): TextRef | null {
  if (raw === null || typeof raw !== 'object') return null;
  const ref = (raw as { contentRef?: unknown }).contentRef;
  if (ref === null || typeof ref !== 'object') return null;
  const { url, length, encoding } = ref as Partial<TextRef>;
  if (typeof url !== 'string' || typeof length !== 'number') return null;
  return { url, length, encoding: typeof encoding === 'string' ? encoding : 'utf-8' };
}

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

function handoffError(detail: string): { kind: string; message: string; detail: string } {
  return { kind: 'io', message: '从后台取回文本失败', detail };
}

/** The UTF-8 bytes behind `url`, fetched. */
async function fetchBytes(url: string, fetchFn: Fetch): Promise<ArrayBuffer> {
  let res: Response;
  try {
    res = await fetchFn(url, { cache: 'no-store' });
  } catch (e) {
    throw handoffError(String(e));
  }
  if (!res.ok) throw handoffError(`HTTP ${res.status}`);
  return res.arrayBuffer();
}

/**
 * The text behind `ref`; rejects with an application error when it cannot be had whole. In
 * the shell the text comes as one string in a call's reply (`whole`); else, and with
 * `fetchFn` (tests), the bytes are fetched and decoded here.
 */
export async function fetchHandedText(
  ref: TextRef,
  fetchFn?: Fetch,
  whole: ((url: string) => Promise<string>) | null = fetchFn ? null : wholeTextLoader(),
): Promise<string> {
  if (whole && /^utf-?8$/i.test(ref.encoding)) {
    let text: string;
    try {
      text = await whole(ref.url);
    } catch (e) {
      throw handoffError(e instanceof Error ? e.message : String(e));
    }
    // A UTF-8 byte is at most one UTF-16 unit and three bytes at least one: a text outside
    // that range (a failed conversion gives an empty one) is a lost text.
    if (typeof text !== 'string' || text.length > ref.length || text.length * 3 < ref.length) {
      throw handoffError(`收到 ${typeof text === 'string' ? text.length : 0} 个字符，应为 ${ref.length} 字节的文本`);
    }
    return text;
  }
  const bytes = await fetchBytes(ref.url, fetchFn ?? fetch);
  // A short body is a lost text, never a shorter document.
  if (bytes.byteLength !== ref.length) throw handoffError(`收到 ${bytes.byteLength} 字节，应为 ${ref.length} 字节`);
  return new TextDecoder(ref.encoding).decode(bytes);
}

/** A document answer with its `content` filled in from its reference, if it has one. */
export async function withHandedContent<T>(doc: T, fetchFn?: Fetch): Promise<T> {
  const ref = textRefOf(doc);
  if (!ref) return doc;
  const content = await fetchHandedText(ref, fetchFn);
  const out: Record<string, unknown> = { ...(doc as object), content };
  delete out.contentRef;
  return out as T;
}

/** A text answer (a JSON string, or a reference to the text) as the text. */
export async function handedText(raw: unknown, fetchFn?: Fetch): Promise<unknown> {
  const ref = textRefOf(raw);
  return ref ? fetchHandedText(ref, fetchFn) : raw;
}
