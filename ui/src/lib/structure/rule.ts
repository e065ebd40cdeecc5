// Shared parts of the scanners that run a syntax plug-in's structure rule: compiling its
// expressions and naming a node from a match.
import type { StructureRule } from '../plugins/manifest';

export type RuleObject = Exclude<StructureRule, string>;

/** An expression of the rule, compiled without flags; null when missing or not compilable. */
export function compile(source: unknown, flags = ''): RegExp | null {
  if (typeof source !== 'string' || source === '') return null;
  try {
    return new RegExp(source, flags);
  } catch {
    return null;
  }
}

/** Name (group 1 when it took part, else the trimmed line) and value (group 2 when it took part). */
export function nameAndValue(m: RegExpExecArray, line: string): { name: string; value?: string } {
  const name = m[1] !== undefined ? m[1].trim() : line.trim();
  return m[2] !== undefined ? { name, value: m[2].trim() } : { name };
}
