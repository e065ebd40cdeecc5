// The catalogue of file types the program knows, one row per extension: nature, family, a short
// description, the software that usually writes it, and a support level of one to four stars.
// Display data only: which view opens a file is decided by the reader's own format rules.

export const NATURES = ['纯文本', '代码', '位图', '矢量图', '版式文档', '流式文档', '办公文档', '工作簿', '音频', '视频', '容器', '设计图'] as const;
export type Nature = (typeof NATURES)[number];

export const GENRES = [
  { id: 'doc', label: '文档类' },
  { id: 'sheet', label: '表格类' },
  { id: 'text', label: '文本类' },
  { id: 'image', label: '图片类' },
  { id: 'media', label: '音频类' },
  { id: 'comic', label: '漫画类' },
  { id: 'archive', label: '归档类' },
  { id: 'design', label: '设计类' },
] as const;
export type Genre = (typeof GENRES)[number]['id'];

export type SupportLevel = 1 | 2 | 3 | 4;

export interface FormatRow {
  ext: string;
  nature: Nature;
  genre: Genre;
  desc: string;
  producer: string;
  support: SupportLevel;
}

export interface LevelInfo {
  level: SupportLevel;
  label: string;
  color: string;
  summary: string;
  admitted: string[];
  notEnough: string[];
}

export const LEVELS: readonly LevelInfo[] = [
  {
    level: 1,
    label: '勉强支持',
    color: '#c0504d',
    summary: '能打开并看到主体，但保真度或覆盖范围明显有限，重要场景请以原软件为准',
    admitted: [
      '能打开并看到主体内容（不是一张错误卡片）',
      '但**保真度或覆盖范围明显有限**：Office 只读近似 / 工作簿无纸面识别 / 设计图简化渲染 / AI 只借内嵌 PDF 流',
      '或**用户拍板**归入此档（例如 2026-11-07 把设计图·办公·工作簿整体定为勉强）',
      '「说明」里必须写明「重要场景请用原软件」',
    ],
    notEnough: [],
  },
  {
    level: 2,
    label: '标准支持',
    color: '#b08300',
    summary: '走通用通道就能完整打开，边界说得清',
    admitted: [
      '走**通用通道**即可完整打开：原字节直传 / 通用解码组件 / 大纲树 / 归档列目录 / 浏览器内核播放',
      '本程序对该格式**没有**格式专属实现 —— 如实记录，不为「能看」吹成 3 星',
      '已知限制写进「说明」（RAW 只给内嵌预览 / 密码包不支持 / 播放能力随内核）',
    ],
    notEnough: ['打开后保真度明显不足、或只能看到一部分 → 应评 1 星'],
  },
  {
    level: 3,
    label: '较好支持',
    color: '#2f6fb5',
    summary: '有专属处理通道，但深度有限或有明确简化',
    admitted: [
      '有**专属处理通道**：专用解码 / 转码组件 / 专用解析器 / 专用视图；或原字节直传但配了族级查看器',
      '覆盖该格式主用途，但**缺一块进阶能力**：建模 DSL 只能读源码不能渲染图形 / 专业图像只能转码看 / 图像查看器没有格式专属优化 / 代码与配置只有语法高亮与折叠、没有符号大纲或定义跳转',
      '缺的那块必须在「说明」里写清',
    ],
    notEnough: [
      '连专属通道都没有、只是原字节直传 + 浏览器解码 → 只能评 2 星',
      '缺的进阶能力已经影响主用途（读不了、搜不到）→ 应评 1 星',
    ],
  },
  {
    level: 4,
    label: '极致支持',
    color: '#2e7d43',
    summary: '有专属引擎或管线 + 该格式专属的深度能力，不是「直传 + 浏览器解码」就算',
    admitted: [
      '**专属引擎或管线**：该格式（或该族）有自己的解析 / 渲染管线，不是「原字节直传 + 浏览器自己解码」',
      '**格式专属的深度能力 ≥ 2 项**（换到别的格式就不成立）：PDF 文本层选择复制 / 文内搜索 / 标注 / 自动目录 / 双页 / 朗读；EPUB 章节重排 / 排版参数 / 全书搜索；CSV 流式分页 / 排序 / 过滤；文本族大文件分块 / 纸面阅读 / 标注摘录；漫画 RTL / 双页对开 / 缩略图连播',
      '**覆盖该格式的主用途**：最常见的那个用法完整可用（读 + 搜或复制 + 跳转）',
      '**有回归防线**：真机样本测试或契约测试覆盖，不是「我记得测过」',
      '**边界写明**：已知不支持的部分在支持页 / 字典里写清',
    ],
    notEnough: [
      '原字节直传、由 WebKitGTK 自己解码（等于没为它写过解析）',
      '只有格式识别 + 能显示第一屏',
      '借别的引擎顺手能看（如 AI 借内嵌 PDF 流）',
      '代码 / 配置只做了按语言高亮与折叠、没有符号大纲 / 跳转定义（2026-11-08 起按 3 星计）',
      '没有任何测试覆盖',
    ],
  },
];

export function levelInfo(level: number): LevelInfo {
  return LEVELS[Math.min(4, Math.max(1, Math.round(level))) - 1];
}

/** n filled stars followed by 4 − n empty ones. */
export function stars(level: number): string {
  const n = levelInfo(level).level;
  return '★'.repeat(n) + '☆'.repeat(4 - n);
}

export function genreLabel(id: string): string {
  return GENRES.find((g) => g.id === id)?.label ?? id;
}

const row = (ext: string, nature: Nature, genre: Genre, support: SupportLevel, desc: string, producer: string): FormatRow => ({
  ext, nature, genre, support, desc, producer,
});
const code = (ext: string, name: string, producer: string) => row(ext, '代码', 'text', 3, `${name}：文本路径，无符号大纲 / 跳转定义`, producer);
const source = (ext: string, name: string, producer: string) => row(ext, '代码', 'text', 3, name, producer);
const RAW_DESC = '相机 RAW 原始数据：秒开容器内嵌预览档，不解码传感器数据；方向按 EXIF 烘焙';
const raw = (ext: string, producer = '各相机厂商') => row(ext, '位图', 'image', 2, RAW_DESC, producer);

/** The catalogue in its own order. */
export const CATALOGUE: readonly FormatRow[] = [
  row('pdf', '版式文档', 'doc', 4, 'Portable Document Format：目录 / 文本层选择复制 / 文内搜索 / 标注 / 朗读 / 双页对开', 'Adobe Acrobat 及各类 PDF 工具'),
  row('ai', '版式文档', 'doc', 1, 'Illustrator 文件：取内嵌的 PDF 兼容流渲染，能开多少看文件', 'Adobe Illustrator'),
  row('epub', '流式文档', 'doc', 4, '电子书容器：章节流重排 / 排版参数 / 标注 / 全书搜索 / 朗读 / 进度记忆', 'Sigil / Calibre 等电子书工具'),
  row('docx', '办公文档', 'doc', 1, 'Word 文档：纸面分页（文档自声明纸张）/ 标题大纲 / 粗斜体 / 列表 / 表格 / 内嵌图', 'Microsoft Word / WPS'),
  row('pptx', '办公文档', 'doc', 1, 'PowerPoint：放映顺序逐页 / 文本 / 表格 / 图片 / 演讲者备注；图表转数据表', 'Microsoft PowerPoint / WPS'),
  row('xmind', '办公文档', 'doc', 1, 'XMind 新版思维导图：大纲树视图（content.json）；图形渲染暂无', 'XMind（新版）'),
  row('xlsx', '工作簿', 'sheet', 1, 'Excel 工作簿：每工作表一页 / 纸面按工作表声明识别 / 大表截断并注明', 'Microsoft Excel / WPS'),
  row('xls', '工作簿', 'sheet', 1, 'Excel 97-2003 二进制工作簿：只读预览（无纸面识别）', 'Microsoft Excel（2003 及更早）'),
  row('xlsb', '工作簿', 'sheet', 1, 'Excel 二进制工作簿（紧凑 OOXML）：只读预览（无纸面识别）', 'Microsoft Excel'),
  row('xlsm', '工作簿', 'sheet', 1, '启用宏的 Excel 工作簿：只读预览（宏不执行、无纸面识别）', 'Microsoft Excel'),
  row('ods', '工作簿', 'sheet', 1, 'OpenDocument 表格：只读预览（无纸面识别）', 'LibreOffice Calc / OpenOffice'),
  row('txt', '纯文本', 'text', 4, '纯文本：编辑器全家桶（高亮标记 / 搜索 / 大纲 / 纸面阅读 / 标注摘录）', '记事本等一切文本工具'),
  row('md', '纯文本', 'text', 4, 'Markdown：语法高亮 / 源码模式 / 大纲 / 搜索', 'Typora / Obsidian 等笔记工具'),
  row('markdown', '纯文本', 'text', 4, 'Markdown（全称后缀）', '各类笔记工具'),
  row('log', '纯文本', 'text', 4, '日志文件：大文件分段 / 搜索 / 高亮插件', '各类程序输出'),
  row('csv', '纯文本', 'sheet', 4, '逗号分隔表：流式分页 / 排序 / 过滤 / 搜索（走文本路径）', 'Excel / 数据库导出'),
  row('tsv', '纯文本', 'sheet', 4, '制表符分隔表：同 csv', 'Excel / 数据库导出'),
  row('html', '代码', 'text', 3, '网页：源码高亮 + 离线化预览（资源不出本机）', '浏览器 / 各类网页工具'),
  row('htm', '代码', 'text', 3, '网页（html 的另一后缀）', '浏览器 / 各类网页工具'),
  code('js', 'JavaScript 源码', '各前端 / Node 工具链'),
  code('ts', 'TypeScript 源码', '各前端 / Node 工具链'),
  code('css', '样式表', '各前端工具链'),
  code('py', 'Python 源码', 'Python 解释器生态'),
  code('rs', 'Rust 源码', 'Rust（cargo）'),
  code('go', 'Go 源码', 'Go 工具链'),
  code('java', 'Java 源码', 'JDK 生态'),
  code('c', 'C 源码', 'C 工具链（gcc / clang / MSVC）'),
  code('cpp', 'C++ 源码', 'C++ 工具链（gcc / clang / MSVC）'),
  code('h', 'C / C++ 头文件', 'C / C++ 工具链'),
  code('sh', 'Shell 脚本', 'Linux / macOS shell'),
  code('ps1', 'PowerShell 脚本', 'Microsoft PowerShell'),
  code('bat', 'Windows 批处理', 'Windows cmd'),
  code('xml', '可扩展标记语言（数据 / 配置 / 文档标记）', '各类工具导出'),
  code('json', 'JSON 数据 / 配置', '各类工具导出'),
  code('yaml', 'YAML 配置', '各类工具导出'),
  code('yml', 'YAML 配置（YAML 的另一常见后缀）', '各类工具导出'),
  code('ini', 'INI 配置', 'Windows 及各类软件'),
  code('toml', 'TOML 配置', 'Rust（cargo）等'),
  source('mmd', 'Mermaid 图源', 'Mermaid（Typora / Obsidian 内嵌）'),
  source('mermaid', 'Mermaid 图源（全称后缀）', 'Mermaid'),
  source('puml', 'PlantUML 图源', 'PlantUML'),
  source('plantuml', 'PlantUML 图源（全称后缀）', 'PlantUML'),
  source('dot', 'Graphviz DOT 图源', 'Graphviz'),
  source('gv', 'Graphviz DOT 图源（另一后缀）', 'Graphviz'),
  source('graphml', 'GraphML 图数据交换', 'yEd / Gephi 等图工具'),
  source('gml', 'GML 图数据交换（Gephi 变体）', 'Gephi 等图工具'),
  source('gexf', 'GEXF 图数据交换', 'Gephi'),
  source('xgmml', 'XGMML 图数据交换（XML 变体）', 'Cytoscape 等'),
  source('d2', 'D2 声明式图源', 'Terrastruct D2'),
  source('bpmn', 'BPMN 流程定义', 'Camunda 等流程建模工具'),
  source('bpmn2', 'BPMN 2.0 流程定义', 'Camunda 等流程建模工具'),
  source('xmi', 'XMI（UML 模型交换）', 'UML 工具导出'),
  source('xmi2', 'XMI 2.0（UML 模型交换）', 'UML 工具导出'),
  source('uml', 'UML 模型源（文本变体）', '各类 UML 工具'),
  source('uxml', 'UML XML 变体', 'UModel 等工具'),
  source('bouml', 'BOUML 模型源', 'BOUML'),
  source('reqif', 'ReqIF 需求交换格式', '需求管理工具导出'),
  source('graffle', 'OmniGraffle 图源（XML 变体）', 'OmniGraffle'),
  row('png', '位图', 'image', 3, '通用无损位图：原字节直传，缩放 / 旋转 / 胶片条 / 幻灯片 / 书签', '通用图像格式'),
  row('jpg', '位图', 'image', 3, '通用有损位图（照片常用）：原字节直传', '相机 / 手机 / 各类图像工具'),
  row('jpeg', '位图', 'image', 3, 'JPEG（全称后缀）', '相机 / 手机'),
  row('webp', '位图', 'image', 3, 'WebP：原字节直传', 'Google（Web 生态）'),
  row('gif', '位图', 'image', 3, 'GIF（含动图）：原字节直传', '通用图像格式'),
  row('bmp', '位图', 'image', 3, 'Windows 位图：原字节直传', 'Windows 画图等'),
  row('avif', '位图', 'image', 3, 'AV1 静图：直传由 WebKitGTK 原生解码', 'AOMedia（新一代压缩）'),
  row('svg', '矢量图', 'image', 3, '矢量图：直传原生渲染，任意倍率无损', 'Illustrator / Inkscape / 各类导出'),
  row('tif', '位图', 'image', 3, 'TIFF：网页引擎不认，引擎解码转 PNG（带缓存）', '扫描仪 / 出版业'),
  row('tiff', '位图', 'image', 3, 'TIFF（全称后缀）', '扫描仪 / 出版业'),
  row('jxl', '位图', 'image', 3, 'JPEG XL：引擎解码转 PNG（带缓存）', 'JPEG XL 生态'),
  row('heic', '位图', 'image', 3, 'iPhone 照片默认格式：ffmpeg 组件解码（HEVC 软解，首次打开稍慢）', 'Apple iPhone'),
  row('heif', '位图', 'image', 3, 'HEIF 容器静图：同 heic 通道', 'Apple / 高通生态'),
  row('hif', '位图', 'image', 3, 'HEIF（松下 / 佳能相机的后缀变体）', '松下 / 佳能相机'),
  row('psd', '位图', 'image', 2, 'Photoshop 文档：只显示合成图（不分图层）；Lab 色彩与 PSB 大文档变体不支持', 'Adobe Photoshop'),
  raw('arw', '索尼 Sony'),
  raw('srf', '索尼 Sony'),
  raw('sr2', '索尼 Sony'),
  raw('cr2', '佳能 Canon'),
  raw('cr3', '佳能 Canon'),
  raw('crw', '佳能 Canon'),
  raw('nef', '尼康 Nikon'),
  raw('nrw', '尼康 Nikon'),
  raw('dng', 'Adobe（通用 RAW 容器）'),
  raw('raf', '富士 Fujifilm'),
  raw('rw2', '松下 Panasonic'),
  raw('rwl', '徕卡 Leica'),
  raw('orf', '奥林巴斯 Olympus'),
  raw('ori', '奥林巴斯 Olympus'),
  raw('pef', '宾得 Pentax'),
  raw('srw', '三星 Samsung'),
  raw('3fr', '哈苏 Hasselblad'),
  raw('fff', '哈苏 / Imacon'),
  raw('iiq', '飞思 Phase One'),
  raw('x3f', '适马 Sigma（Foveon）'),
  raw('mrw', '柯尼卡美能达'),
  raw('erf', '爱普生 Epson'),
  raw('kdc', '柯达 Kodak'),
  raw('dcr', '柯达 Kodak'),
  raw('mos', '利图 Leaf'),
  raw('mef', '玛米亚 Mamiya'),
  raw('raw', '通用（松下等）'),
  row('mp3', '音频', 'media', 2, '最通用音频：倍速跨文件记忆 / 播放列表 / 后台播放', '音乐播放器生态'),
  row('m4a', '音频', 'media', 2, 'AAC 音频容器', 'Apple 生态'),
  row('wav', '音频', 'media', 2, '无损波形音频', '录音 / 音频工具'),
  row('aac', '音频', 'media', 2, 'AAC 裸流音频', '各类音频工具'),
  row('flac', '音频', 'media', 2, '无损压缩音频', '音乐爱好者生态'),
  row('ogg', '音频', 'media', 2, 'Ogg 音频', 'Xiph.Org 生态'),
  row('oga', '音频', 'media', 2, 'Ogg 音频（audio-only 后缀）', 'Xiph.Org 生态'),
  row('opus', '音频', 'media', 2, 'Opus 音频（低延迟）', 'Xiph.Org / 语音生态'),
  row('cbz', '容器', 'comic', 4, '漫画包（zip 改名）：按序连播 / RTL / 双页对开 / 缩略图 / 书签 / 进度', '漫画打包工具（本质是 zip）'),
  row('cb7', '容器', 'comic', 4, '漫画包（7z 变体）：同 cbz', '漫画打包工具（本质是 7z）'),
  row('zip', '容器', 'archive', 3, '归档容器：左侧文件树 + 右侧用文件原本的阅读界面打开（PDF / 图片 / 文本；标注 / 书签 / 续读不记），条目只进内存不落地；不支持解压导出', '通用压缩工具'),
  row('7z', '容器', 'archive', 3, '7z 归档容器：同 zip（随机读较慢；带密码的包不支持；不支持解压导出）', '7-Zip'),
  row('drawio', '设计图', 'design', 1, 'draw.io 流程图：纯 XML、压缩内容与 ZIP 容器都能识别；多页即多张图；图中文字可搜索', 'draw.io 图表编辑器（diagrams.net）'),
  row('dio', '设计图', 'design', 1, 'draw.io 流程图（编辑器的另一后缀）：同 drawio', 'draw.io 图表编辑器（diagrams.net）'),
  row('pos', '设计图', 'design', 1, 'ProcessOn 画布：JSON 解析为 SVG 页', 'ProcessOn'),
  row('posf', '设计图', 'design', 1, 'ProcessOn 多画布导出', 'ProcessOn'),
  row('posm', '设计图', 'design', 1, 'ProcessOn 多画布导出（变体）', 'ProcessOn'),
  row('pdm', '设计图', 'design', 1, 'PowerDesigner 物理数据模型：一表一页，目录 = 表清单，含列 / 类型 / 主外键；bin 变体不支持', 'PowerDesigner（XML 变体）'),
  row('vsdx', '设计图', 'design', 1, 'Visio 2013+ 流程图：母版继承底色 / 连接线折线 / 多页页序；渐变阴影等简化（v1）', 'Microsoft Visio（2013+）'),
  row('vsdm', '设计图', 'design', 1, '启用宏的 Visio（宏不执行）', 'Microsoft Visio（2013+）'),
  row('vstx', '设计图', 'design', 1, 'Visio 模板文件', 'Microsoft Visio（2013+）'),
  row('vstm', '设计图', 'design', 1, '启用宏的 Visio 模板', 'Microsoft Visio（2013+）'),];

const byCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The catalogue sorted by extension. */
export const formatRows: readonly FormatRow[] = [...CATALOGUE].sort((a, b) => byCode(a.ext, b.ext));
export const formatRowCount = CATALOGUE.length;

export type SortKey = 'ext' | 'nature' | 'genre' | 'support';
export interface FormatSort {
  key: SortKey;
  dir: 1 | -1;
}

function keyCompare(a: FormatRow, b: FormatRow, key: SortKey): number {
  switch (key) {
    case 'support':
      return a.support - b.support;
    case 'genre':
      return GENRES.findIndex((g) => g.id === a.genre) - GENRES.findIndex((g) => g.id === b.genre);
    case 'nature':
      return NATURES.indexOf(a.nature) - NATURES.indexOf(b.nature);
    default:
      return byCode(a.ext, b.ext);
  }
}

/** Rows by a key and direction; equal keys stay in extension order whatever the direction. */
export function sortFormatRows(rows: readonly FormatRow[], key: SortKey, dir: 1 | -1): FormatRow[] {
  return [...rows].sort((a, b) => keyCompare(a, b, key) * dir || byCode(a.ext, b.ext));
}

/** The same key flips the direction; another key starts ascending, support descending. */
export function nextSort(current: FormatSort, key: SortKey): FormatSort {
  if (current.key === key) return { key, dir: current.dir === 1 ? -1 : 1 };
  return { key, dir: key === 'support' ? -1 : 1 };
}

/** The row of an extension (any case, with or without its dot), or null. */
export function lookupFormat(ext: string | null | undefined): FormatRow | null {
  const e = String(ext ?? '').trim().toLowerCase().replace(/^\./, '');
  if (!e) return null;
  return CATALOGUE.find((r) => r.ext === e) ?? null;
}

/** How many rows each level holds, levels 1 to 4. */
export function levelCounts(rows: readonly FormatRow[] = CATALOGUE): [number, number, number, number] {
  const c: [number, number, number, number] = [0, 0, 0, 0];
  for (const r of rows) c[r.support - 1]++;
  return c;
}
