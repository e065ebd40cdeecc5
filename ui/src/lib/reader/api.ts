// The reader commands, one method each: the reader views and the workspace reach the reading
// engine only through here. Nothing is added to the commands: no retries, no caching; a failed
// command rejects with the back end's error value.
import { invoke } from '../bridge';
import type {
  Annotation,
  AnnotationInput,
  Bookmark,
  Excerpt,
  ExcerptInput,
  FileRef,
  OpenedDocument,
  Progress,
  SearchOptions,
} from './types';

type Args = Record<string, unknown>;
const call = <T = unknown>(cmd: string, args: Args = {}) => invoke<T>(cmd, args);

export const ReaderApi = {
  openDocument: (file: FileRef) => call<OpenedDocument>('reader_open_document', { file }),
  openEntry: (docId: string, entry: string) =>
    call<OpenedDocument>('reader_open_entry', { docId, entry }),
  archiveText: (docId: string, entry: string) => call('reader_archive_text', { docId, entry }),
  pageUrl: (docId: string, page: number, zoom: number) =>
    call<string>('reader_page_url', { docId, page, zoom }),
  pageThumbnail: (docId: string, page: number) =>
    call<string>('reader_page_thumbnail', { docId, page }),
  docToc: (docId: string) => call('reader_doc_toc', { docId }),
  autoToc: (docId: string) => call('reader_doc_auto_toc', { docId }),
  docOutline: (docId: string) => call('reader_doc_outline', { docId }),
  pageTextLayout: (docId: string, page: number) =>
    call('reader_page_text_layout', { docId, page }),
  searchText: (docId: string, query: string, options: SearchOptions = {}, queryId = '') =>
    call('reader_search_text', {
      docId,
      query,
      caseSensitive: options.caseSensitive ?? false,
      wholeWord: options.wholeWord ?? false,
      queryId,
    }),
  cancelSearch: (queryId: string) => call('reader_search_cancel', { queryId }),
  getTextContent: (file: FileRef) => call('reader_get_text_content', { file }),
  reflowManifest: (docId: string) => call('reader_reflow_manifest', { docId }),
  archiveTree: (docId: string) => call('reader_archive_tree', { docId }),
  listFolderImages: (file: FileRef) => call<FileRef[]>('reader_list_folder_images', { file }),
  listFolderDocs: (file: FileRef) => call<FileRef[]>('reader_list_folder_docs', { file }),
  getProgress: (path: string) => call<Progress | null>('reader_get_progress', { path }),
  saveProgress: (progress: Progress) => call<null>('reader_save_progress', { progress }),
  addBookmark: (path: string, position: number, label: string) =>
    call<Bookmark>('reader_add_bookmark', { path, position, label }),
  listBookmarks: (path: string) => call<Bookmark[]>('reader_list_bookmarks', { path }),
  removeBookmark: (id: string) => call('reader_remove_bookmark', { id }),
  recentFiles: (limit: number) => call<Progress[]>('reader_recent_files', { limit }),
  thumbForPath: (path: string) => call<string | null>('reader_thumb_for_path', { path }),
  addReadingTime: (seconds: number, day: string) =>
    call<null>('reader_add_reading_time', { seconds, day }),
  readingStats: () => call('reader_reading_stats'),
  listAnnotations: (path: string) => call<Annotation[]>('reader_list_annotations', { path }),
  addAnnotation: (annotation: AnnotationInput) =>
    call<Annotation>('reader_add_annotation', { annotation }),
  updateAnnotation: (id: string, note: string | null, color: string) =>
    call('reader_update_annotation', { id, note, color }),
  removeAnnotation: (id: string) => call('reader_remove_annotation', { id }),
  /** Newest first; with a limit, only that many of the newest. */
  listAllAnnotations: (limit?: number) => call<Annotation[]>('reader_list_all_annotations', limit ? { limit } : {}),
  listExcerpts: (path: string | null, limit?: number) => call<Excerpt[]>('reader_list_excerpts', limit ? { path, limit } : { path }),
  addExcerpt: (excerpt: ExcerptInput) => call<Excerpt>('reader_add_excerpt', { excerpt }),
  updateExcerpt: (id: string, body: string, title: string) =>
    call('reader_update_excerpt', { id, body, title }),
  removeExcerpt: (id: string) => call('reader_remove_excerpt', { id }),
} as const;

export type ReaderApiType = typeof ReaderApi;
