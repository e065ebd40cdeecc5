// Which scanner a language's structure rule asks for, with its input limit and its empty text.
import type { StructureRule } from '../plugins/manifest';
import { MAX_CHARS } from './budget';
import { scanBraces } from './braces';
import { scanIndent } from './indent';
import { scanJson } from './json';
import { scanSections } from './sections';
import type { RuleObject } from './rule';
import type { StructureScanner } from './types';
import { scanXml } from './xml';
import { scanYaml } from './yaml';

const BUILT_IN: Record<string, StructureScanner> = {
  xml: { scan: (t) => scanXml(t), maxChars: MAX_CHARS, emptyText: '这个文件里没有元素' },
  json: { scan: (t) => scanJson(t), maxChars: MAX_CHARS, emptyText: '这个文件里没有键' },
  yaml: { scan: (t) => scanYaml(t), maxChars: MAX_CHARS, emptyText: '这个文件里没有键' },
};

/** The scanner of a structure rule, or null when the rule names none. */
export function scannerFor(rule: StructureRule | unknown): StructureScanner | null {
  if (rule === null || rule === undefined) return null;
  if (typeof rule === 'string') return Object.hasOwn(BUILT_IN, rule) ? BUILT_IN[rule] : null;
  if (typeof rule !== 'object' || Array.isArray(rule)) return null;
  const r = rule as RuleObject;
  switch ((r as { kind?: unknown }).kind) {
    case 'sections':
      return { scan: (t) => scanSections(t, r), maxChars: MAX_CHARS, emptyText: '这个文件里没有段' };
    case 'braces':
      return { scan: (t) => scanBraces(t, r), maxChars: MAX_CHARS, emptyText: '这个文件里没有块' };
    default:
      return { scan: (t) => scanIndent(t, r), maxChars: MAX_CHARS, emptyText: '这个文件里没有条目' };
  }
}
