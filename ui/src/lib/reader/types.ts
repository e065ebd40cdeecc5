// The records the reader commands take and answer, as the pages see them.

export interface FileRef {
  path: string;
  name: string;
  ext: string;
  size: number;
  mtime: number;
}

export type ReaderErrorKind = 'generic' | 'file-locked' | 'encrypted-archive' | 'unsupported-layout';

export interface ReaderError {
  kind: ReaderErrorKind;
  title: string;
  message: string;
}

export interface Progress {
  path: string;
  position: number;
  size: number;
  mtime: number;
  lastOpened: number;
  percent: number;
}

export interface TextAnchor {
  prefix: string;
  suffix: string;
  occurrence: number;
}

export type Rect = [number, number, number, number];

export interface AnnotationInput {
  path: string;
  engine: string;
  position: number;
  color: string;
  quote: string;
  note?: string | null;
  rects?: Rect[] | null;
  anchor?: TextAnchor | null;
}

export interface Annotation extends AnnotationInput {
  id: string;
  createdAt: number;
}

export interface ExcerptInput {
  kind: string;
  path?: string | null;
  engine?: string | null;
  position: number;
  quote: string;
  body: string;
  title: string;
  color: string;
  anchor?: TextAnchor | null;
}

export interface Excerpt extends ExcerptInput {
  id: string;
  createdAt: number;
}

export interface Bookmark {
  id: string;
  path: string;
  position: number;
  label: string;
  createdAt: number;
}

/** The back end's record of an opened document. */
export interface OpenedDocument {
  docId: string;
  engine: string;
  kind: string;
  pages: number;
  hasToc?: boolean;
  paper?: unknown;
  paperSource?: string;
  [key: string]: unknown;
}

export interface TocItem {
  title: string;
  page: number;
  level?: number;
  children?: TocItem[];
  [key: string]: unknown;
}

export interface TextRun {
  text: string;
  x: number;
  y: number;
  w: number;
  h: number;
  [key: string]: unknown;
}

export interface SearchOptions {
  caseSensitive?: boolean;
  wholeWord?: boolean;
}
