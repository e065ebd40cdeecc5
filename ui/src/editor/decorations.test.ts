import { EditorState } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { expandLongLine, hasLongLine, longLineField } from './long-lines';
import { paletteFor } from './palette';
import { steadyFloor } from './steady-width';
import { lineMarks } from './whitespace';

function placeholders(s: EditorState): number {
  let n = 0;
  s.field(longLineField).decorations.between(0, s.doc.length, () => {
    n++;
  });
  return n;
}

describe('long-line placeholders', () => {
  const long = 'x'.repeat(600_000);
  it('stands in for a line over 500,000 characters until it is expanded', () => {
    const s = EditorState.create({ doc: `head\n${long}\ntail`, extensions: [longLineField] });
    expect(hasLongLine(s)).toBe(true);
    expect(placeholders(s)).toBe(1);
    const opened = s.update({ effects: expandLongLine.of(5) }).state;
    expect(placeholders(opened)).toBe(0);
    expect(hasLongLine(opened)).toBe(true);
  });
  it('expands when the caret moves strictly inside, not at its start', () => {
    const s = EditorState.create({ doc: `head\n${long}`, extensions: [longLineField] });
    expect(placeholders(s.update({ selection: { anchor: 5 } }).state)).toBe(1);
    expect(placeholders(s.update({ selection: { anchor: 6 } }).state)).toBe(0);
  });
  it('follows edits: a shortened line is no longer long, a lengthened one becomes long', () => {
    const s = EditorState.create({ doc: `a\n${long}`, extensions: [longLineField] });
    const moved = s.update({ changes: { from: 0, insert: 'zz\n' } }).state;
    expect(moved.field(longLineField).starts).toEqual([5]);
    const cut = moved.update({ changes: { from: 5, to: 200_000 } }).state;
    expect(hasLongLine(cut)).toBe(false);
    const short = EditorState.create({ doc: 'y'.repeat(499_990) + '\n' + 'z'.repeat(20), extensions: [longLineField] });
    expect(hasLongLine(short)).toBe(false);
    expect(hasLongLine(short.update({ changes: { from: 3, insert: 'w'.repeat(20) } }).state)).toBe(true);
  });
  it.each([
    ['first', 0],
    ['among many short lines', 70_000],
    ['last', 149_999],
  ])('finds a long line placed %s in a text of many lines, and only it', (_where, at) => {
    const lines = Array.from({ length: 150_000 }, (_, i) => `line ${i}`);
    lines[at] = long;
    if (at !== 1) lines[1] = 'y'.repeat(500_000);  // exactly at the limit: not long
    const s = EditorState.create({ doc: lines.join('\n'), extensions: [longLineField] });
    expect(s.field(longLineField).starts).toEqual([s.doc.line(at + 1).from]);
  });
  it('leaves short texts alone', () => {
    expect(hasLongLine(EditorState.create({ doc: 'short', extensions: [longLineField] }))).toBe(false);
  });
});

describe('whitespace and palettes', () => {
  const classes = (text: string, showTab: boolean) =>
    lineMarks(text, 0, { showTab, showLineBreak: false }).map((r) => r.value.spec.class as string);
  it('alternates a run of three tabs plain, alternate, plain', () => {
    expect(classes('\t\t\tx\ty', true)).toEqual([
      'sm-tab-slot sm-ws-tab', 'sm-tab-slot sm-ws-tab sm-ws-tab-alt', 'sm-tab-slot sm-ws-tab', 'sm-tab-slot sm-ws-tab',
    ]);
    expect(classes('\t\t', false)).toEqual(['sm-tab-slot', 'sm-tab-slot']);
  });
  it.each([
    [false, 'paper', '#f6eedd', '#e8dabf', '#1c2024'],
    [true, 'nightBlue', '#151b26', '#0c111a', '#d3d8de'],
    [true, 'default', '#1c1f24', '#1c1f24', '#d3d8de'],
    [false, 'unknown', '#ffffff', '#ffffff', '#1c2024'],
  ])('dark %s with %s: %s / %s', (dark, scheme, bg, gutter, text) => {
    expect(paletteFor(dark, scheme)).toMatchObject({ bg, gutterBg: gutter, text });
  });
});

describe('steady content width without wrapping', () => {
  it.each([
    ['content that fits the view needs no minimum', 900, 1000, 0, 0],
    ['content past the view gets the next step above it', 1100, 1000, 0, 1280],
    ['content within the minimum keeps it', 1270, 1000, 1280, 1280],
    ['content at the minimum keeps it', 1280, 1000, 1280, 1280],
    ['content held at a step gets that step, not the next', 1280, 1000, 0, 1280],
    ['content past the minimum gets the next step', 1288, 1000, 1280, 1536],
  ])('%s', (_what, width, port, floor, want) => {
    expect(steadyFloor(width, port, floor)).toBe(want);
  });
});
