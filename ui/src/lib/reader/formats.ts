// Which paths the reader opens, by extension, and which it refuses before asking the back end.

export interface Classification {
  engine: string;
  ext: string;
  refusal: string | null;
}

const IMAGE = ('png jpg jpeg webp gif bmp avif tif tiff heic heif hif jxl psd svg').split(' ');
export const RAW_EXTENSIONS = ('arw srf sr2 cr2 cr3 crw nef nrw dng raf rw2 rwl orf ori pef srw 3fr fff iiq x3f ' +
  'mrw erf kdc dcr mos mef raw').split(' ');
export const IMAGE_EXTENSIONS = [...IMAGE, ...RAW_EXTENSIONS];
export const AUDIO_EXTENSIONS = 'mp3 m4a wav aac flac ogg oga opus'.split(' ');
export const MEDIA_EXTENSIONS = ['mp4', 'mov', 'm4v', 'webm', ...AUDIO_EXTENSIONS];

const DIAGRAM_REFUSALS: Record<string, string> = {};
function refuse(exts: string, message: string) {
  for (const e of exts.split(' ')) DIAGRAM_REFUSALS[e] = message;
}
refuse('vdx', 'Microsoft Visio 2003 的 XML 格式，Kestrolane 暂不支持。请在 Visio 里另存为 .vsdx（2013+ 格式），或导出成 PDF / SVG / PNG。');
refuse('vsd vss vst vsw', 'Microsoft Visio 2007 及更早的私有二进制格式，Kestrolane 读不了。请在 Visio 里另存为 .vsdx，或导出成 PDF / SVG / PNG。');
refuse('cdt', 'PowerDesigner 概念模型的老私有二进制格式，Kestrolane 读不了。请在 PowerDesigner 里用「另存为 → Physical Data Model (xml)」导出 .pdm（XML 格式）。');
refuse('astah', 'Astah 的私有格式（ZIP + Java 序列化），Kestrolane 读不了。请在 Astah 里导出成 XMI / SVG / 图片。');
refuse('eap eapx', 'Enterprise Architect 的私有格式，Kestrolane 读不了。请在 EA 里导出成 XMI / SVG / 图片。');
refuse('mdg', 'MagicDraw 的私有格式，Kestrolane 读不了。请在 MagicDraw 里导出成 XMI / 图片。');
refuse('vpp', 'Visual Paradigm 的私有格式，Kestrolane 读不了。请在 VP 里导出成 XMI / PDF / 图片。');
refuse('erwin erwinx', 'ER/Studio 的私有格式，Kestrolane 读不了。请导出成图片或 PDF。');
refuse('fig', 'Figma 的私有二进制格式，Kestrolane 读不了。请在 Figma 里导出成 PDF / SVG / PNG。');
refuse('sketch', 'Sketch 的私有格式，Kestrolane 读不了。请在 Sketch 里导出成 PDF / SVG / PNG。');
refuse('rp', 'Axure RP 的私有格式，Kestrolane 读不了。请在 Axure 里发布/导出成 HTML 或图片。');
refuse('edmx eddx edd', '亿图 EdrawMax 的私有格式（格式随版本漂移），Kestrolane 暂不支持。请在亿图里导出成 SVG / PDF / PNG。');

const TABLE: [string, string[]][] = [
  ['pdf', ['pdf', 'ai']],
  ['epub', ['epub']],
  ['image', IMAGE_EXTENSIONS],
  ['archive', ['zip', '7z']],
  ['comic', ['cbz', 'cb7']],
  ['media', MEDIA_EXTENSIONS],
  ['office', 'docx xlsx xls xlsb xlsm ods xmind pptx'.split(' ')],
  ['diagram', Object.keys(DIAGRAM_REFUSALS)],
  ['diagram', 'drawio dio pos posf posm pdm vsdx vsdm vstx vstm'.split(' ')],
  ['comic', ['cbr']],
  ['archive', ['rar']],
];

export const ARCHIVE_TEXT_EXTENSIONS = new Set(
  ('md markdown txt log csv tsv html htm xml json yaml yml ini toml js ts css py rs go java c cpp h sh ps1 bat ' +
    'mmd mermaid puml plantuml dot gv graphml gml gexf xgmml d2 bpmn bpmn2 xmi xmi2 uml uxml bouml reqif graffle').split(' '),
);

/** The lower-case extension of the last path component, after cutting "?…" or "#…". */
export function extensionOf(path: string): string {
  const name = (path.split('/').pop() ?? '').replace(/[?#].*$/, '');
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function classify(path: string): Classification | null {
  const ext = extensionOf(path);
  if (!ext) return null;
  for (const [engine, exts] of TABLE) {
    if (!exts.includes(ext)) continue;
    let refusal: string | null = null;
    if (ext === 'cbr')
      refusal = `${ext.toUpperCase()}（RAR 系）漫画包暂不支持：请先解压成目录，或转成 CBZ / ZIP / 7Z 后再打开。`;
    else if (ext === 'rar') refusal = 'RAR 压缩包暂不支持：请先解压，或转成 ZIP / 7Z 后再打开。';
    else if (engine === 'diagram') refusal = DIAGRAM_REFUSALS[ext] ?? null;
    return { engine, ext, refusal };
  }
  return null;
}

/** The title of a refusal shown instead of the document. */
export function refusalTitle(c: Classification): string {
  if (c.ext === 'cbr') return '暂不支持 CBR 漫画包';
  if (c.ext === 'rar') return '暂不支持 RAR 压缩包';
  return `暂不支持打开 .${c.ext} 文件`;
}

export type EntryKind = 'reader' | 'text' | 'unsupported';

/** How an archive entry is shown: in a reader view, as read-only text, or not at all. */
export function entryKind(entry: string): EntryKind {
  const c = classify(entry);
  if (c && c.engine !== 'archive') return 'reader';
  if (!c && ARCHIVE_TEXT_EXTENSIONS.has(extensionOf(entry))) return 'text';
  return 'unsupported';
}

export function isMediaPath(path: string): boolean {
  return MEDIA_EXTENSIONS.includes(extensionOf(path));
}

export function isAudioPath(path: string): boolean {
  return AUDIO_EXTENSIONS.includes(extensionOf(path));
}

export function splitMedia(paths: string[]): { media: string[]; others: string[] } {
  const media: string[] = [];
  const others: string[] = [];
  for (const p of paths) (isMediaPath(p) ? media : others).push(p);
  return { media, others };
}

export function playlistTitle(n: number): string {
  return `播放列表 · ${n} 个文件`;
}

/** The entry after `index`: none for an empty list; wraps to 0 only when looping. */
export function nextPlaylistIndex(length: number, index: number, loop: boolean): number | null {
  if (length <= 0) return null;
  if (index + 1 < length) return index + 1;
  return loop ? 0 : null;
}
