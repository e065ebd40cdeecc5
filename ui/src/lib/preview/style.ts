// The style sheet of every preview frame: the palette of the theme and the body rules.

export const PREVIEW_STYLE_MARKER = 'sm-preview-style';

const PALETTES = {
  light: {
    '--fg': '#24292f', '--fg-muted': '#57606a', '--fg-faint': '#8c959f', '--bg': '#ffffff', '--bg-subtle': '#f6f8fa',
    '--bg-hover': '#eaeef2', '--border': '#d0d7de', '--accent': '#0969da', '--quote-bg': '#f6f8fa', '--code-bg': '#f6f8fa',
    '--mark': '#fff8c5',
  },
  dark: {
    '--fg': '#c9d1d9', '--fg-muted': '#9198a1', '--fg-faint': '#6e7681', '--bg': '#0d1117', '--bg-subtle': '#161b22',
    '--bg-hover': '#21262d', '--border': '#30363d', '--accent': '#4493f8', '--quote-bg': '#161b22', '--code-bg': '#161b22',
    '--mark': '#4b3d00',
  },
};

const CODE_FONT = `Consolas, "Cascadia Mono", "Microsoft YaHei UI", "DejaVu Sans Mono", monospace`;
const BODY_FONT = `"Segoe UI", "Microsoft YaHei UI", "PingFang SC", "Hiragino Sans GB", "DejaVu Sans", "Noto Sans CJK SC", sans-serif`;

export function previewStyle(dark: boolean, fontSize: number): string {
  const size = typeof fontSize === 'number' && fontSize > 0 ? fontSize : 14;
  const vars = Object.entries(dark ? PALETTES.dark : PALETTES.light)
    .map(([k, v]) => `${k}:${v};`)
    .join('');
  return `/* ${PREVIEW_STYLE_MARKER} */
:root{${vars}--sm-code-font:${CODE_FONT};color-scheme:light}
:root.sm-dark{color-scheme:dark}
*,*::before,*::after{box-sizing:border-box}
html,body{background:var(--bg)}
body{margin:0;padding:18px 24px 80px;font-family:${BODY_FONT};font-size:${size}px;line-height:1.75;color:var(--fg);overflow-wrap:anywhere;word-break:break-word}
h1,h2,h3,h4,h5,h6{margin:24px 0 14px;line-height:1.35;font-weight:600}
h1{font-size:1.9em;border-bottom:1px solid var(--border);padding-bottom:.3em}
h2{font-size:1.5em;border-bottom:1px solid var(--border);padding-bottom:.3em}
h3{font-size:1.25em}h4{font-size:1.05em}h5{font-size:1em}h6{font-size:.95em;color:var(--fg-muted)}
#sm-root>h1:first-child,#sm-root>h2:first-child{margin-top:0}
p,ul,ol,table,blockquote,.sm-code{margin:0 0 14px}
ul,ol{padding-left:1.7em}li{margin:4px 0}
a{color:var(--accent);text-decoration:none}a:hover{text-decoration:underline}
blockquote{margin-left:0;padding:4px 14px;color:var(--fg-muted);border-left:4px solid var(--border);background:var(--quote-bg)}
code{font-family:var(--sm-code-font);font-size:.92em;border:1px solid var(--border);border-radius:4px;padding:0 4px;background:var(--code-bg)}
.sm-code{border:1px solid var(--border);border-radius:6px;overflow:hidden;background:var(--code-bg)}
.sm-code-bar{background:var(--bg-subtle);border-bottom:1px solid var(--border);padding:2px 10px;color:var(--fg-muted)}
.sm-code-lang{font-family:var(--sm-code-font);font-size:.85em}
.sm-code-body{display:flex;overflow-x:auto}
.sm-code-gutter,.sm-code-pre{font-family:var(--sm-code-font);font-size:.9em;line-height:1.6}
.sm-code-gutter{position:sticky;left:0;flex:0 0 auto;padding:8px 8px 8px 10px;text-align:right;color:var(--fg-faint);background:var(--code-bg);user-select:none;border-right:1px solid var(--border)}
.sm-code-gutter span{display:block}
.sm-code-pre{margin:0;padding:8px 12px;flex:1 1 auto}
.sm-code-pre code{border:0;padding:0;background:none;font-size:1em}
table{display:block;width:100%;overflow-x:auto;border-collapse:collapse}
th,td{border:1px solid var(--border);padding:6px 12px}
th,tr:nth-child(2n) td{background:var(--bg-subtle)}
img{max-width:100%;border-radius:4px}
.sm-img-blocked{display:inline-block;border:1px dashed var(--border);color:var(--fg-muted);font-size:.9em;padding:2px 8px;border-radius:4px}
.sm-task input{vertical-align:baseline;margin:0 .4em 0 0}
li:has(>.sm-task){list-style:none}
hr{border:0;border-top:1px solid var(--border);margin:22px 0}
.sm-raw{white-space:pre-wrap;font-family:var(--sm-code-font);font-size:.9em;color:var(--fg-muted)}
mark{background:var(--mark)}
`;
}
