// The documents a preview frame is given: the Markdown and CSV skeleton with its root, the HTML
// document with its base, and the content policy every one of them carries in its head.
import { escapeText } from '../markdown/render';
import { assetUrl, urlBases } from '../urls';
import { previewStyle } from './style';

/** The policy of a preview document: nothing runs, nothing loads from the network. */
export function previewPolicy(allowRemote: boolean): string {
  const img = allowRemote ? 'asset: data: smpreview:' : 'asset: data:';
  return `default-src 'none'; img-src ${img}; style-src 'unsafe-inline' asset:; font-src asset: data:; media-src asset:`;
}

export function policyMeta(allowRemote: boolean): string {
  return `<meta http-equiv="Content-Security-Policy" content="${previewPolicy(allowRemote)}">`;
}

function escapeAttribute(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

/** The folder of a file path, or "" (no path, no folder). */
export function folderOf(path: string | null | undefined): string {
  if (!path) return '';
  const p = path.replace(/\\/g, '/');
  const cut = p.lastIndexOf('/');
  return cut > 0 ? p.slice(0, cut) : '';
}

/** The asset URL of a file's folder, ending in "/", or "". */
export function baseOf(path: string | null | undefined): string {
  const folder = folderOf(path);
  if (!folder || !urlBases().asset) return '';
  return assetUrl(folder) + '/';
}

export function baseElement(base: string): string {
  return base ? `<base href="${escapeAttribute(base)}">` : '';
}

/** Inserts `tag` after the first head tag, else after the first html tag, else after the doctype, else in front. */
export function insertIntoHead(html: string, tag: string): string {
  for (const re of [/<head(?:\s[^>]*)?>/i, /<html(?:\s[^>]*)?>/i, /<!doctype[^>]*>/i]) {
    const m = re.exec(html);
    if (m) {
      const at = m.index + m[0].length;
      return html.slice(0, at) + tag + html.slice(at);
    }
  }
  return tag + html;
}

/** The skeleton of Markdown and CSV previews: sheet, base and an empty root. */
export function skeleton(o: { kind: string; path: string | null; dark: boolean; fontSize: number; allowRemote: boolean }): string {
  const base = baseElement(baseOf(o.path));
  const head = `${policyMeta(o.allowRemote)}<meta charset="utf-8">`;
  if (o.kind === 'html') return `<!DOCTYPE html><html><head>${head}${base}</head><body></body></html>`;
  return (
    `<!DOCTYPE html><html class="${o.dark ? 'sm-dark' : 'sm-light'}"><head>${head}${base}` +
    `<style>${previewStyle(o.dark, o.fontSize)}</style></head><body><div id="sm-root"></div></body></html>`
  );
}

/** The HTML document with the policy and the base first in its head. */
export function htmlDocument(prepared: string, path: string | null, allowRemote: boolean): string {
  return insertIntoHead(prepared, policyMeta(allowRemote) + baseElement(baseOf(path)));
}

/** A CSV text as the frame's table: one row per record with its source line. */
export function csvTableHtml(table: { header: string[]; rows: string[][]; rowLineNumbers?: number[] }): string {
  let out = `<table><thead><tr data-line="1">${table.header.map((h) => `<th>${escapeText(h)}</th>`).join('')}</tr></thead><tbody>`;
  table.rows.forEach((row, i) => {
    const line = table.rowLineNumbers?.[i] ?? i + 2;
    out += `<tr data-line="${line}">${row.map((c) => `<td>${escapeText(c)}</td>`).join('')}</tr>`;
  });
  return out + '</tbody></table>';
}
