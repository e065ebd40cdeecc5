// Font stacks as the pages use them on Linux: the stored stacks name Windows and macOS families,
// which a Linux desktop does not have, so the browser would jump straight to its generic family
// (and fontconfig may then draw Chinese in a calligraphic face and emoji as boxes). The Linux
// families go after the stored ones and before the generic family that ends a stack. A Latin
// family leads them: the CJK faces carry full-width forms of Latin punctuation, so with one of
// them first the English apostrophe in "Queequeg’s" would be drawn a whole em wide.

const GENERIC = new Set(['monospace', 'sans-serif', 'serif', 'system-ui', 'ui-monospace', 'ui-sans-serif', 'ui-serif', 'cursive', 'fantasy']);

export const LINUX_MONO: readonly string[] = ['DejaVu Sans Mono', 'Noto Sans Mono CJK SC', 'Noto Color Emoji'];
export const LINUX_SANS: readonly string[] = ['DejaVu Sans', 'Noto Sans CJK SC', 'Noto Color Emoji'];

/** Splits a CSS font list at the commas outside quotes; each name trimmed, quotes kept. */
function splitStack(stack: string): string[] {
  const out: string[] = [];
  let cur = '';
  let quote = '';
  for (let i = 0; i < stack.length; i++) {
    const c = stack[i];
    if (quote) {
      cur += c;
      if (c === '\\' && i + 1 < stack.length) cur += stack[++i];
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
      cur += c;
    } else if (c === ',') {
      out.push(cur.trim());
      cur = '';
    } else cur += c;
  }
  out.push(cur.trim());
  return out.filter(Boolean);
}

const bare = (name: string) => name.replace(/^(['"])(.*)\1$/, '$2').replace(/\\(.)/g, '$1').toLowerCase();

/**
 * `stack` with the Linux `families` it does not name yet, placed before its first generic family
 * (at the end when it has none); a generic `fallback` is appended when the stack names none.
 */
export function withLinuxFamilies(stack: string, families: readonly string[], fallback: string): string {
  const names = splitStack(stack);
  const have = new Set(names.map(bare));
  const add = families.filter((f) => !have.has(f.toLowerCase())).map((f) => `'${f}'`);
  let at = names.findIndex((n) => GENERIC.has(bare(n)) && !/^['"]/.test(n));
  if (at < 0) {
    names.push(fallback);
    at = names.length - 1;
  }
  names.splice(at, 0, ...add);
  return names.join(', ');
}

/** The editor's font stack for a stored `fontFamily` setting. */
export function editorFontStack(stored: string): string {
  return withLinuxFamilies(stored, LINUX_MONO, 'monospace');
}
