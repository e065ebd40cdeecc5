// The reading-database commands behind text highlights and excerpts.
import { invoke } from '../../lib/bridge';
import type { MarksApi, StoredAnnotation } from './text-marks.svelte';

export const readerMarksApi: MarksApi = {
  listAnnotations: async (path) => ((await invoke('reader_list_annotations', { path })) ?? []) as StoredAnnotation[],
  addAnnotation: (annotation) => invoke('reader_add_annotation', { annotation }),
  removeAnnotation: (id) => invoke('reader_remove_annotation', { id }),
  addExcerpt: (excerpt) => invoke('reader_add_excerpt', { excerpt }),
};
