// Pieces shared by the text editor host and the reader views.
export { ProgressSaver, storedProgress, progressMatches, clampPercent } from './progress-saver';
export type { ProgressFile, SaveProgress } from './progress-saver';
export { ReadingMeter, localDay, REPORT_SECONDS } from './reading-meter';
export type { ReportReadingTime } from './reading-meter';
export { registerReadAloudSource, readAloudSource } from './read-aloud-sources';
export type { ReadAloudSource } from './read-aloud-sources';
export { encodePosition, decodePosition } from './position-code';
export type { ChapterPosition } from './position-code';
