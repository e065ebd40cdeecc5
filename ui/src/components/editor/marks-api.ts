// The reading-database commands behind text highlights and excerpts.
import { ReaderApi } from '../../lib/reader/api';
import type { AnnotationInput, ExcerptInput } from '../../lib/reader/types';
import type { MarksApi, StoredAnnotation } from './text-marks.svelte';

export const readerMarksApi: MarksApi = {
  listAnnotations: async (path) => ((await ReaderApi.listAnnotations(path)) ?? []) as unknown as StoredAnnotation[],
  addAnnotation: (annotation) => ReaderApi.addAnnotation(annotation as unknown as AnnotationInput),
  removeAnnotation: (id) => ReaderApi.removeAnnotation(id),
  addExcerpt: (excerpt) => ReaderApi.addExcerpt(excerpt as unknown as ExcerptInput),
};
