import { EditorState } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import { lineOffsetField } from './line-offset';
import { scrollReportOf } from './view-position';

// A view of ten 21 px lines whose scroller shows the document from `scrolled` px down; a height on
// the boundary of two lines gives the upper one, as the editor does.
function viewScrolledTo(scrolled: number): EditorView {
  const state = EditorState.create({ doc: Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join('\n'), extensions: lineOffsetField });
  const blocks = Array.from({ length: 10 }, (_, i) => {
    const l = state.doc.line(i + 1);
    return { from: l.from, to: l.to, top: i * 21, height: 21, bottom: (i + 1) * 21 };
  });
  return {
    state,
    documentTop: 100 - scrolled,
    scrollDOM: { getBoundingClientRect: () => ({ top: 100 }), scrollHeight: 210, clientHeight: 42, scrollTop: scrolled },
    lineBlockAtHeight: (h: number) => blocks.find((b) => b.top <= h && b.bottom >= h) ?? blocks[blocks.length - 1],
    lineBlockAt: (pos: number) => blocks.find((b) => b.from <= pos && b.to >= pos)!,
    viewportLineBlocks: blocks,
  } as unknown as EditorView;
}

describe('scrollReportOf', () => {
  it('names the line whose top is the top of the view, not the line above it', () => {
    expect(scrollReportOf(viewScrolledTo(4 * 21))).toMatchObject({ line: 5, fraction: 0 });
    expect(scrollReportOf(viewScrolledTo(0))).toMatchObject({ line: 1, fraction: 0 });
  });

  it('names the line the top of the view cuts, and how far into it', () => {
    expect(scrollReportOf(viewScrolledTo(4 * 21 + 7))).toMatchObject({ line: 5, fraction: 7 / 21 });
  });

  it('stays on the last line at the end of the text', () => {
    expect(scrollReportOf(viewScrolledTo(210)).line).toBe(10);
  });
});
