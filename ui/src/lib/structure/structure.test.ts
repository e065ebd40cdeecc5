import { describe, expect, it } from 'vitest';
import { blankStringsAndComments, scanBraces, scanIndent, scanJson, scannerFor, scanSections, scanXml, scanYaml, type StructureNode } from './index';

type Row = [string, string, number, number, number, string?, string?];
/** [id, name, level, line, endLine, kind?, value?] per node, undefined fields left out. */
const rows = (nodes: StructureNode[]): Row[] =>
  nodes.map((n) => {
    const r: Row = [n.id, n.name, n.level, n.line, n.endLine];
    if (n.kind !== undefined || n.value !== undefined) r.push(n.kind);
    if (n.value !== undefined) r.push(n.value);
    return r;
  });

describe('JSON', () => {
  it.each<[string, string, Row[]]>([
    ['array with a number, a string and an object', '[1, "a", {"k": null}]', [
      ['0', '$', 0, 1, 1, 'array'], ['0/0', '[0]', 1, 1, 1, 'number', '1'], ['0/1', '[1]', 1, 1, 1, 'string', '"a"'],
      ['0/2', '[2]', 1, 1, 1, 'object'], ['0/2/0', 'k', 2, 1, 1, 'null', 'null'],
    ]],
    ['keys decoded, values raw', '{"\\u0041\\n": "x\\"y", "t": true}', [
      ['0', '$', 0, 1, 1, 'object'], ['0/0', 'A\n', 1, 1, 1, 'string', '"x\\"y"'], ['0/1', 't', 1, 1, 1, 'boolean', 'true'],
    ]],
    ['an open string ends at its line', '{\n"a": "open\n"b": 2\n}', [
      ['0', '$', 0, 1, 4, 'object'], ['0/0', 'a', 1, 2, 2, 'string', '"open'], ['0/1', 'b', 1, 3, 3, 'number', '2'],
    ]],
    ['nested containers end at their closing line', '{"o": {\n"x": -1.5e3\n},\n"l": [\n]\n}', [
      ['0', '$', 0, 1, 6, 'object'], ['0/0', 'o', 1, 1, 3, 'object'], ['0/0/0', 'x', 2, 2, 2, 'number', '-1.5e3'],
      ['0/1', 'l', 1, 4, 5, 'array'],
    ]],
    ['a key without a value stays', '{"a": ', [['0', '$', 0, 1, 1, 'object'], ['0/0', 'a', 1, 1, 1]]],
    ['empty', '', []],
  ])('%s', (_name, text, want) => expect(rows(scanJson(text).nodes)).toEqual(want));
});

describe('XML', () => {
  it.each<[string, string, Row[]]>([
    ['an outer close ends the inner elements at its line', '<a>\n<b>\n<c>\n</a>\n<d/>', [
      ['0', 'a', 0, 1, 4, 'element'], ['0/0', 'b', 1, 2, 4, 'element'], ['0/0/0', 'c', 2, 3, 4, 'element'], ['1', 'd', 0, 5, 5, 'element'],
    ]],
    ['a slash in an attribute still self-closes; an unknown close changes nothing', '<r><i href="a/b" /></x><j/></r>', [
      ['0', 'r', 0, 1, 1, 'element'], ['0/0', 'i', 1, 1, 1, 'element'], ['0/1', 'j', 1, 1, 1, 'element'],
    ]],
    ['a two-line value', '<p>\n a\nb </p>', [['0', 'p', 0, 1, 3, 'text', 'a\\nb']]],
    ['comments, CDATA, instructions and DOCTYPE give nothing', '<?xml version="1.0"?><!DOCTYPE r [<!ELEMENT r ANY><!-- x -->]><!-- <no/> --><r><![CDATA[<no/>]]></r>', [
      ['0', 'r', 0, 1, 1, 'element'],
    ]],
    ['a quoted > stays inside the tag', '<a t="x>y">v</a>', [['0', 'a', 0, 1, 1, 'text', 'v']]],
  ])('%s', (_name, text, want) => expect(rows(scanXml(text).nodes)).toEqual(want));
});

describe('YAML', () => {
  it.each<[string, string, Row[]]>([
    ['maps, sequences and scalars', 'a:\n  b: 1\n  c:\n    - x\n    - y: 2\n', [
      ['0', 'a', 0, 1, 5, 'map'], ['0/0', 'b', 1, 2, 2, 'scalar', '1'], ['0/1', 'c', 1, 3, 5, 'seq'],
      ['0/1/0', '[0]', 2, 4, 4, 'scalar', 'x'], ['0/1/1', '[1]', 2, 5, 5, 'map'], ['0/1/1/0', 'y', 3, 5, 5, 'scalar', '2'],
    ]],
    ['a list at its key\'s indent is a sibling', 'k:\n- a\n- b', [
      ['0', 'k', 0, 1, 1, 'map'], ['1', '[0]', 0, 2, 2, 'scalar', 'a'], ['2', '[1]', 0, 3, 3, 'scalar', 'b'],
    ]],
    ['a block scalar ends at its last line', 's: |\n  one\n  two\nt: "q # not" # c\n', [
      ['0', 's', 0, 1, 3, 'scalar'], ['1', 't', 0, 4, 4, 'scalar', '"q # not"'],
    ]],
    ['quoted keys, comments, flow lines and documents', '# c\n"a b": 1\n{x: 1}\n---\nz:\n', [
      ['0', 'a b', 0, 2, 2, 'scalar', '1'], ['1', 'z', 0, 5, 5, 'map'],
    ]],
  ])('%s', (_name, text, want) => expect(rows(scanYaml(text).nodes)).toEqual(want));
});

describe('limits', () => {
  // a clock that never moves: these cases are about the other limits, whatever the machine's load
  const frozen = () => 0;
  it('6,000 numbers stop at 5,000 nodes, truncated', () => {
    const r = scanJson('[' + Array.from({ length: 6000 }, (_, i) => i).join(',') + ']', { now: frozen });
    expect(r.nodes.length).toBe(5000);
    expect(r.truncated).toBe(true);
  });

  it.each([
    ['json', (t: string) => scanJson(t, { now: frozen })],
    ['xml', (t: string) => scanXml(t, { now: frozen })],
    ['yaml', (t: string) => scanYaml(t, { now: frozen })],
    ['sections', (t: string) => scanSections(t, { kind: 'sections', section: '^\\[(.*)\\]', entry: '^(\\w+)=' }, { now: frozen })],
  ])('%s: 2,000,001 characters are cut and truncated', (_name, scan) => {
    expect(scan(' '.repeat(2_000_000)).truncated).toBe(false);
    expect(scan(' '.repeat(2_000_001)).truncated).toBe(true);
  });

  it.each([
    ['json', (now: () => number) => scanJson('[' + '1,'.repeat(65) + ' '.repeat(20000) + '1,'.repeat(10) + ']', { now })],
    ['yaml', (now: () => number) => scanYaml('k: 1\n'.repeat(65) + '#\n'.repeat(20000) + 'k: 1\n'.repeat(10), { now })],
    ['indent', (now: () => number) => scanIndent('k\n'.repeat(65) + '-\n'.repeat(20000) + 'k\n'.repeat(10), { kind: 'indent', entry: '^k' }, { now })],
    ['braces', (now: () => number) => scanBraces('{}'.repeat(65) + ' '.repeat(20000) + '{}'.repeat(10), { kind: 'braces', pairs: ['{}'] }, { now })],
  ])('%s: a clock that passes the time limit after 65 nodes stops the scan in the stretch without nodes', (_name, run) => {
    let t = 0;
    const r = run(() => t++); // every read of the clock moves it one millisecond on
    expect(r.truncated).toBe(true);
    expect(r.nodes.length).toBeGreaterThanOrEqual(65);
    expect(r.nodes.length).toBeLessThan(70);
  });
});

describe('rule scanners', () => {
  const ini = { kind: 'sections' as const, section: '^\\s*\\[([^\\]]+)\\]', entry: '^\\s*([\\w.]+)\\s*=\\s*(.*)$' };
  it.each<[string, () => StructureNode[], Row[]]>([
    ['INI sections with their keys; keys before the first section at level 0', () => scanSections('top=1\n[a]\nx = 1\n\n[b]\ny=\n', ini).nodes, [
      ['0', 'top', 0, 1, 1, undefined, '1'], ['1', 'a', 0, 2, 4], ['1/0', 'x', 1, 3, 3, undefined, '1'], ['2', 'b', 0, 5, 6],
      ['2/0', 'y', 1, 6, 6, undefined, ''],
    ]],
    ['braces in strings and comments are ignored; an open block ends at the last line', () =>
      scanBraces('function f() {\n  s = "{"; // {\n  /* { */\n  if (x) {\n  }\n', { kind: 'braces', pairs: ['{}'] }).nodes, [
      ['0', 'function f()', 0, 1, 5], ['0/0', 'if (x)', 1, 4, 5],
    ]],
    ['a close of another kind than the innermost open bracket is ignored', () =>
      scanBraces('a {\n)\n}', { kind: 'braces', pairs: ['{}', '()'] }).nodes, [['0', 'a', 0, 1, 3]]],
    ['a head named without its brace, a lone brace by itself, labels by group 1', () =>
      scanBraces('class A {\n{\n}\n}\nfn go() {}', { kind: 'braces', pairs: ['{}'], label: '^fn (\\w+)' }).nodes, [
      ['0', 'class A', 0, 1, 4], ['0/0', '{', 1, 2, 3], ['1', 'go', 0, 5, 5],
    ]],
    ['skip blanks text before brackets count', () =>
      scanBraces('a {\n#{x}\n}', { kind: 'braces', pairs: ['{}'], skip: '#\\{[^}]*\\}' }).nodes, [['0', 'a', 0, 1, 3]]],
    ['indent: a tab counts four spaces', () =>
      scanIndent('a\n    b\n\tc\n  d\ne', { kind: 'indent', entry: '^\\s*(\\w+)' }).nodes, [
      ['0', 'a', 0, 1, 4], ['0/0', 'b', 1, 2, 2], ['0/1', 'c', 1, 3, 3], ['0/2', 'd', 1, 4, 4], ['1', 'e', 0, 5, 5],
    ]],
    ['a 2,001-character line is no node but counts', () =>
      scanSections(`[${'x'.repeat(1999)}]\n[b]`, ini).nodes, [['0', 'b', 0, 2, 2]]],
  ])('%s', (_name, run, want) => expect(rows(run())).toEqual(want));

  it('blanking keeps positions and line feeds', () => {
    const src = 'a "b{" c // {\n/* x\n{ */ d';
    const out = blankStringsAndComments(src);
    expect(out.length).toBe(src.length);
    expect(out).toBe('a      c     \n    \n     d');
    expect(blankStringsAndComments('plain {')).toBe('plain {');
  });
});

describe('scanner choice', () => {
  it.each<[unknown, string | null]>([
    [null, null],
    [undefined, null],
    ['json', '这个文件里没有键'],
    ['yaml', '这个文件里没有键'],
    ['xml', '这个文件里没有元素'],
    ['toml', null],
    ['constructor', null],
    [{ kind: 'sections', section: 'x' }, '这个文件里没有段'],
    [{ kind: 'braces', pairs: ['{}'] }, '这个文件里没有块'],
    [{ kind: 'indent', entry: 'x' }, '这个文件里没有条目'],
    [{ kind: 'other', entry: 'x' }, '这个文件里没有条目'],
  ])('%j → %s', (rule, empty) => {
    const s = scannerFor(rule);
    expect(s?.emptyText ?? null).toBe(empty);
    if (s) expect(s.maxChars).toBe(2_000_000);
  });
});
