// Where a previewed image may come from: local files through the asset scheme (the file alone,
// never its folder, is opened to it, and only when the reference names an image type), remote images only through the
// back end's proxy and only when the user allows it, relative references against the document's
// base (the picture they name is opened to the asset scheme by itself too, the document's folder
// never is). Also the clean-up of a previewed HTML document before the frame gets it.
import { assetUrl, smpreviewImageUrl } from '../urls';
import { SVG_DATA_REFUSED_NOTE, dropUseElements, svgDataUrlWithoutUses } from './svg-uses';

export const REMOTE_BLOCKED_NOTE = '远程图片已按「默认不联网」屏蔽（可在设置里开启）';
const IMAGE_TYPE = /\.(png|jpe?g|gif|webp|bmp|svg|avif|ico)$/i;

export type ImageVerdict = null | { src: string; file: string | null } | { blocked: true; note: string };

export interface ImagePolicyOptions {
  allowRemote: boolean;
  platform?: 'linux' | 'windows';
  /** The previewed document's folder: relative references name files from there. */
  folder?: string;
}

function decodeFileUrl(rest: string): string {
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

/** The local absolute path an image reference names, or null. */
export function localImagePath(src: string, platform: 'linux' | 'windows' = 'linux'): string | null {
  const s = src.trim();
  if (platform === 'windows') {
    const m = /^file:\/\/\/([A-Za-z]:\/.*)$/i.exec(s);
    if (m) return decodeFileUrl(m[1]);
    if (/^\\\\[^\\]/.test(s) || /^[A-Za-z]:[\\/]/.test(s)) return s.replace(/\\/g, '/');
    return null;
  }
  if (/^file:\/\/localhost\//i.test(s)) return decodeFileUrl(s.slice('file://localhost'.length));
  if (/^file:\/\/\//i.test(s)) return decodeFileUrl(s.slice('file://'.length));
  if (s.startsWith('/') && !s.startsWith('//')) return s;
  return null;
}

/** The local image file that may be opened to the asset scheme: only for image types. */
export function imageFile(path: string): string | null {
  const clean = path.replace(/[?#].*$/, '');
  return IMAGE_TYPE.test(clean) && clean.lastIndexOf('/') > 0 ? clean : null;
}

/**
 * The local picture a relative reference names from the document's folder, or null: references
 * with a scheme, to another host or to a place in the page name none, and only image types count.
 */
export function relativeImageFile(ref: string, folder: string | undefined): string | null {
  const s = ref.trim().replace(/[?#].*$/, '');
  if (!folder || !s || s.startsWith('/') || s.startsWith('\\') || /^[a-z][a-z0-9+.-]*:/i.test(s)) return null;
  // the first part is the root ("" before a leading slash, or a drive): ".." never leaves it
  const parts = folder.replace(/\\/g, '/').split('/');
  for (const seg of decodeFileUrl(s).split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (parts.length > 1) parts.pop();
    } else parts.push(seg);
  }
  return imageFile(parts.join('/'));
}

/** The decision for one image reference; null leaves it as written (relative to the base). */
export function imageDecision(src: string, o: ImagePolicyOptions): ImageVerdict {
  const s = src.trim();
  if (/^https?:\/\//i.test(s)) {
    return o.allowRemote ? { src: smpreviewImageUrl(s), file: null } : { blocked: true, note: REMOTE_BLOCKED_NOTE };
  }
  const local = localImagePath(s, o.platform);
  if (local !== null) return { src: assetUrl(local), file: imageFile(local) };
  // an SVG carried in the reference itself: its `<use>` elements taken out, or not shown
  const svg = svgDataUrlWithoutUses(s);
  if (svg === null) return { blocked: true, note: SVG_DATA_REFUSED_NOTE };
  if (svg !== s) return { src: svg, file: null };
  return null;
}

/** An image hook for the Markdown renderer that collects each local image file once. */
export function imageResolver(o: ImagePolicyOptions, files: string[]) {
  return (url: string) => {
    const d = imageDecision(url, o);
    if (!d) {
      const file = relativeImageFile(url, o.folder);
      if (file && !files.includes(file)) files.push(file);
      return undefined;
    }
    if ('blocked' in d) return d;
    if (d.file && !files.includes(d.file)) files.push(d.file);
    return { src: d.src };
  };
}

/** Whether an HTML text holds a script element. */
export function hasScript(html: string): boolean {
  return /<script[\s>]/i.test(html);
}

// Elements that could open another document or load active content: removed outright.
const DROPPED = 'script,iframe,frame,frameset,object,embed,applet,portal,noscript,template';
// Animations that could set a handler or an address on their target: removed.
const ANIMATIONS = 'set,animate,animateTransform,animateMotion,animateColor,discard';
/** Where a link in a preview may lead: the web, mail and phone (or inside the document). */
const LINK_SCHEMES = new Set(['http', 'https', 'mailto', 'tel']);
function linkLeavesPreview(v: string): boolean {
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(v.replace(/[\u0000-\u0020]/g, ''));
  return !!m && !LINK_SCHEMES.has(m[1].toLowerCase());
}
// Attributes that name a resource; a remote one is removed (the frame's policy blocks it anyway).
const RESOURCE_ATTRS = ['src', 'srcset', 'poster', 'data', 'background', 'action', 'formaction', 'ping', 'longdesc', 'lowsrc', 'dynsrc', 'manifest', 'xlink:href', 'icon'];
const LOCAL_SCHEMES = new Set(['asset', 'data', 'smpreview']);
/** A reference that would leave the program: protocol-relative or any scheme but ours and data. */
function isRemote(v: string): boolean {
  const s = v.trim();
  if (s.startsWith('//')) return true;
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(s);
  return !!m && !LOCAL_SCHEMES.has(m[1].toLowerCase());
}

export interface PreparedHtml {
  html: string;
  files: string[];
  images: number;
}

/**
 * The document the frame gets for an HTML file: scripts, frames, handlers, refreshes and the
 * file's own base removed; image sources through the policy (remote ones proxied or replaced by
 * the blocked note); local absolute images through the asset scheme.
 */
export function prepareHtml(text: string, o: ImagePolicyOptions, parse: (t: string) => Document = parseHtml): PreparedHtml {
  const first = cleanHtml(parse(text), o);
  // The cleaned document is read once more as the frame will read it; whatever that reading
  // brings back to life is cleaned again, and a document that keeps doing so is not shown.
  let r = first;
  for (let round = 0; round < 3; round++) {
    const again = parse(r.html);
    if (isInert(again)) return { html: r.html, files: first.files, images: first.images };
    r = cleanHtml(again, o);
  }
  return { html: '<!DOCTYPE html><html><head></head><body></body></html>', files: [], images: 0 };
}

function settingAnimation(e: Element): boolean {
  const target = (e.getAttribute('attributeName') ?? '').trim().toLowerCase();
  return target.startsWith('on') || target.endsWith('href') || e.localName === 'discard';
}

function isInert(doc: Document): boolean {
  if (doc.querySelector(`${DROPPED},base,use`)) return false;
  if (Array.from(doc.querySelectorAll(ANIMATIONS)).some(settingAnimation)) return false;
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) if (a.name.toLowerCase().startsWith('on')) return false;
    if (el.localName === 'meta' && el.hasAttribute('http-equiv') && (el.getAttribute('http-equiv') ?? '').trim().toLowerCase() !== 'content-type') return false;
    for (const name of ['href', 'xlink:href']) {
      const v = el.getAttribute(name);
      if (v !== null && (el.localName === 'a' || el.localName === 'area') && linkLeavesPreview(v)) return false;
    }
  }
  return true;
}

function cleanHtml(doc: Document, o: ImagePolicyOptions): PreparedHtml {
  const files: string[] = [];
  let images = 0;
  doc.querySelectorAll(DROPPED).forEach((e) => e.remove());
  doc.querySelectorAll(ANIMATIONS).forEach((e) => {
    if (settingAnimation(e)) e.remove();
  });
  doc.querySelectorAll('base').forEach((e) => e.remove());
  // inline SVG draws without its `<use>` references (nested ones expand without bound)
  dropUseElements(doc);
  doc.querySelectorAll('meta').forEach((e) => {
    if ((e.getAttribute('http-equiv') ?? '').trim().toLowerCase() !== 'content-type' && e.hasAttribute('http-equiv')) e.remove();
  });
  doc.querySelectorAll('link').forEach((e) => {
    if ((e.getAttribute('rel') ?? '').trim().toLowerCase() !== 'stylesheet') e.remove();
  });
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) {
      const name = a.name.toLowerCase();
      if (name.startsWith('on')) el.removeAttribute(a.name);
    }
    if (el.localName === 'img') {
      const src = el.getAttribute('src');
      if (src !== null) {
        const d = imageDecision(src, o);
        if (d && 'blocked' in d) {
          const span = doc.createElement('span');
          span.className = 'sm-img-blocked';
          const shown = /^\s*data:/i.test(src) ? '' : src.trim();
          span.title = shown;
          span.textContent = shown ? `${d.note}：${shown}` : d.note;
          el.replaceWith(span);
          continue;
        }
        if (d) {
          el.setAttribute('src', d.src);
          if (d.file && !files.includes(d.file)) files.push(d.file);
          images++;
        } else {
          const file = relativeImageFile(src, o.folder);
          if (file && !files.includes(file)) files.push(file);
        }
      }
    }
    for (const name of RESOURCE_ATTRS) {
      const v = el.getAttribute(name);
      if (v === null) continue;
      if (name !== 'srcset' && el.localName !== 'img') {
        // an SVG picture carried in the attribute (an SVG <image>, an input's picture)
        const svg = svgDataUrlWithoutUses(v);
        if (svg === null) el.removeAttribute(name);
        else if (svg !== v) el.setAttribute(name, svg);
      }
      if (name === 'srcset' ? v.split(',').some((c) => isRemote(c.trim().split(/\s+/)[0] ?? '')) : isRemote(v)) {
        el.removeAttribute(name);
      }
    }
    for (const name of ['href', 'xlink:href']) {
      const v = el.getAttribute(name);
      if (v === null) continue;
      // a link may lead to the web (the window hands it to the browser), never to the
      // program's own pages or files
      if (el.localName === 'a' || el.localName === 'area') {
        if (linkLeavesPreview(v)) el.removeAttribute(name);
      } else if (isRemote(v) && el.localName !== 'link') el.removeAttribute(name);
      else if (name === 'href') {
        // SVG 2's <image href>: the same picture rule as xlink:href above
        const svg = svgDataUrlWithoutUses(v);
        if (svg === null) el.removeAttribute(name);
        else if (svg !== v) el.setAttribute(name, svg);
      }
    }
  }
  const doctype = doc.doctype ? `<!DOCTYPE ${doc.doctype.name}>` : '';
  return { html: doctype + doc.documentElement.outerHTML, files, images };
}

function parseHtml(text: string): Document {
  return new DOMParser().parseFromString(text, 'text/html');
}
