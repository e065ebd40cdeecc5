// Syntax plug-in manifests: the danger and size checks over their patterns, and the compiler of
// their highlight rules. A plug-in brings its own regular expressions, so shapes that make
// backtracking explode are refused before any of them meets a text.

export const TOKEN_ROLES = [
  'comment', 'string', 'number', 'keyword', 'type', 'variable', 'constant', 'function', 'tag', 'attribute', 'meta',
  'heading', 'key', 'boolean', 'error', 'warn', 'info', 'debug',
] as const;
export type TokenRole = (typeof TOKEN_ROLES)[number];

export const MAX_RULES = 200;
export const MAX_PATTERN = 2000;
export const MAX_GROUPS = 32;
const HEAVY_BOUND = 10;

const isRole = (r: unknown): r is TokenRole => typeof r === 'string' && (TOKEN_ROLES as readonly string[]).includes(r);

interface Group {
  heavy: boolean;
  branches: string[];
  prefix: string;
  exact: boolean;
}

/** Null, or why the pattern's shape is refused. */
export function dangerReason(p: string): string | null {
  const stack: Group[] = [{ heavy: false, branches: [], prefix: '', exact: true }];
  const top = () => stack[stack.length - 1];
  const endPrefix = () => {
    top().exact = false;
  };
  let prev: 'heavy-group' | 'group' | 'other' = 'other';
  let i = 0;
  while (i < p.length) {
    const c = p[i];
    if (c === '\\') {
      const n = p[i + 1] ?? '';
      if (/[1-9]/.test(n)) return `用了反向引用（\\${n}）—— 它和量词凑在一起会让匹配次数指数增长`;
      if (n === 'k') return '用了命名反向引用（\\k<…>）—— 它和量词凑在一起会让匹配次数指数增长';
      if (n === 'x') {
        // exactly the escape \xHH
        i += 2 + (/^[0-9a-fA-F]{2}/.test(p.slice(i + 2)) ? 2 : 0);
        endPrefix();
        prev = 'other';
        continue;
      }
      if (n === 'u') {
        const braced = /^\{[0-9a-fA-F]+\}/.exec(p.slice(i + 2));
        i += 2 + (braced ? braced[0].length : /^[0-9a-fA-F]{4}/.test(p.slice(i + 2)) ? 4 : 0);
        endPrefix();
        prev = 'other';
        continue;
      }
      if (top().exact) top().prefix += n;
      i += 2;
      prev = 'other';
      continue;
    }
    if (c === '[') {
      let j = i + 1;
      if (p[j] === '^') j++;
      if (p[j] === ']') j++;
      while (j < p.length && p[j] !== ']') j += p[j] === '\\' ? 2 : 1;
      i = j + 1;
      endPrefix();
      prev = 'other';
      continue;
    }
    if (c === '(') {
      if (p.startsWith('(?<=', i) || p.startsWith('(?<!', i) || p.startsWith('(?=', i) || p.startsWith('(?!', i)) {
        endPrefix();
        i += p[i + 2] === '<' ? 4 : 3;
        prev = 'other';
        continue;
      }
      let j = i + 1;
      if (p.startsWith('?:', j)) j += 2;
      else if (p[j] === '?' && p[j + 1] === '<') {
        const close = p.indexOf('>', j);
        j = close < 0 ? p.length : close + 1;
      }
      stack.push({ heavy: false, branches: [], prefix: '', exact: true });
      i = j;
      prev = 'other';
      continue;
    }
    if (c === ')') {
      if (stack.length > 1) {
        const g = stack.pop()!;
        g.branches.push(g.prefix);
        const bs = g.branches.filter((b) => b !== '');
        for (let a = 0; a < bs.length; a++)
          for (let b = 0; b < bs.length; b++) {
            if (a === b) continue;
            if (bs[a] === bs[b]) return `分支「${bs[a]}」出现了两次 —— 完全相同的分支让同一个串有多种等价切法，匹配次数会指数增长`;
            if (bs[b].startsWith(bs[a])) return `分支「${bs[a]}」是「${bs[b]}」的前缀（同一个串有多种切法）—— 重复它会让匹配次数指数增长`;
          }
        if (g.heavy) top().heavy = true;
        endPrefix();
        prev = g.heavy ? 'heavy-group' : 'group';
      } else prev = 'other';
      i++;
      continue;
    }
    if (c === '|') {
      const g = top();
      g.branches.push(g.prefix);
      g.prefix = '';
      g.exact = true;
      i++;
      prev = 'other';
      continue;
    }
    let bound: number | null = null;
    let len = 0;
    if (c === '*' || c === '+') {
      bound = Infinity;
      len = 1;
    } else if (c === '?') {
      bound = 1;
      len = 1;
    } else if (c === '{') {
      const m = /^\{(\d+)(,(\d*))?\}/.exec(p.slice(i));
      if (m) {
        bound = m[2] === undefined ? Number(m[1]) : m[3] === '' ? Infinity : Number(m[3]);
        len = m[0].length;
      }
    }
    if (bound !== null) {
      const heavy = bound > HEAVY_BOUND;
      if (heavy) {
        if (prev === 'heavy-group') return '量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长';
        top().heavy = true;
      }
      endPrefix();
      i += len;
      if (p[i] === '?') i++;
      prev = 'other';
      continue;
    }
    if (top().exact) top().prefix += c;
    i++;
    prev = 'other';
  }
  return null;
}

type Manifest = Record<string, unknown>;

/** Every non-empty pattern of a manifest: highlight rules, a pair fold's start and end, structure keys. */
export function patternsOf(m: Manifest): string[] {
  const out: string[] = [];
  const push = (v: unknown) => {
    if (typeof v === 'string' && v !== '') out.push(v);
  };
  if (Array.isArray(m.highlight)) for (const r of m.highlight) if (r && typeof r === 'object') push((r as Manifest).pattern);
  const fold = m.fold as Manifest | undefined;
  if (fold && typeof fold === 'object' && fold.type === 'pair') {
    push(fold.start);
    push(fold.end);
  }
  const st = m.structure as Manifest | undefined;
  if (st && typeof st === 'object') for (const k of ['section', 'entry', 'label', 'skip']) push(st[k]);
  return out;
}

export interface ManifestCheck {
  ok: boolean;
  errors: string[];
  ruleCount: number;
  patterns: string[];
}

export function checkManifest(m: unknown): ManifestCheck {
  if (!m || typeof m !== 'object' || Array.isArray(m)) return { ok: false, errors: ['清单必须是一个 JSON 对象'], ruleCount: 0, patterns: [] };
  const man = m as Manifest;
  const errors: string[] = [];
  const rules = Array.isArray(man.highlight) ? man.highlight : [];
  if (rules.length > MAX_RULES) errors.push(`规则太多（${rules.length} 条，上限 ${MAX_RULES} 条）`);
  rules.forEach((r, i) => {
    const pattern = r && typeof r === 'object' ? (r as Manifest).pattern : undefined;
    if (typeof pattern !== 'string' || pattern === '') return;
    const label = `第 ${i + 1} 条规则`;
    if (pattern.length > MAX_PATTERN) {
      errors.push(`${label}的正则太长（${pattern.length} 字符，上限 ${MAX_PATTERN}）`);
      return;
    }
    const why = dangerReason(pattern);
    if (why) errors.push(`${label}的正则有危险形状：${why}`);
  });
  const checkKeyed = (obj: unknown, keys: string[], lead: string) => {
    if (!obj || typeof obj !== 'object') return;
    for (const key of keys) {
      const v = (obj as Manifest)[key];
      if (typeof v !== 'string' || v === '') continue;
      if (v.length > MAX_PATTERN) {
        errors.push(`${lead} ${key} 正则太长（${v.length} 字符，上限 ${MAX_PATTERN}）`);
        continue;
      }
      const why = dangerReason(v);
      if (why) errors.push(`${lead} ${key} 正则有危险形状：${why}`);
    }
  };
  const fold = man.fold as Manifest | undefined;
  if (fold && typeof fold === 'object' && fold.type === 'pair') checkKeyed(fold, ['start', 'end'], '折叠规则的');
  checkKeyed(man.structure, ['section', 'entry', 'label', 'skip'], '结构规则的');
  return { ok: errors.length === 0, errors, ruleCount: rules.length, patterns: patternsOf(man) };
}

export interface SingleRule {
  id: string;
  role: TokenRole;
  regex: RegExp;
}
export interface MultiRule {
  id: string;
  roles: Record<string, TokenRole>;
  regex: RegExp;
}
export type CompiledRule = SingleRule | MultiRule;

/** Named capture groups outside character classes and escapes; lookbehinds are not groups. */
export function namedGroups(p: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < p.length; i++) {
    const c = p[i];
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '[') {
      let j = i + 1;
      if (p[j] === '^') j++;
      if (p[j] === ']') j++;
      while (j < p.length && p[j] !== ']') j += p[j] === '\\' ? 2 : 1;
      i = j;
      continue;
    }
    if (c === '(' && p[i + 1] === '?' && p[i + 2] === '<' && p[i + 3] !== '=' && p[i + 3] !== '!') {
      const close = p.indexOf('>', i + 3);
      if (close > 0) out.push(p.slice(i + 3, close));
    }
  }
  return out;
}

export function compileRules(highlight: unknown): { rules: CompiledRule[]; errors: string[] } {
  if (highlight === undefined || highlight === null) return { rules: [], errors: [] };
  if (!Array.isArray(highlight)) return { rules: [], errors: ['highlight 必须是一个数组'] };
  const rules: CompiledRule[] = [];
  const errors: string[] = [];
  highlight.forEach((r, i) => {
    const label = `第 ${i + 1} 条规则`;
    if (!r || typeof r !== 'object' || Array.isArray(r)) return void errors.push(`${label}不是对象`);
    const rule = r as Manifest;
    if (rule.role !== undefined && rule.roles !== undefined) return void errors.push(`${label}不能同时写 role 和 roles（二选一）`);
    const pattern = rule.pattern;
    if (typeof pattern !== 'string' || pattern === '') return void errors.push(`${label}没有 pattern`);
    const multi = rule.roles !== undefined;
    let regex: RegExp;
    try {
      regex = new RegExp(pattern, multi ? 'gdm' : 'g');
    } catch (e) {
      return void errors.push(`${label}的正则编不过：${(e as Error).message}`);
    }
    if (!multi) {
      if (rule.role === undefined) return void errors.push(`${label}没有写角色：单角色写法写 role，多角色写法写 roles（二选一）`);
      if (!isRole(rule.role)) return void errors.push(`${label}的角色不认得：${String(rule.role)}`);
      rules.push({ id: `s:${rule.role}:${pattern}`, role: rule.role, regex });
      return;
    }
    const roles = rule.roles;
    if (!roles || typeof roles !== 'object' || Array.isArray(roles)) return void errors.push(`${label}的 roles 必须是一个对象（组名 → 角色）`);
    const entries = Object.entries(roles as Manifest);
    if (entries.length === 0) return void errors.push(`${label}的 roles 是空的`);
    const names = namedGroups(pattern);
    if (names.length > MAX_GROUPS) return void errors.push(`${label}的命名捕获组太多（${names.length} 个，上限 ${MAX_GROUPS} 个）`);
    for (const [group, role] of entries) {
      if (!isRole(role)) return void errors.push(`${label}里组「${group}」的角色不认得：${String(role)}`);
      if (!names.includes(group))
        return void errors.push(`${label}里组「${group}」在正则里不存在（正则里有的命名组：${names.length ? names.join('、') : '一个都没有'}）`);
    }
    rules.push({ id: `m:${pattern}`, roles: roles as Record<string, TokenRole>, regex });
  });
  return { rules, errors };
}

const NOTES: Record<string, { label: string; tip: string }> = {
  nearby: {
    label: '高亮 · 只覆盖光标附近',
    tip: '这个文件太大（一行很长），语法高亮只能覆盖光标附近的一段（约 200 KB）：全文高亮要几秒钟、还会吃掉几个 GB。搜索跳到哪，高亮就跟到哪。',
  },
  'long-line': {
    label: '高亮 · 超长的行没高亮',
    tip: '这一段里有超过 2000 字符的行，那些行**没有**语法高亮 ——太长的行不喂给正则（防止病态输入把界面卡住）。',
  },
  budget: {
    label: '高亮 · 这一段扫不完',
    tip: '这一段的高亮**没扫完**（时间不够了）—— 后面的内容没有颜色。规则太慢时会这样，通常是插件里的正则写得不好。',
  },
};

/** The status bar's text for incomplete highlighting of the given kinds; null for none. */
export function partialNote(kinds: Iterable<string>): { label: string; tip: string } | null {
  const have = new Set(kinds);
  const present = ['nearby', 'long-line', 'budget'].filter((k) => have.has(k));
  if (present.length === 0) return null;
  if (present.length === 1) return NOTES[present[0]];
  return { label: '高亮 · 不完整', tip: present.map((k) => NOTES[k].tip).join('\n') };
}
