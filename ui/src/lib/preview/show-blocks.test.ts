// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdownBlocks } from '../markdown/render';
import { showBlocks } from './frame-host';

const base = ['# Title', '', 'para one', '', '- a', '- b', '', '```js', 'x()', '```', '', '[r]: /ref', '', '| a | b |', '|---|---|', '| 1 | 2 |', '', 'last para', ''].join('\n');

describe('showBlocks replaces only the changed blocks', () => {
  it.each([
    ['a character typed in a paragraph', base.replace('para one', 'para one!'), 1],
    ['a line inserted (later lines move)', base.replace('para one', 'para one\n\nnew para'), -1],
    ['a heading level changed', base.replace('# Title', '## Title'), 1],
    ['the last block removed', base.replace('last para\n', ''), 0],
    ['a block added at the end', base + '\nmore\n', 1],
    ['nothing changed', base, 0],
    ['all gone', '', 0],
    ['a reference definition removed', base.replace('[r]: /ref\n', ''), -1],
  ])('%s', (_n, next, fresh) => {
    const root = document.createElement('div');
    root.id = 'sm-root';
    document.body.replaceChildren(root);
    const first = renderMarkdownBlocks(base).blocks;
    const shown = showBlocks(root, first, null);
    expect(root.innerHTML).toBe(first.join(''));
    expect(shown).not.toBeNull();
    const before = [...root.children];
    const blocks = renderMarkdownBlocks(next).blocks;
    const after = showBlocks(root, blocks, shown);
    // The same markup as writing everything at once.
    const whole = document.createElement('div');
    whole.innerHTML = blocks.join('');
    expect(root.innerHTML).toBe(whole.innerHTML);
    expect(after!.elements.filter(Boolean)).toEqual([...root.children]);
    // Unchanged blocks keep their elements; only the changed run is new.
    const kept = [...root.children].filter((e) => before.includes(e)).length;
    if (fresh >= 0) expect(root.children.length - kept).toBe(fresh);
  });

  it('falls back to writing everything when a block is not one element, or the root was rewritten', () => {
    const root = document.createElement('div');
    expect(showBlocks(root, ['a', 'b'], null)).toBeNull();
    expect(root.innerHTML).toBe('ab');
    const shown = showBlocks(root, ['<p>1</p>', '<p>2</p>'], null)!;
    root.innerHTML = '<p>x</p>';
    const again = showBlocks(root, ['<p>1</p>', '<p>3</p>'], shown);
    expect(root.innerHTML).toBe('<p>1</p><p>3</p>');
    expect(again!.elements).toHaveLength(2);
    const mixed = showBlocks(root, ['<p>1</p>', 'text', '<p>3</p>'], again);
    expect(root.innerHTML).toBe('<p>1</p>text<p>3</p>');
    expect(mixed).toBeNull();
  });
});
