// The fixed texts of the formats page (cards by kind, with the channel that opens each) and the
// version history of the changelog page.
import { CATALOGUE, levelCounts, type FormatRow } from './catalogue';

export interface CardRow {
  exts: string;
  channel: string;
  note: string;
}
export interface GenreCard {
  title: string;
  desc: string;
  rows: CardRow[];
}

const r = (exts: string, channel: string, note: string): CardRow => ({ exts, channel, note });

export const GENRE_CARDS: readonly GenreCard[] = [
  {
    title: '文档',
    desc: '版式与流式文档；PDF 文本层支持选择复制与文内搜索',
    rows: [
      r('pdf', 'PDFium 渲染', '目录 / 文本层 / 搜索 / 朗读'),
      r('epub', 'OCF 容器直读', '章节流重排 / 进度记忆 / 朗读'),
      r('docx', '引擎解析 → HTML', 'Word 文档只读视图（标题/粗斜体/列表/表格）'),
      r('xlsx', '引擎解析 → 表格', 'Excel 工作表只读预览（大表截断并注明）'),
      r('xls / xlsb / xlsm / ods', '引擎解析 → 表格', 'Excel 97-2003 / 二进制工作簿 / 启用宏的工作簿 / OpenDocument 表格，只读预览（大表截断并注明；xls 无纸面识别）'),
      r('xmind', '引擎解析 → 大纲', 'XMind 新版（content.json）思维导图大纲'),
      r('pptx', '引擎解析 → 幻灯片', 'PowerPoint 只读视图（放映顺序 / 文本 / 表格 / 图片 / 备注；图表转数据表）'),
      r('ai', 'PDF 引擎', 'Illustrator 文件内嵌 PDF 兼容流，能开多少看文件'),
    ],
  },
  {
    title: '图像',
    desc: '普通位图原字节直传；专业格式按通道转码，产物带缓存',
    rows: [
      r('png / jpg / jpeg / webp / gif / bmp', '原字节直传', '浏览器自解码，无损免转码'),
      r('avif / svg', 'WebKitGTK 原生渲染', '直传原始字节，WebKitGTK 原生渲染'),
      r('tif / tiff', '引擎转码 → PNG', '网页引擎不认 TIFF，由引擎解码'),
      r('jxl', '引擎转码 → PNG', 'JPEG XL 由引擎解码成 PNG，结果带缓存'),
      r('heic / heif / hif', 'ffmpeg 组件解码', 'iPhone 照片默认格式（HEVC 软解，首次打开稍慢）'),
      r('psd', 'ffmpeg 组件解码', '只显示 Photoshop 的合成图（不分图层）；Lab 色彩与 PSB 大文档不支持'),
      r('相机 RAW（arw / cr2 / cr3 / nef / dng / raf / orf / rw2 / pef / srw / 3fr … 26 种）', '容器内嵌预览', '秒开预览档，不解码传感器数据；方向按 EXIF 烘焙'),
    ],
  },
  {
    title: '音频',
    desc: 'WebKitGTK（GStreamer）原生播放，字节直传零转码',
    rows: [
      r('mp3 / m4a / wav / aac / flac / ogg / oga / opus', '<audio> 直传', '倍速跨文件记忆'),
      r('一次拖入多个音频', '播放列表（虚拟目录）', '右侧清单连播 / 拖动调顺序 / 列表循环；只拖一个则照旧单开'),
      r('音频标签', '后台播放', '切标签 / 程序不在前台也继续放；全局只允许一个标签开启，状态不被记住'),
    ],
  },
  {
    title: '漫画容器',
    desc: '容器内图片按顺序连播，进度与书签照常',
    rows: [
      r('cbz', 'ZIP 容器', '装图片的 zip 想翻页阅读，改名为 .cbz 即可'),
      r('cb7', '7z 容器', ''),
      r('cbr / rar', '—', 'RAR 系暂不支持，请先转成 CBZ/CB7'),
    ],
  },
  {
    title: '归档',
    desc: '文件树 + 条目预览；条目按需解压、只进内存，绝不落地磁盘',
    rows: [
      r('zip', '归档浏览', '图片 / 文本 / PDF 条目可直接预览；其它类型显示信息卡；只读，不支持解压导出'),
      r('7z', '归档浏览', '同 zip；带密码的包暂不支持；只读，不支持解压导出'),
    ],
  },
  {
    title: '设计图',
    desc: '流程图 / 架构图 / 数据模型，解析为 SVG 页 + 图形文字抽取（可搜索）',
    rows: [
      r('drawio / dio', '设计引擎 → SVG 页', 'draw.io 流程图：纯 XML、压缩内容或 ZIP 容器都能读；一页一张图'),
      r('pos / posf / posm', '设计引擎 → SVG 页', 'ProcessOn 画布（posf/posm 为多画布导出）'),
      r('pdm', '设计引擎 → 表结构页', 'PowerDesigner 物理数据模型（XML 变体）：一表一页，目录 = 表清单，含列 / 类型 / 主键 / 外键；bin 变体不支持并会明确提示'),
      r('vsdx / vsdm / vstx / vstm', '设计引擎 → SVG 页', 'Visio 2013+ 流程图：母版继承后的形状底色 / 连接线折线 / 多页页序；渐变阴影等简化（v1）'),
      r('vsd / vss / vst / vdx / fig / sketch / rp / astah / eap …', '—', '暂不支持：打开给明确说明卡与导出指引（老版二进制 / 私有格式请先另存为 .vsdx 或导出 PDF / SVG / PNG）'),
    ],
  },
  {
    title: '文本族',
    desc: '不进阅读域，走编辑器 / 预览 / CSV 表格路径',
    rows: [
      r('md / txt / log / 代码（js、ts、py、rs、go …）', 'CodeMirror', '语法高亮（按语言规则）/ 大文件分段；代码类无符号大纲 / 跳转定义'),
      r('mmd / puml / dot / bpmn / xmi / uml / uxml / graphml / d2 / graffle …', 'CodeMirror 源码', 'Mermaid / PlantUML / Graphviz / BPMN / XMI 等建模图源本来就是文本：能打开能读能搜索；图形渲染暂无计划'),
      r('csv / tsv', '流式表格', '大文件分页加载 / 排序 / 过滤'),
      r('html / htm / xml', '源码 + 预览', 'HTML 离线化改写后预览'),
    ],
  },
];

export interface VersionRow {
  version: string;
  tag?: string;
  total: number;
  levels: [number, number, number, number];
  note: string;
}

const v = (version: string, total: number, l1: number, l2: number, l3: number, l4: number, note: string): VersionRow => ({
  version, total, levels: [l1, l2, l3, l4], note,
});

export const HISTORY: readonly VersionRow[] = [
  v('0.1.13', 93, 6, 40, 37, 10, 'PPTX 只读阅读；此后同版本内继续扩容设计类 / 建模 DSL / 表格族（见当前构建行）'),
  v('0.1.12', 92, 5, 40, 37, 10, 'CHM 格式加入（下一版移除）；EPUB 引擎注册回归修复'),
  v('0.1.9', 91, 4, 40, 37, 10, '0.1.9–0.1.11：Office 文档目录（xlsx 工作表 / docx 大纲），格式清单不变'),
  v('0.1.6', 91, 4, 40, 37, 10, '0.1.6–0.1.8：mp4 播放链路修复（引擎注册表单一事实源 / Range 206 / CSP），格式清单不变'),
  v('0.1.2', 91, 4, 40, 37, 10, '0.1.2–0.1.5：格式页标签化 / mp4 直判 / 双屏书页接续，格式清单不变'),
  v('0.1.1', 91, 4, 40, 37, 10, '七类新格式（影音 / 专业图像 / Office / 漫画等）一次性铺开'),
  v('0.1.0', 67, 0, 27, 30, 10, '首个版本：文本族 + PDF / EPUB + 常见位图 + RAW + 漫画 / 归档'),
];

/** The row of this build, counted from the catalogue. */
export function currentBuildRow(rows: readonly FormatRow[] = CATALOGUE): VersionRow {
  return {
    version: '1.0.0',
    tag: '当前构建',
    total: rows.length,
    levels: levelCounts(rows),
    note: '格式扩容：设计类（drawio / ProcessOn / PowerDesigner / Visio）+ 建模 DSL + 表格族 + 播放列表 / 后台播放',
  };
}
