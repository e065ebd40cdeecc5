// One Markdown render as plain data in and out, so that it can run in the render worker or, when
// no worker can be started, on the page: the text, the image rules and the URL bases go in; the
// HTML by block, the outline and the image files to open come back.
import { imageResolver } from '../preview/image-policy';
import { setUrlBases, type UrlBases } from '../urls';
import { renderMarkdownBlocks, type OutlineEntry } from './render';

export interface MarkdownJob {
  text: string;
  allowRemote: boolean;
  withOutline: boolean;
  platform?: 'linux' | 'windows';
  /** The document's folder, for the pictures its relative references name. */
  folder?: string;
}

export interface MarkdownResult {
  /** The HTML of each top-level block; joined, the whole rendering. */
  blocks: string[];
  outline: OutlineEntry[];
  /** Local picture files (never folders) the frame needs opened to the asset scheme. */
  files: string[];
}

export function runMarkdownJob(job: MarkdownJob): MarkdownResult {
  const files: string[] = [];
  const opts = { imageUrl: imageResolver({ allowRemote: job.allowRemote, platform: job.platform, folder: job.folder }, files) };
  const r = renderMarkdownBlocks(job.text, opts, job.withOutline);
  return { blocks: r.blocks, outline: r.outline, files };
}

export interface MarkdownRequest {
  type: 'render';
  id: number;
  job: MarkdownJob;
  /** The page's URL bases: image URLs in the worker are built from the same ones. */
  bases: UrlBases;
}

export type MarkdownReply = { type: 'rendered'; id: number; result: MarkdownResult } | { type: 'failed'; id: number; message: string };

/** The worker's answer to one message (null for anything that is not a render request). */
export function answerMarkdownRequest(msg: unknown): MarkdownReply | null {
  const m = msg as Partial<MarkdownRequest> | null;
  if (!m || m.type !== 'render' || typeof m.id !== 'number' || !m.job || typeof m.job.text !== 'string') return null;
  try {
    if (m.bases) setUrlBases(m.bases);
    return { type: 'rendered', id: m.id, result: runMarkdownJob(m.job) };
  } catch (e) {
    return { type: 'failed', id: m.id, message: e instanceof Error ? e.message : String(e) };
  }
}
