// The page's check of a plug-in manifest: id, extensions, rules, fold and structure, before any
// of its expressions is tried. The result is a language provider or the list of what is wrong.
import { parseFoldRule, type FoldRule } from './fold-rules';
import { checkManifest, compileRules, type CompiledRule } from './rules';

export const STRUCTURE_SCANNERS = ['xml', 'json', 'yaml'] as const;
export const STRUCTURE_KINDS = ['sections', 'braces', 'indent'] as const;

export type StructureRule =
  | (typeof STRUCTURE_SCANNERS)[number]
  | { kind: 'sections'; section: string; entry: string }
  | { kind: 'indent'; entry: string }
  | { kind: 'braces'; pairs: string[]; label?: string; skip?: string };

export interface PluginProvider {
  id: string;
  label: string;
  extensions: string[];
  highlight: CompiledRule[];
  fold: FoldRule | null;
  structure: StructureRule | null;
  origin: 'user';
  version: string;
  description: string;
  patterns: string[];
  ruleCount: number;
}

const ID_RE = /^[a-z0-9][a-z0-9_-]{0,63}$/;

function compiles(src: string): string | null {
  try {
    new RegExp(src);
    return null;
  } catch (e) {
    return (e as Error).message;
  }
}

/** The `structure` part: a built-in scanner name or a declarative rule. */
export function checkStructure(v: unknown): { rule: StructureRule | null; errors: string[] } {
  const names = STRUCTURE_SCANNERS.join(' / ');
  const kinds = STRUCTURE_KINDS.join(' / ');
  if (typeof v === 'string') {
    if ((STRUCTURE_SCANNERS as readonly string[]).includes(v)) return { rule: v as StructureRule, errors: [] };
    return { rule: null, errors: [`structure 只认这几个值：${names}（不认识「${v}」）`] };
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return { rule: null, errors: [`structure 只认这几个值：${names}，或者一个声明式规则对象（kind: ${kinds}）`] };
  const o = v as Record<string, unknown>;
  const kind = o.kind;
  if (!(STRUCTURE_KINDS as readonly unknown[]).includes(kind)) return { rule: null, errors: [`structure 的对象形态要写 kind：${kinds}（不认识「${String(kind)}」）`] };
  const errors: string[] = [];
  const allowed = kind === 'sections' ? ['section', 'entry'] : kind === 'indent' ? ['entry'] : ['pairs', 'label', 'skip'];
  for (const key of Object.keys(o)) {
    if (key === 'kind' || allowed.includes(key)) continue;
    errors.push(`structure 的 ${kind} 规则里没有「${key}」这个字段（可用：${allowed.join(' / ')}）`);
  }
  const pattern = (key: string, required: string | null) => {
    const val = o[key];
    if (val === undefined) {
      if (required) errors.push(required);
      return;
    }
    if (typeof val !== 'string' || val === '') return void errors.push(`structure 的 ${key} 必须是一个正则（字符串）`);
    const bad = compiles(val);
    if (bad !== null) errors.push(`structure 的 ${key} 正则编不过：${bad}`);
  };
  if (kind === 'sections') pattern('section', 'structure 的 sections 规则必须写 section（哪一行是段头）');
  if (kind === 'sections' || kind === 'indent') pattern('entry', `structure 的 ${kind} 规则必须写 entry（哪一行是条目）`);
  if (kind === 'braces') {
    const pairs = o.pairs;
    if (!Array.isArray(pairs) || pairs.length === 0) errors.push('structure 的 braces 规则必须写 pairs（要配对的括号，比如 ["{}"]）');
    else {
      const opens = new Set<string>();
      for (const p of pairs) {
        if (typeof p !== 'string' || [...p].length !== 2) {
          errors.push(`structure 的 pairs 里每一项都要是两个字（一个开括号 + 一个闭括号），比如 "{}"（收到的是 ${JSON.stringify(p)}）`);
          continue;
        }
        const open = [...p][0];
        if (opens.has(open)) errors.push(`structure 的 pairs 里开括号「${open}」出现了两次`);
        opens.add(open);
      }
    }
    pattern('label', null);
    pattern('skip', null);
  }
  if (errors.length) return { rule: null, errors };
  const rule = Object.fromEntries([['kind', kind], ...allowed.filter((k) => o[k] !== undefined).map((k) => [k, o[k]])]);
  return { rule: rule as StructureRule, errors: [] };
}

/** Checks a manifest's text against the ids and extensions already taken. */
export function checkPluginManifest(
  text: string,
  taken: { ids: ReadonlySet<string>; extensions: ReadonlySet<string> },
): { provider: PluginProvider | null; errors: string[] } {
  const src = text.startsWith('\ufeff') ? text.slice(1) : text;
  let m: unknown;
  try {
    m = JSON.parse(src);
  } catch (e) {
    return { provider: null, errors: ['不是合法的 JSON：' + (e as Error).message] };
  }
  if (!m || typeof m !== 'object' || Array.isArray(m)) return { provider: null, errors: ['清单必须是一个 JSON 对象'] };
  const man = m as Record<string, unknown>;
  const errors: string[] = [];
  const id = typeof man.id === 'string' ? man.id.trim() : '';
  if (!id) errors.push('清单里没有 id（插件必须有一个唯一 id）');
  else if (!ID_RE.test(id)) errors.push(`id「${id}」不合法：只能用小写字母、数字、横线、下划线，且以字母或数字开头`);
  else if (taken.ids.has(id)) errors.push(`id「${id}」已经被占了（跟内置语言或别的插件重名）`);
  const extensions = (Array.isArray(man.extensions) ? man.extensions : [])
    .filter((x): x is string => typeof x === 'string')
    .map((x) => x.trim().replace(/^\./, '').toLowerCase())
    .filter((x) => x !== '');
  if (extensions.length === 0) errors.push('清单里没有 extensions（插件至少要认一种文件类型）');
  for (const ext of extensions) if (taken.extensions.has(ext)) errors.push(`扩展名「${ext}」已经被别的语言用了（不能抢）`);
  const before = errors.length;
  const highlight = man.highlight !== undefined && man.highlight !== null ? compileRules(man.highlight) : { rules: [], errors: [] };
  errors.push(...highlight.errors);
  const fold = parseFoldRule(man.fold);
  if (fold.error) errors.push(fold.error);
  const structure = man.structure !== undefined && man.structure !== null ? checkStructure(man.structure) : { rule: null, errors: [] };
  errors.push(...structure.errors);
  const whole = checkManifest(man);
  errors.push(...whole.errors);
  const hasHighlight = Array.isArray(man.highlight) && man.highlight.length > 0;
  if (!hasHighlight && !man.fold && !man.structure && errors.length === before)
    errors.push('这个插件什么也没定义（至少要有 highlight 规则、fold 规则或 structure）');
  if (errors.length) return { provider: null, errors };
  const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
  return {
    provider: {
      id, label: id, extensions, highlight: highlight.rules, fold: fold.rule, structure: structure.rule, origin: 'user',
      version: trimmed(man.version), description: trimmed(man.description), patterns: whole.patterns, ruleCount: whole.ruleCount,
    },
    errors: [],
  };
}
