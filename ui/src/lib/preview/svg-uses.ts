// SVG carried in the page itself (a "data:image/svg+xml" picture, an inline <svg>) never reaches
// the back end's check, so the pages take `<use>` out of it before a frame gets it, as the
// chapter cleaning does: a `<use>` draws a copy of what it references, copies of copies included,
// and a few kilobytes of nested references make the web view build millions of shapes. A picture
// that cannot be made safe that way (markup declarations, an encoding not read here, a picture
// inside the picture, a `<use>` the cleaning could not take out) is not shown.

export const SVG_DATA_REFUSED_NOTE = 'SVG 图片含无法先行检查的 use 引用或实体声明，为防止界面卡死已拒绝显示';

/** Whether a text declares markup before its root: an internal DTD subset or an entity. */
export function hasInternalSubset(text: string): boolean {
  if (/<!entity/i.test(text)) return true;
  const re = /<!doctype/gi;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    let quote = '';
    let i = m.index + m[0].length;
    for (; i < text.length; i++) {
      const c = text[i];
      if (quote) {
        if (c === quote) quote = '';
      } else if (c === '"' || c === "'") quote = c;
      else if (c === '[') return true;
      else if (c === '>') break;
    }
    // each character is looked at once, however many declarations there are
    re.lastIndex = Math.max(re.lastIndex, i);
  }
  return false;
}

// A `<use>` element, self-closed or with its content (quoted attribute values may hold ">"); its
// content never runs past another `<use>` tag, so that each character is looked at a bounded
// number of times whatever the text holds.
const USE_ELEMENT =
  /<((?:[A-Za-z_][\w.-]*:)?use)(?=[\s/>])(?:[^<>"']|"[^"<]*"|'[^'<]*')*(?:\/>|>(?:(?!<\/?(?:[A-Za-z_][\w.-]*:)?use[\s/>])[\s\S])*<\/\1\s*>)/g;
const USE_START = /<(?:[A-Za-z_][\w.-]*:)?use[\s/>]/;

/** Percent-decoded bytes as a binary string (one character per byte). */
function percentBytes(s: string): string {
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '%' && /^[0-9a-f]{2}$/i.test(s.slice(i + 1, i + 3))) {
      out += String.fromCharCode(parseInt(s.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      // characters written as themselves stand for their UTF-8 bytes
      out += s.charCodeAt(i) < 0x80 ? c : String.fromCharCode(...new TextEncoder().encode(c));
    }
  }
  return out;
}

function isSvgDataUrl(url: string): RegExpExecArray | null {
  return /^\s*data:\s*image\/svg\+xml\s*((?:;[^,]*)?),/i.exec(url);
}

/**
 * The picture a "data:image/svg+xml" URL may be shown as: the URL itself when it holds no
 * `<use>` (or is no SVG data URL at all), a new URL with the `<use>` elements taken out, or null
 * when it may not be shown.
 */
export function svgDataUrlWithoutUses(url: string): string | null {
  const head = isSvgDataUrl(url);
  if (!head) return url;
  const base64 = /;\s*base64\s*(?:;|$)/i.test(head[1]);
  const body = url.slice(head[0].length);
  let bytes: string;
  try {
    bytes = base64 ? atob(percentBytes(body).replace(/[\s=]/g, '')) : percentBytes(body);
  } catch {
    return null;
  }
  // UTF-16 and UTF-32 (a byte-order mark or zero bytes at the start) are not read here
  if (/^(?:\xfe\xff|\xff\xfe|\x00|[^\x00]\x00)/.test(bytes)) return null;
  if (hasInternalSubset(bytes) || /data:\s*image\/svg\+xml/i.test(bytes)) return null;
  if (!USE_START.test(bytes)) return url;
  const cleaned = bytes.replace(USE_ELEMENT, '');
  if (USE_START.test(cleaned)) return null;
  return `data:image/svg+xml;base64,${btoa(cleaned)}`;
}

/** Takes the `<use>` elements out of a parsed document's inline SVG. */
export function dropUseElements(root: ParentNode): number {
  const uses = Array.from(root.querySelectorAll('use'));
  for (const u of uses) u.remove();
  return uses.length;
}
