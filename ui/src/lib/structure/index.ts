// Outlines of texts for the structure panel: JSON, XML and YAML scanners, the scanners that run a
// syntax plug-in's structure rule, and the choice between them.
export { Budget, MAX_CHARS, MAX_LINE, MAX_MS, MAX_NODES } from './budget';
export { blankStringsAndComments, scanBraces } from './braces';
export { scanIndent } from './indent';
export { decodeJsonString, scanJson } from './json';
export { scannerFor } from './scanner-for';
export { scanSections } from './sections';
export type { Clock, ScanOptions, StructureNode, StructureScan, StructureScanner } from './types';
export { scanXml } from './xml';
export { scanYaml } from './yaml';
