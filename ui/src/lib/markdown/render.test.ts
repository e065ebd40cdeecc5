import { describe, expect, it } from 'vitest';
import {
  extractOutline, normalizeRefLabel, parseAlignments, renderMarkdown, renderMarkdownWithOutline, stripAngleBrackets,
} from './render';

describe('renderMarkdown', () => {
  const cases: [string, string, string | RegExp, (string | RegExp)?][] = [
    ['reference labels compare case-insensitively; angle brackets dropped', '[Docs][API]\n\n[api]: <https://e.x/api>\n',
      '<a href="https://e.x/api" target="_blank" rel="noreferrer noopener">Docs</a>'],
    ['collapsed reference uses its text as the label', '[Foo][]\n\n[foo]: /f\n', '<a href="/f" target="_blank" rel="noreferrer noopener">Foo</a>'],
    ['undefined reference is its source text', 'see [x][nope] here', '<p data-line="1">see [x][nope] here</p>'],
    ['bracketed text alone is text', '[alone]', '<p data-line="1">[alone]</p>'],
    ['capital X ticks a disabled box', '- [X] done\n', /<li data-line="1"><span class="sm-task"><input type="checkbox" disabled checked> done<\/span><\/li>/],
    ['empty box stays unticked', '- [ ] todo\n', /<input type="checkbox" disabled> todo/],
    ['fence language is the first word; three gutter numbers', '```sql foo\na\nb\nc\n```\n',
      '<div class="sm-code" data-lang="sql" data-line="1"><div class="sm-code-bar"><span class="sm-code-lang">sql</span></div><div class="sm-code-body"><div class="sm-code-gutter" aria-hidden="true"><span>1</span><span>2</span><span>3</span></div><pre class="sm-code-pre"><code class="language-sql">a\nb\nc</code></pre></div></div>'],
    ['indented code joins its pieces', 'x\n\n    one\n    two\n', /<code>one\ntwo<\/code>/],
    ['alignments of the delimiter row', '| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n',
      '<table data-line="1"><thead><tr><th style="text-align:left">a</th><th style="text-align:center">b</th><th style="text-align:right">c</th><th>d</th></tr></thead><tbody><tr><td style="text-align:left">1</td><td style="text-align:center">2</td><td style="text-align:right">3</td><td>4</td></tr></tbody></table>'],
    ['named entity kept, bare ampersand escaped', '&copy; & b', '<p data-line="1">&copy; &amp; b</p>'],
    ['an HTML block is text', '<div onclick="x()"><a href="http://h">y</a></div>\n',
      '<p class="sm-raw" data-line="1">&lt;div onclick="x()"&gt;&lt;a href="http://h"&gt;y&lt;/a&gt;&lt;/div&gt;</p>'],
    ['inline HTML is text', 'a <script>alert(1)</script> b', '<p data-line="1">a &lt;script&gt;alert(1)&lt;/script&gt; b</p>'],
    ['quote drops one space after the mark', '> one\n> two\n', '<blockquote data-line="1"><p data-line="1">one\ntwo</p></blockquote>'],
    ['headings, rules and emphasis with lines', '# T *e*\n\n---\n\nx **b** ~~s~~ `c<`\n',
      '<h1 data-line="1">T <em>e</em></h1><hr data-line="3"><p data-line="5">x <strong>b</strong> <del>s</del> <code>c&lt;</code></p>'],
    ['setext heading', 'Title\n=====\n', '<h1 data-line="1">Title</h1>'],
    ['escape writes the character', '\\*not\\*', '<p data-line="1">*not*</p>'],
    ['autolinks', '<https://a.b/c> and https://d.e', /<a href="https:\/\/a.b\/c"[^>]*>https:\/\/a.b\/c<\/a> and <a href="https:\/\/d.e"/],
    ['list item paragraphs are tight', '1. a\n2. b\n', '<ol data-line="1"><li data-line="1">a</li><li data-line="2">b</li></ol>'],
  ];
  it.each(cases)('%s', (_n, src, want) => {
    const html = renderMarkdown(src);
    if (typeof want === 'string') expect(html).toContain(want);
    else expect(html).toMatch(want);
  });

  it('asks the hook for images: blocked note, replaced source, as written', () => {
    const src = '![r](https://x.y/a.png) ![l](</p/a b.png>) ![q](rel.png)';
    const html = renderMarkdown(src, {
      imageUrl: (u) => (u.startsWith('https') ? { blocked: true } : u.startsWith('/') ? { src: 'asset://localhost/p/a%20b.png' } : undefined),
    });
    expect(html).toContain('<span class="sm-img-blocked" title="https://x.y/a.png">远程图片已按「默认不联网」屏蔽：https://x.y/a.png</span>');
    expect(html).toContain('<img src="asset://localhost/p/a%20b.png" alt="l" loading="lazy">');
    expect(html).toContain('<img src="rel.png" alt="q" loading="lazy">');
  });

  it('survives ten thousand nested quotes, list levels and emphasis runs', () => {
    for (const src of ['>'.repeat(10000) + ' deep\n', '- '.repeat(10000) + 'x\n', '*'.repeat(10000) + 'a' + '*'.repeat(10000)]) {
      const html = renderMarkdown(src);
      expect(html.length).toBeGreaterThan(0);
      expect(html).not.toContain('<script');
    }
  }, 60000);
});

describe('outline and helpers', () => {
  it('lists headings with level, line and plain text', () => {
    const src = '# A &amp; <b>\n\ntext\n\n## B *c*\n\nSub\n---\n';
    expect(extractOutline(src)).toEqual([
      { id: '1', level: 1, text: 'A & <b>', line: 1 },
      { id: '5', level: 2, text: 'B c', line: 5 },
      { id: '7', level: 2, text: 'Sub', line: 7 },
    ]);
    const both = renderMarkdownWithOutline(src);
    expect(both.outline).toHaveLength(3);
    expect(both.html).toContain('<h2 data-line="5">B <em>c</em></h2>');
  });

  it.each([
    ['[ Foo  Bar ]', 'foo bar'],
    ['API', 'api'],
    ['[]', ''],
  ])('normalizeRefLabel(%s)', (a, b) => expect(normalizeRefLabel(a)).toBe(b));

  it('parseAlignments and stripAngleBrackets', () => {
    expect(parseAlignments('|:--|:-:|--:|---|')).toEqual(['left', 'center', 'right', '']);
    expect(stripAngleBrackets('<a b>')).toBe('a b');
    expect(stripAngleBrackets('<')).toBe('<');
    expect(stripAngleBrackets('x')).toBe('x');
  });
});
