// The sections the file information dialog shows, and the text its "复制全部" copies.
import { formatSize } from '../format';
import { lookupFormat } from '../formats/catalogue';

export interface InfoRow {
  label: string;
  value: string;
  mono?: boolean;
}
export interface InfoSection {
  title: string;
  rows: InfoRow[];
}

const CATEGORY: Record<string, string> = {
  Image: '图片', Archive: '压缩包', Document: '文档', Executable: '可执行程序', Media: '音视频', Font: '字体', Text: '文本',
};

const group = (n: number) => n.toLocaleString('zh-CN');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function localTime(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN');
}

/** 83,500 ms → "1 分 23 秒（83500 毫秒，500 毫秒余）". */
export function durationText(d: number): string {
  const s = Math.floor(d / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const parts = h > 0 ? [`${h} 时`, `${m} 分`, `${r} 秒`] : m > 0 ? [`${m} 分`, `${r} 秒`] : [`${r} 秒`];
  const rest = d % 1000;
  return `${parts.join(' ')}（${d} 毫秒${rest ? `，${rest} 毫秒余` : ''}）`;
}

/** A time from the back end: seconds below 1e11 are taken as seconds. */
function timeOf(v: unknown): string | null {
  const n = num(v);
  if (!n) return null;
  return localTime(n < 100_000_000_000 ? n * 1000 : n);
}

export function infoSections(d: Record<string, unknown>): InfoSection[] {
  const out: InfoSection[] = [];
  const push = (title: string, rows: (InfoRow | null)[]) => {
    const kept = rows.filter((r): r is InfoRow => r !== null);
    if (kept.length) out.push({ title, rows: kept });
  };
  const row = (label: string, value: string | null, mono = false): InfoRow | null => (value === null ? null : { label, value, mono });
  const size = num(d.size);
  push('文件', [
    row('文件名', str(d.name)),
    row('完整路径', str(d.path), true),
    row('所在目录', str(d.dir), true),
    row('大小', size === null ? null : `${formatSize(size)}（${group(size)} 字节）`),
    row('页数', num(d.pages) === null ? null : `${d.pages} 页`),
    row('修改时间', timeOf(d.modified)),
    row('创建时间', timeOf(d.created)),
    row('访问时间', timeOf(d.accessed)),
  ]);
  const magic = str(d.magicLabel);
  const cat = str(d.magicCategory);
  push('格式', [
    row('后缀', str(d.ext) ? `.${d.ext}` : '（无）'),
    row('文件头识别', magic ? magic + (cat ? `（${CATEGORY[cat] ?? cat}）` : '') : null),
    row('格式说明', lookupFormat(str(d.ext))?.desc ?? null),
    row('产生软件', lookupFormat(str(d.ext))?.producer ?? null),
  ]);
  const count = (label: string, v: unknown, unit = '') => (num(v) === null ? null : row(label, group(num(v)!) + unit));
  push('内容', [
    count('目录项', d.toc, ' 项'),
    row('文本编码', str(d.encoding)),
    row('换行符', str(d.lineEnding)),
    count('行数', d.lines),
    count('字符数', d.chars),
    count('归档条目', d.archiveEntries, ' 项'),
    count('表格行数', d.csvRows),
    count('表格列数', d.csvColumns),
  ]);
  const w = num(d.imageWidth);
  const h = num(d.imageHeight);
  if (w && h) {
    push('图片', [
      row('尺寸', `${w} × ${h} 像素`),
      row('总像素', `${((w * h) / 1_000_000).toFixed(2)} 百万像素`),
      row('尺寸来源', str(d.imageSource)),
    ]);
  }
  const dur = num(d.mediaDurationMs);
  if (dur !== null) {
    const mw = num(d.mediaWidth);
    const mh = num(d.mediaHeight);
    push('影音', [row('时长', durationText(dur)), row('画面', mw && mh ? `${mw} × ${mh}` : null), row('视频编码', str(d.mediaCodec))]);
  }
  const exif = Array.isArray(d.exif) ? (d.exif as { label?: unknown; value?: unknown }[]) : [];
  if (exif.length) push('拍摄参数（EXIF）', exif.map((e) => row(String(e.label ?? ''), String(e.value ?? ''))));
  push('校验', [row('SHA-256', str(d.sha256), true), row('校验和', str(d.sha256Note))]);
  return out;
}

export function infoReport(d: Record<string, unknown>, now = Date.now()): string {
  const lines = [`【文件信息】${str(d.name) ?? ''}`, `采集时间：${localTime(now)}`, ''];
  for (const s of infoSections(d)) {
    lines.push(`[${s.title}]`, ...s.rows.map((r) => `${r.label}：${r.value}`), '');
  }
  return lines.join('\n').trimEnd();
}
