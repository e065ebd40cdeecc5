// The converters' HTML is document content: before it reaches the page it is parsed in an inert
// document and cut down to the elements and attributes that office pages use. No script, no
// frame or form, no link anywhere, and pictures only from the reader's own tl: scheme.
import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';

const TAGS = [
  'div', 'p', 'span', 'section', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'colgroup', 'col',
  'ul', 'ol', 'li', 'img', 'br', 'hr',
  'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'ins', 'sub', 'sup', 'small', 'mark', 'blockquote', 'pre', 'code',
  'details', 'summary',
];
const ATTRS = ['class', 'data-page', 'data-idx', 'data-lvl', 'colspan', 'rowspan', 'alt', 'title', 'style', 'src'];

const CONFIG: Config = Object.freeze({
  ALLOWED_TAGS: TAGS,
  ALLOWED_ATTR: ATTRS,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
  // Only the reader's scheme passes as an address (and only img keeps one: see the hook).
  ALLOWED_URI_REGEXP: /^tl:/i,
  // Plain values, not addresses: spared the address test above.
  ADD_URI_SAFE_ATTR: ['data-page', 'data-idx', 'data-lvl', 'colspan', 'rowspan'],
  WHOLE_DOCUMENT: false,
  KEEP_CONTENT: true,
  FORBID_TAGS: ['style', 'script', 'link', 'meta', 'base', 'iframe', 'object', 'embed', 'form', 'svg', 'math', 'template'],
});

// A declaration that could fetch or run anything, or hide it behind an escape or a comment,
// is dropped whole.
const RISKY_DECLARATION = /url\s*\(|image-set|image\s*\(|@import|expression|\\|\/\*|behavior|binding|javascript:|src\s*\(/i;

/** The style text without any declaration that could load or run something. */
export function cleanStyle(style: string): string {
  return style
    .split(';')
    .map((d) => d.trim())
    .filter((d) => d !== '' && !RISKY_DECLARATION.test(d))
    .join('; ');
}

export function isReaderUrl(src: string): boolean {
  return /^tl:\/\//i.test(src.trim());
}

export interface OfficeSanitizer {
  fragment(html: string): DocumentFragment;
  html(html: string): string;
}

// One DOMPurify instance per output form, each set up once: no per-call reading of the rules,
// and the fragment form hands over the tree parsed in the inert document as it is (no
// serialising and parsing again).
function purifier(win: Window & typeof globalThis, config: Config): DOMPurify {
  const purify: DOMPurify = createDOMPurify(win);
  purify.setConfig(config);
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName;
    if (name === 'style') {
      const v = cleanStyle(data.attrValue);
      if (v) data.attrValue = v;
      else data.keepAttr = false;
    } else if (name === 'src') {
      if (node.nodeName !== 'IMG' || !isReaderUrl(data.attrValue)) data.keepAttr = false;
    }
  });
  return purify;
}

export function officeSanitizer(win: Window & typeof globalThis): OfficeSanitizer {
  const toFragment = purifier(win, Object.freeze({ ...CONFIG, RETURN_DOM_FRAGMENT: true }));
  const toHtml = purifier(win, CONFIG);
  return {
    fragment: (html) => toFragment.sanitize(html) as unknown as DocumentFragment,
    html: (html) => toHtml.sanitize(html) as unknown as string,
  };
}

let shared: OfficeSanitizer | null = null;

/** The page's sanitiser (one DOMPurify instance with the office rules). */
export function pageSanitizer(): OfficeSanitizer {
  shared ??= officeSanitizer(window);
  return shared;
}
