import { describe, expect, it } from 'vitest';
import { checkManifest, compileRules, dangerReason, partialNote } from './rules';

describe('plug-in rule checks', () => {
  it.each([
    ['(ab|cd)', null],
    ['(a{1,10})+', null],
    ['a{1,10}', null],
    ['\\d+-\\d+', null],
    ['(a|ab)c', '分支「a」是「ab」的前缀（同一个串有多种切法）—— 重复它会让匹配次数指数增长'],
    ['(x|x)', '分支「x」出现了两次 —— 完全相同的分支让同一个串有多种等价切法，匹配次数会指数增长'],
    ['(a{1,11})+', '量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长'],
    ['(a+)+', '量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长'],
    ['(\\x61+)+$', '量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长'],
    ['(\\u0061+)+$', '量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长'],
    ['(a)\\1', '用了反向引用（\\1）—— 它和量词凑在一起会让匹配次数指数增长'],
    ['(?<n>a)\\k<n>', '用了命名反向引用（\\k<…>）—— 它和量词凑在一起会让匹配次数指数增长'],
  ])('%s', (p, want) => expect(dangerReason(p)).toBe(want));

  it('201 rules fail with the rule count; a long or dangerous pattern is named by its rule', () => {
    const many = { highlight: Array.from({ length: 201 }, () => ({ pattern: 'a', role: 'keyword' })) };
    expect(checkManifest(many).errors).toContain('规则太多（201 条，上限 200 条）');
    const r = checkManifest({ highlight: [{ pattern: 'x'.repeat(2001), role: 'keyword' }, { pattern: '(a+)+', role: 'keyword' }], fold: { type: 'pair', start: '(b|b)', end: 'e' } });
    expect(r.ok).toBe(false);
    expect(r.errors).toEqual([
      '第 1 条规则的正则太长（2001 字符，上限 2000）',
      '第 2 条规则的正则有危险形状：量词套在另一个量词上（嵌套量词）—— 这类正则的匹配次数会指数增长',
      '折叠规则的 start 正则有危险形状：分支「b」出现了两次 —— 完全相同的分支让同一个串有多种等价切法，匹配次数会指数增长',
    ]);
    expect(checkManifest([]).errors).toEqual(['清单必须是一个 JSON 对象']);
  });

  it.each([
    [{ pattern: 'x', role: 'kw' }, '第 1 条规则的角色不认得：kw'],
    [{ pattern: '' , role: 'keyword' }, '第 1 条规则没有 pattern'],
    [{ pattern: '(', role: 'keyword' }, /^第 1 条规则的正则编不过：/],
    [{ pattern: 'x' }, '第 1 条规则没有写角色：单角色写法写 role，多角色写法写 roles（二选一）'],
    [{ pattern: 'x', role: 'keyword', roles: {} }, '第 1 条规则不能同时写 role 和 roles（二选一）'],
    [{ pattern: 'x', roles: {} }, '第 1 条规则的 roles 是空的'],
    [{ pattern: '(?<a>x)(?<b>y)', roles: { c: 'keyword' } }, '第 1 条规则里组「c」在正则里不存在（正则里有的命名组：a、b）'],
    [{ pattern: 'xy', roles: { c: 'keyword' } }, '第 1 条规则里组「c」在正则里不存在（正则里有的命名组：一个都没有）'],
  ])('compile %j', (rule, want) => {
    const { rules, errors } = compileRules([rule]);
    expect(rules).toEqual([]);
    if (want instanceof RegExp) expect(errors[0]).toMatch(want);
    else expect(errors).toEqual([want]);
  });

  it('good rules compile with their ids and flags', () => {
    const { rules, errors } = compileRules([{ pattern: '\\bif\\b', role: 'keyword' }, { pattern: '(?<k>\\w+)=(?<v>\\d+)', roles: { k: 'key', v: 'number' } }]);
    expect(errors).toEqual([]);
    expect(rules.map((r) => [r.id, r.regex.flags])).toEqual([['s:keyword:\\bif\\b', 'g'], ['m:(?<k>\\w+)=(?<v>\\d+)', 'dgm']]);
  });

  it('partial notes: one kind names itself, two read 高亮 · 不完整', () => {
    expect(partialNote([])).toBeNull();
    expect(partialNote(['budget'])!.label).toBe('高亮 · 这一段扫不完');
    expect(partialNote(['budget', 'nearby'])!.label).toBe('高亮 · 不完整');
  });
});
