// End-to-end cases of the office and diagram views: every office and diagram file of the corpus
// opened by launch argument; outline, the paged layout, page turning by button, key and wheel,
// bookmarks, the saved page, the font scale; presentations with their grown paper; diagrams at
// fit, 1:1 and zoom with the search of shape text; hostile and broken files.
// Usage (from run): node office.cjs BIN_PATH WORK_DIR BUILD_DIR
'use strict';
const { By, until, Key } = require('selenium-webdriver');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./helper.cjs');
const { assert, eq, sleep } = h;
const test = (name, fn, ms) =>
  process.env.KL_E2E_ONLY && !name.includes(process.env.KL_E2E_ONLY) ? Promise.resolve() : h.test(name, fn, ms);

const [bin, work, build] = process.argv.slice(2);
const root = path.resolve(__dirname, '..', '..');
const fx = path.join(build, 'fixtures');

function corpusDir() {
  for (const c of [process.env.KL_CORPUS, path.join(root, '..', 'shared', 'corpus'),
    path.join(root, '..', '..', 'shared', 'corpus'), '/work/shared/corpus']) {
    if (c && fs.existsSync(path.join(c, 'office'))) return c;
  }
  return null;
}
const corpus = corpusDir();
const corpusFiles = (kind) =>
  corpus ? fs.readdirSync(path.join(corpus, kind)).filter((f) => !/\.md$/i.test(f)).sort().map((f) => path.join(corpus, kind, f)) : [];

// ---- page helpers -----------------------------------------------------------------------------------
const waitCss = (d, sel, ms = 15000) => d.wait(until.elementLocated(By.css(sel)), ms, `${sel} never shown`);
const js = (d, body, ...args) => d.executeScript(body, ...args);
const textOf = (d, sel) =>
  js(d, 'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', sel);
async function waitFor(d, fn, what, ms = 15000) {
  let last;
  try {
    await d.wait(async () => {
      last = await fn();
      return last && last.ok;
    }, ms);
  } catch {
    throw new Error(`${what}; last seen ${JSON.stringify(last)}`);
  }
  return last;
}
const waitText = (d, sel, want, ms = 15000) =>
  waitFor(d, async () => {
    const t = await textOf(d, sel);
    return { ok: typeof want === 'string' ? t === want : want.test(t ?? ''), t };
  }, `${sel} never read ${want}`, ms);
const barButton = (d, label) =>
  d.findElement(By.xpath(`//div[@role='toolbar']//button[normalize-space(.)='${label}']`));
const focusHost = (d) => js(d, "document.querySelector('.reader-host')?.focus()");

// The office page number as shown: the field and the count ("2 / 4").
const officePage = (d) =>
  js(d, `const f = document.querySelector('.office-bar input.page-field');
    const c = document.querySelector('[data-testid=office-count]');
    return f && c ? f.value + ' ' + c.textContent.trim() : null;`);
const waitOfficePage = (d, want, ms = 15000) =>
  waitFor(d, async () => {
    const t = await officePage(d);
    return { ok: t === want, t };
  }, `office page never ${want}`, ms);

// The visible text of the converted document.
const docText = (d) =>
  js(d, `const e = document.querySelector('.tl-doc');
    if (!e) return null;
    const r = e.getBoundingClientRect();
    const imgs = [...e.querySelectorAll('img')];
    return { text: e.innerText.trim().slice(0, 200), w: r.width, h: r.height,
             pictures: imgs.filter((i) => i.complete && i.naturalWidth > 0 && i.getBoundingClientRect().width > 0).length,
             allPictures: imgs.length, cells: e.querySelectorAll('td, th').length };`);

async function shot(name) {
  const file = path.join(work, `${name}.png`);
  await sleep(300);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

/** Clicks the tab of a path (the tab strip scrolls it into view). */
async function activate(d, file) {
  const tab = await waitCss(d, `[role=tab][title="${file.replace(/"/g, '\\"')}"]`, 20000);
  await js(d, 'arguments[0].scrollIntoView({ block: "nearest", inline: "nearest" })', tab);
  await tab.click();
  await waitFor(d, async () => ({ ok: await js(d, 'return arguments[0].getAttribute("aria-selected") === "true"', tab) }),
    `tab of ${path.basename(file)} never active`);
}

// The failure card or the body text of the page.
const cardText = (d) => js(d, "const c = document.querySelector('.reader-host'); return c ? c.innerText : ''");

/** Real wheel clicks of the X server over an element (xdotool; button 4 up, 5 down). */
async function wheel(d, sel, clicks, { ctrl = false } = {}) {
  const r = await js(d, `const e = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(e.left + e.width / 2), y: Math.round(e.top + Math.min(e.height / 2, 200)),
             sx: window.screenX, sy: window.screenY, oh: window.outerHeight - window.innerHeight };`, sel);
  const ids = h.windowIds('^Kestrolane');
  const win = ids[ids.length - 1];
  const geo = spawnSync('xdotool', ['getwindowgeometry', '--shell', win], { encoding: 'utf8' }).stdout;
  const X = Number(/X=(\d+)/.exec(geo)[1]);
  const Y = Number(/Y=(\d+)/.exec(geo)[1]);
  spawnSync('xdotool', ['mousemove', String(X + r.x), String(Y + r.y)]);
  await sleep(100);
  const button = clicks < 0 ? '4' : '5';
  if (ctrl) spawnSync('xdotool', ['keydown', 'ctrl']);
  for (let i = 0; i < Math.abs(clicks); i++) {
    spawnSync('xdotool', ['click', button]);
    await sleep(ctrl ? 60 : 220);
  }
  if (ctrl) spawnSync('xdotool', ['keyup', 'ctrl']);
}

async function session(name, files, config, answers = []) {
  const folder = h.programFolder(work, bin, name);
  if (config) h.writeConfig(folder, config);
  const s = await h.session(folder.exe, files, answers);
  // Start-up has opened every launch file once the last one is the active tab.
  const last = files[files.length - 1];
  await waitFor(s.driver, async () => {
    const r = await js(s.driver, `const t = document.querySelector('[role=tab][aria-selected=true]');
      return { tabs: document.querySelectorAll('[role=tab]').length, active: t && t.title };`);
    return { ok: r.tabs >= files.length && r.active === last, ...r };
  }, 'every launch file open', 60000).catch(async (e) => {
    await s.quit();
    throw e;
  });
  return { ...s, folder };
}

// ---- fixtures made here ----------------------------------------------------------------------------
function makeFixtures() {
  for (const gen of ['gen-office', 'gen-pptx', 'gen-sheets', path.join('gen-diagram', 'make.py')])
    execFileSync(path.join(root, 'tests', 'fixtures', gen), [fx], { stdio: 'inherit' });
}

// A Word file whose picture and hyperlink point at a local server, and a draw.io page with an
// image shape at the same server: opening them must never reach it.
function makeRemoteFiles(port) {
  const base = `http://127.0.0.1:${port}`;
  const docx = path.join(work, 'hostile-remote.docx');
  const drawio = path.join(work, 'remote.drawio');
  execFileSync('python3', ['-c', `
import sys, zipfile
base, out = sys.argv[1], sys.argv[2]
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"'
pic = ('<w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="952500"/><wp:docPr id="1" name="p"/>'
       '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
       '<pic:nvPicPr><pic:cNvPr id="1" name="p"/><pic:cNvPicPr/></pic:nvPicPr>'
       '<pic:blipFill><a:blip r:link="rIdImg" r:embed="rIdImg"/></pic:blipFill><pic:spPr/></pic:pic>'
       '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')
doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ' + W + '><w:body>'
       '<w:p><w:r><w:t>Remote picture below</w:t></w:r></w:p><w:p>' + pic + '</w:p>'
       '<w:p><w:hyperlink r:id="rIdLink"><w:r><w:t>remote link</w:t></w:r></w:hyperlink></w:p>'
       '</w:body></w:document>')
rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="' + base + '/docx-image.png" TargetMode="External"/>'
        '<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="' + base + '/docx-link" TargetMode="External"/>'
        '</Relationships>')
ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
top = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
       '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('[Content_Types].xml', ct)
    z.writestr('_rels/.rels', top)
    z.writestr('word/document.xml', doc)
    z.writestr('word/_rels/document.xml.rels', rels)
`, base, docx]);
  fs.writeFileSync(drawio, `<mxfile host="test"><diagram name="remote" id="r"><mxGraphModel><root>
<mxCell id="0"/><mxCell id="1" parent="0"/>
<mxCell id="2" value="Remote picture" style="shape=image;image=${base}/drawio-image.png;" vertex="1" parent="1">
<mxGeometry x="40" y="40" width="120" height="80" as="geometry"/></mxCell>
<mxCell id="3" value="&lt;img src=&quot;${base}/drawio-label.png&quot;&gt;" style="html=1;" vertex="1" parent="1">
<mxGeometry x="200" y="40" width="120" height="80" as="geometry"/></mxCell>
</root></mxGraphModel></diagram></mxfile>`);
  return { docx, drawio };
}

// An A4 Word file of 40 paragraphs of running text.
function makeLongDocx() {
  const out = path.join(work, 'long.docx');
  execFileSync('python3', ['-c', `
import sys, zipfile
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
text = ' '.join(['The quick brown fox jumps over the lazy dog.'] * 6)
paras = ''.join('<w:p><w:r><w:t>%d. %s</w:t></w:r></w:p>' % (n, text) for n in range(1, 41))
sect = '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>'
doc = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ' + W + '><w:body>' + paras + sect + '</w:body></w:document>'
ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
top = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
       '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('[Content_Types].xml', ct)
    z.writestr('_rels/.rels', top)
    z.writestr('word/document.xml', doc)
`, out]);
  return out;
}

// ---- the corpus ------------------------------------------------------------------------------------
// Files whose document the back end refuses with a sentence of its own.
const OFFICE_REFUSED = {
  'doc-word-default-blank.docx': 'docx 没有可显示的正文内容',
  'no-slides.pptx': 'pptx 没有可显示的正文内容',
  'pass_protected.ods': '文件已加密（受密码保护），暂不支持',
};
const NO_TEXT = { 'shp-inline-shape-access.docx': 'pictures', 'tbl-2x2-table.docx': 'table' };
const DIAGRAM_PAGES = { 'background-page.drawio': 2, 'diagrams-for-teachers.drawio': 8, 'smart-generated-diagrams-examples.drawio': 6 };

async function corpusPhase() {
  const office = corpusFiles('office');
  const diagrams = corpusFiles('diagram');
  if (!office.length) {
    h.pending('every corpus file', 'the corpus folder is missing');
    return;
  }
  const s = await session('app-office-corpus', [...office, ...diagrams]);
  const d = s.driver;
  try {
    for (const file of office) {
      const name = path.basename(file);
      await test(`corpus office file ${name} shows its content`, async () => {
        await activate(d, file);
        const refused = OFFICE_REFUSED[name];
        if (refused) {
          await waitFor(d, async () => {
            const t = await cardText(d);
            return { ok: t.includes(refused), t: t.slice(0, 300) };
          }, `the card with "${refused}"`);
          return;
        }
        // Text, or for the files that hold none, their pictures or their (empty) table.
        const want = NO_TEXT[name];
        await waitFor(d, async () => {
          const t = await docText(d);
          const shown = !!t && t.w > 0 && t.h > 0;
          if (want === 'pictures') return { ok: shown && t.allPictures > 0 && t.pictures === t.allPictures, ...t };
          if (want === 'table') return { ok: shown && t.cells > 0, ...t };
          return { ok: shown && t.text.length > 0, ...t };
        }, 'visible .tl-doc content', 20000);
      }, 40000);
    }
    for (const file of diagrams) {
      const name = path.basename(file);
      await test(`corpus diagram ${name} shows page 1 as an image`, async () => {
        await activate(d, file);
        const n = DIAGRAM_PAGES[name] ?? 1;
        await waitFor(d, async () => {
          const r = await js(d, `const i = document.querySelector('[data-testid=diagram-img]');
            const p = document.querySelector('[data-testid=diagram-page]');
            return { w: i && i.complete ? i.naturalWidth : 0, page: p && p.textContent.trim() };`);
          return { ok: r.w > 0 && r.page === `1 / ${n}`, ...r };
        }, `image of page 1 and "1 / ${n}"`, 20000);
      }, 40000);
    }
  } finally {
    await s.quit();
  }
}

// ---- load-failure cards -------------------------------------------------------------------------------
// A workbook saved with a password, as Office stores it (a compound file holding an encrypted
// package: an xlwt workbook whose stream is renamed), and an XMind 7 map (content.xml only).
function makeCardFiles() {
  const xlsx = path.join(work, 'locked.xlsx');
  const xmind = path.join(work, 'old-format.xmind');
  execFileSync('/usr/bin/python3', ['-c', `
import io, sys, zipfile, xlwt
wb = xlwt.Workbook()
wb.add_sheet("a").write(0, 0, "x")
buf = io.BytesIO()
wb.save(buf)
raw = bytearray(buf.getvalue())
old, new = "Workbook".encode("utf-16-le") + b"\\0\\0", "EncryptedPackage".encode("utf-16-le") + b"\\0\\0"
at = raw.find(old)
raw[at:at + 64] = new + bytes(64 - len(new))
raw[at + 64:at + 66] = len(new).to_bytes(2, "little")
open(sys.argv[1], "wb").write(raw)
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.writestr("content.xml", '<?xml version="1.0"?><xmap-content xmlns="urn:xmind:xmap:xmlns:content:2.0"><sheet id="s"><topic id="t"><title>Root</title></topic></sheet></xmap-content>')
    z.writestr("meta.xml", '<?xml version="1.0"?><meta xmlns="urn:xmind:xmap:xmlns:meta:2.0"/>')
`, xlsx, xmind]);
  // A 7z comic holding only a text file, and a text file for the start page's recent texts.
  const notes = path.join(work, 'notes.txt');
  fs.writeFileSync(notes, 'notes for the start page\n');
  const cb7 = path.join(work, 'words-only.cb7');
  fs.rmSync(cb7, { force: true });
  execFileSync('7z', ['a', '-bd', '-y', cb7, notes], { stdio: 'ignore' });
  return { xlsx, xmind, cb7, notes };
}

// The card's headline and sub-line come from the error's kind and title: a password is said as
// such, an old format as unsupported, a missing file as missing and an intact file with nothing
// to show as such (never as damaged), with the reason in the details. Afterwards the start page
// lists the text among the recent texts and none of the files that failed.
const CARD_LOCKED = ['暂不支持带密码的 Office 文档', '这份文件带密码或 DRM 保护，本程序不存储、也不破解密钥。'];
const CARD_OLD = ['暂不支持旧版 XMind 格式', '这份文档的版式不在本程序的处理范围内。'];
const CARD_EMPTY = ['压缩包为空', '压缩包可以读取，但里面没有文件。'];
const CARD_NO_CONTENT = ['没有可显示的内容', '文档可以读取，但里面没有可显示的正文内容。'];

function cardCases() {
  const { xlsx, xmind, cb7, notes } = makeCardFiles();
  const ods = corpus ? path.join(corpus, 'office', 'pass_protected.ods') : null;
  if (!ods) h.pending('pass_protected.ods card', 'the corpus folder is missing');
  const missing = path.join(work, 'moved-away', 'report.pdf');
  const cases = [
    ...(ods ? [[ods, ...CARD_LOCKED, '表格文件打开失败：文件已加密（受密码保护），暂不支持', 'pass-protected-ods']] : []),
    [xlsx, ...CARD_LOCKED, '文件受密码保护（加密的 Office 文档），无法读取', 'locked-xlsx'],
    [xmind, ...CARD_OLD, 'xmind 缺少 content.json（旧版 XMind 格式暂不支持，请用新版另存）', 'old-xmind'],
    [cb7, '没有可显示的图片', '压缩包可以读取，但里面没有可显示的图片。', '压缩包内没有可显示的图片', 'cb7-no-pictures'],
    [path.join(fx, 'archives', 'empty.zip'), ...CARD_EMPTY, '压缩包内没有文件', 'empty-zip'],
    [path.join(fx, 'archives', 'empty-files.7z'), ...CARD_EMPTY, '压缩包内没有文件', 'empty-7z'],
    [path.join(fx, 'office', 'empty.docx'), ...CARD_NO_CONTENT, 'docx 没有可显示的正文内容', 'blank-docx'],
    [path.join(fx, 'pptx', 'noslides.pptx'), ...CARD_NO_CONTENT, 'pptx 没有可显示的正文内容', 'no-slides-pptx'],
    [missing, '文件不存在', '文件可能已被移动、改名或删除。', `文件不存在：${missing}`, 'missing-path'],
  ];
  return { cases, notes };
}

// A path that is gone is opened as a person meets one: from 文件 → 最近 (launch files that do not
// exist open no tab).
async function openRecent(d, file) {
  await h.openPath(d, ['文件', '最近']);
  const rows = (await h.listRows(d, '最近')) || [];
  const row = rows.find((r) => r.label === path.basename(file));
  if (!row) throw new Error(`最近 does not list ${file}: ${JSON.stringify(rows.map((r) => r.label))}`);
  await h.clickRow(d, '最近', row.i);
  await waitCss(d, `[role=tab][title="${file.replace(/"/g, '\\"')}"]`, 20000);
}

async function showCard(d, file, label) {
  if (label === 'missing-path') await openRecent(d, file);
  else await activate(d, file);
}

async function cardsPhase() {
  const { cases, notes } = cardCases();
  const missing = cases.find((c) => c[4] === 'missing-path')[0];
  const files = [notes, ...cases.filter((c) => c[0] !== missing).map((c) => c[0])];
  const s = await session('app-office-cards', files, { recentFiles: [missing] });
  const d = s.driver;
  try {
    for (const [file, title, sub, detail, label] of cases) {
      await test(`${path.basename(file)}: the card reads "${title}" with its reason`, async () => {
        await showCard(d, file, label);
        await waitText(d, '[data-testid=open-failure] .err-title', title, 20000);
        eq(await textOf(d, '[data-testid=open-failure] .err-sub'), sub, 'sub-line');
        eq(await textOf(d, '[data-testid=open-failure] pre'), detail, 'details');
        assert(!title.includes('损坏') && !sub.includes('损坏'), 'a headline that calls the file damaged');
        const warn = title === CARD_LOCKED[0] || title === CARD_OLD[0];
        eq((await d.findElements(By.css('[data-testid=open-failure] .err-icon.warn'))).length, warn ? 1 : 0, 'warning icon');
        // Only a file that is there may be worth sending in.
        eq((await d.findElements(By.css('[data-testid=open-failure] .err-advice'))).length,
          label === 'missing-path' || warn ? 0 : 1, 'advice line');
        await shot(`office-card-${label}`);
      }, 40000);
    }
    await test('closing every tab shows the start page with the text alone under 最近文本', async () => {
      await closeEveryTab(d);
      await waitCss(d, '[data-testid=start-page]', 20000);
      const rows = await waitFor(d, async () => {
        const r = await js(d, "return [...document.querySelectorAll('[data-testid=recent-text]')].map((e) => e.title);");
        return { ok: r.length > 0, r };
      }, 'the recent texts', 20000);
      eq(JSON.stringify(rows.r), JSON.stringify([notes]), 'recent texts');
      await shot('office-start-page');
    }, 90000);
  } finally {
    await s.quit();
  }
  await darkCards(cases);
}

/** Ctrl+W until no tab is left (a real key press each time, on the window's focus). */
async function closeEveryTab(d) {
  for (let i = 0; i < 40; i++) {
    const n = await js(d, "return document.querySelectorAll('[role=tab]').length");
    if (n === 0) return;
    await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await waitFor(d, async () => {
      const now = await js(d, "return document.querySelectorAll('[role=tab]').length");
      return { ok: now < n, now };
    }, `a tab closed (had ${n})`, 15000);
  }
  throw new Error('tabs left after 40 presses of Ctrl+W');
}

// The same cards and the start page in the dark theme, for the screenshots.
async function darkCards(cases) {
  const picked = cases.filter((c) => ['old-xmind', 'empty-zip', 'blank-docx', 'missing-path'].includes(c[4]));
  const notes = path.join(work, 'notes.txt');
  const missing = picked.find((c) => c[4] === 'missing-path')[0];
  const files = [notes, ...picked.filter((c) => c[0] !== missing).map((c) => c[0])];
  const s = await session('app-office-cards-dark', files, { theme: 'dark', recentFiles: [missing] });
  const d = s.driver;
  try {
    await test('dark theme: the cards read as in the light one', async () => {
      for (const [file, title, , , label] of picked) {
        await showCard(d, file, label);
        await waitText(d, '[data-testid=open-failure] .err-title', title, 20000);
        await shot(`office-card-${label}-dark`);
      }
      await closeEveryTab(d);
      await waitCss(d, '[data-testid=recent-text]', 20000);
      await shot('office-start-page-dark');
    }, 120000);
  } finally {
    await s.quit();
  }
}

// Documents read a little, then every tab closed: the start page's cards without a cover show
// the glyph of their kind (a slide deck, a book without a cover), and 最近文本 only the text.
async function startGlyphsPhase() {
  const notes = path.join(work, 'long-notes.txt');
  fs.writeFileSync(notes, Array.from({ length: 400 }, (_, i) => `line ${i + 1} of the notes`).join('\n'));
  const files = [notes, path.join(fx, 'pptx', 'long.pptx'), path.join(fx, 'epub', 'big.epub')];
  for (const theme of ['light', 'dark']) {
    const s = await session(`app-office-glyphs-${theme}`, files, { theme });
    const d = s.driver;
    try {
      await test(`${theme}: covers-less cards show the glyph of their kind`, async () => {
        for (const file of files) {
          await activate(d, file);
          await sleep(1500); // the view settles before it is paged
          for (let i = 0; i < 3; i++) {
            await d.actions().sendKeys(Key.PAGE_DOWN).perform();
            await sleep(300);
          }
          await sleep(800); // the reading position is saved after a pause
        }
        await closeEveryTab(d);
        const cards = await waitFor(d, async () => {
          const r = await js(d, `return [...document.querySelectorAll('[data-testid=reading-card]')].map((c) => ({
            path: c.title, glyph: c.querySelector('[data-glyph]')?.dataset.glyph ?? (c.querySelector('img') ? 'cover' : null) }));`);
          const names = r.map((c) => path.basename(c.path));
          return { ok: names.includes('long.pptx') && names.includes('big.epub'), r };
        }, 'the cards of the deck and the book', 30000);
        const want = { 'long-notes.txt': 'text', 'long.pptx': 'slides', 'big.epub': 'book' };
        for (const c of cards.r) eq(c.glyph, want[path.basename(c.path)], `glyph of ${path.basename(c.path)}`);
        const texts = await js(d, "return [...document.querySelectorAll('[data-testid=recent-text]')].map((e) => e.title);");
        const textCard = cards.r.some((c) => c.path === notes);
        eq(JSON.stringify(texts), JSON.stringify(textCard ? [] : [notes]), 'recent texts (the text alone, unless it is a card)');
        await shot(`office-start-glyphs-${theme}`);
      }, 120000);
    } finally {
      await s.quit();
    }
  }
}

// ---- Word ---------------------------------------------------------------------------------------------
async function wordPhase() {
  const known = corpus ? path.join(corpus, 'office', 'par-known-styles.docx') : null;
  if (known) {
    const s = await session('app-office-known', [known]);
    const d = s.driver;
    try {
      await test('par-known-styles.docx: the outline puts "Heading 1" 52 px below the top', async () => {
        await waitCss(d, '[data-testid=office-outline]');
        await d.findElement(By.xpath("//ul[@data-testid='office-outline']//button[normalize-space(.)='Heading 1']")).click();
        await sleep(300);
        const r = await js(d, `const sc = document.querySelector('[data-testid=office-scroll]');
          const el = [...sc.querySelectorAll('h1,h2,h3,h4,h5,h6')].find((e) => e.textContent.trim() === 'Heading 1');
          return { top: el.getBoundingClientRect().top - sc.getBoundingClientRect().top,
                   on: document.querySelector('.outline-item.on')?.textContent.trim() };`);
        assert(Math.abs(r.top - 52) <= 2, `heading at ${r.top} px`);
        eq(r.on, 'Heading 1', 'active outline item');
        await shot('office-docx-continuous');
      });

      await test('par-known-styles.docx: "分页" lays out, then "1 / 1" on "纸张：216 × 279 mm"', async () => {
        await js(d, `window.__flowTexts = [];
          const b = document.querySelector('[data-testid=office-flow]');
          new MutationObserver(() => window.__flowTexts.push(b.textContent.trim()))
            .observe(b, { subtree: true, childList: true, characterData: true });`);
        await barButton(d, '分页').click();
        await waitOfficePage(d, '1 / 1');
        const seen = await js(d, 'return window.__flowTexts');
        assert(seen.includes('排版中…'), `flow button texts ${JSON.stringify(seen)}`);
        eq(await textOf(d, '[data-testid=office-flow]'), '连续', 'flow button when paged');
        eq(await textOf(d, '[data-testid=office-paper]'), '纸张：216 × 279 mm', 'paper label');
        await shot('office-docx-paged');
      });
    } finally {
      await s.quit();
    }
  }

  const report = path.join(fx, 'office', 'report.DOCX');
  const folderName = 'app-office-report';
  let s = await session(folderName, [report]);
  let d = s.driver;
  try {
    await test('report.DOCX reads as an article: four divisions, table headers, bullets, its picture from tl:', async () => {
      await waitCss(d, '.tl-doc');
      const r = await waitFor(d, async () => {
        const x = await js(d, `const doc = document.querySelector('.tl-doc');
          const img = doc.querySelector('.tl-doc-img');
          return { divisions: doc.querySelectorAll('.tl-page').length, th: doc.querySelectorAll('th').length,
                   bullets: doc.querySelectorAll('.tl-doc-li-mark').length,
                   src: img && img.getAttribute('src'), w: img && img.complete ? img.naturalWidth : 0,
                   shown: img ? Math.round(img.getBoundingClientRect().width) : 0 };`);
        return { ok: x.w > 0, ...x };
      }, 'the picture loaded');
      eq([r.divisions, r.th, r.bullets], [4, 2, 3], 'pages, header cells, bullets');
      assert(/^tl:\/\/localhost\//.test(r.src), `picture address ${r.src}`);
      eq(r.shown, 200, 'picture width (150 pt)');
    });

    await test('report.DOCX: "分页" shows the A4 pages; "›" and the wheel turn pages', async () => {
      await waitCss(d, '.tl-doc');
      await barButton(d, '分页').click();
      await waitFor(d, async () => {
        const t = await officePage(d);
        return { ok: !!t && /^1 \/ [2-9]\d*$/.test(t), t };
      }, 'paged layout of several pages');
      await d.findElement(By.css('button[aria-label="下一页"]')).click();
      await waitOfficePage(d, `2 / ${(await officePage(d)).split('/ ')[1]}`);
      const count = (await officePage(d)).split('/ ')[1];
      await wheel(d, '.page-frame', 1);
      await waitOfficePage(d, `3 / ${count}`);
      await wheel(d, '.page-frame', -1);
      await waitOfficePage(d, `2 / ${count}`);
    });

    await test('report.DOCX: "＋书签" lists "第 2 页"', async () => {
      await barButton(d, '＋书签').click();
      await d.findElement(By.xpath("//nav[@aria-label='文档导航']//button[normalize-space(.)='书签']")).click();
      await waitFor(d, async () => {
        const t = await textOf(d, '[data-testid=bookmark-list]');
        return { ok: !!t && t.includes('第 2 页'), t };
      }, 'bookmark row');
    });

    await test('report.DOCX: Ctrl+wheel to 150 % makes the divisions longer; "重置" gives 100 %', async () => {
      const before = Number((await officePage(d)).split('/ ')[1]);
      const firstHeight = () => js(d, `const p = document.querySelector('.tl-page');
        return [...p.getClientRects()].reduce((a, r) => a + r.height, 0);`);
      const h100 = await firstHeight();
      await wheel(d, '.page-frame', -5, { ctrl: true });
      await waitText(d, '[data-testid=office-scale]', '150%');
      await waitFor(d, async () => {
        const t = await officePage(d);
        const h150 = await firstHeight();
        return { ok: !!t && Number(t.split('/ ')[1]) >= before && h150 > h100 * 1.3, t, before, h100, h150 };
      }, 'a longer first division at 150 %, no fewer pages');
      eq(await js(d, 'return window.devicePixelRatio'), 1, 'the web view did not zoom the page');
      await d.findElement(By.css('button[aria-label="重置字号"]')).click();
      await waitText(d, '[data-testid=office-scale]', '100%');
      await waitFor(d, async () => {
        const t = await officePage(d);
        return { ok: !!t && Number(t.split('/ ')[1]) === before, t, before };
      }, 'the page count back at 100 %');
    });
  } finally {
    await s.quit();
  }

  // The report's divisions are short and fit their pages even at 200 %: a longer A4 document
  // shows the page count rising with the font scale.
  const long = makeLongDocx();
  const sl = await session('app-office-long', [long]);
  try {
    const dl = sl.driver;
    await test('long.docx (A4): Ctrl+wheel to 150 % raises the page count; 200 % is the top', async () => {
      await waitCss(dl, '.tl-doc');
      await barButton(dl, '分页').click();
      const t = await waitFor(dl, async () => {
        const p = await officePage(dl);
        return { ok: !!p && p.startsWith('1 / '), p };
      }, 'paged');
      const before = Number(t.p.split('/ ')[1]);
      await wheel(dl, '.page-frame', -5, { ctrl: true });
      await waitText(dl, '[data-testid=office-scale]', '150%');
      await waitFor(dl, async () => {
        const p = await officePage(dl);
        return { ok: !!p && Number(p.split('/ ')[1]) > before, p, before };
      }, 'more pages at 150 %');
      await wheel(dl, '.page-frame', -8, { ctrl: true });
      await waitText(dl, '[data-testid=office-scale]', '200%');
      await shot('office-docx-200');
    });
  } finally {
    await sl.quit();
  }

  await test('report.DOCX: after a relaunch "分页" returns to page 2', async () => {
    const db = path.join(work, folderName, 'data', 'reader.db');
    const row = spawnSync('sqlite3', [db, `SELECT position FROM reading_progress WHERE path = '${report.replace(/'/g, "''")}'`],
      { encoding: 'utf8' }).stdout.trim();
    eq(row, '2', 'progress row');
    s = await session(folderName, [report]);
    d = s.driver;
    try {
      await waitCss(d, '.tl-doc');
      await barButton(d, '分页').click();
      await waitFor(d, async () => {
        const t = await officePage(d);
        return { ok: !!t && t.startsWith('2 / '), t };
      }, 'page 2 after the relaunch');
    } finally {
      await s.quit();
    }
  }, 60000);
}

// ---- workbooks, maps, presentations ------------------------------------------------------------------
async function sheetsPhase() {
  const files = [
    corpus && path.join(corpus, 'office', 'sheets.xlsx'),
    corpus && path.join(corpus, 'office', 'xmind_zen.xmind'),
    path.join(fx, 'pptx', 'deck.pptx'),
    path.join(fx, 'pptx', 'tall.pptx'),
    path.join(fx, 'pptx', 'long.pptx'),
  ].filter(Boolean);
  const s = await session('app-office-sheets', files);
  const d = s.driver;
  try {
    if (corpus) {
      await test('sheets.xlsx: "未声明纸张 · 不分页", its sheet names as the outline', async () => {
        await activate(d, files[0]);
        await waitText(d, '[data-testid=office-paper]', '未声明纸张 · 不分页');
        eq(await js(d, "return document.querySelectorAll('[data-testid=office-flow]').length"), 0, 'no flow button');
        const outline = await js(d, `return [...document.querySelectorAll('[data-testid=office-outline] .outline-item')].map((b) => b.textContent.trim())`);
        const sheets = await js(d, `return [...document.querySelectorAll('.tl-doc-sheet')].map((e) => e.textContent.trim())`);
        assert(sheets.length > 1, `sheets ${JSON.stringify(sheets)}`);
        eq(outline, sheets, 'outline');
        await shot('office-xlsx');
      });

      await test('xmind_zen.xmind: topics marked "◆", no flow button and no paper note', async () => {
        await activate(d, files[1]);
        await waitCss(d, '.tl-doc-xm-root');
        const r = await js(d, `const li = document.querySelector('.tl-doc-xm-root li');
          return { mark: getComputedStyle(li, '::before').content,
                   flow: document.querySelectorAll('[data-testid=office-flow]').length,
                   paper: document.querySelectorAll('[data-testid=office-paper]').length };`);
        assert(r.mark.includes('◆'), `marker ${r.mark}`);
        eq([r.flow, r.paper], [0, 0], 'flow button and paper note');
        await shot('office-xmind');
      });
    }

    const deck = path.join(fx, 'pptx', 'deck.pptx');
    await test('deck.pptx opens paged on "纸张：幻灯片尺寸"; PageDown goes to page 2', async () => {
      await activate(d, deck);
      await waitText(d, '[data-testid=office-paper]', /^纸张：幻灯片尺寸/);
      const t = await waitFor(d, async () => {
        const p = await officePage(d);
        return { ok: !!p && p.startsWith('1 / '), p };
      }, 'page 1');
      await focusHost(d);
      await d.actions().sendKeys(Key.PAGE_DOWN).perform();
      await waitOfficePage(d, `2 / ${t.p.split('/ ')[1]}`);
      await shot('office-pptx');
    });

    const tall = path.join(fx, 'pptx', 'tall.pptx');
    await test('tall.pptx: the paper grows to the tallest slide, one page per slide', async () => {
      await activate(d, tall);
      await waitText(d, '[data-testid=office-paper]', /（已按最长一张加高）$/);
      await waitOfficePage(d, '1 / 3');
      await focusHost(d);
      for (const want of ['2 / 3', '3 / 3']) {
        await d.actions().sendKeys(Key.PAGE_DOWN).perform();
        await waitOfficePage(d, want);
      }
      const r = await js(d, `const f = document.querySelector('.page-frame').getBoundingClientRect();
        const t = [...document.querySelectorAll('.tl-ppt-title')].find((e) => e.textContent.includes('Short closing')).getBoundingClientRect();
        return { inside: t.left >= f.left && t.right <= f.right };`);
      eq(r.inside, true, 'the last slide is on the page shown');
      await d.actions().sendKeys(Key.PAGE_UP).perform();
      await waitOfficePage(d, '2 / 3');
      await shot('office-pptx-tall');
    });

    // Opens its first slides first; the tall seventh slide, laid out after them, still grows the paper.
    const long = path.join(fx, 'pptx', 'long.pptx');
    await test('long.pptx: all nine slides paged, the paper grown for the seventh; its outline item shows it', async () => {
      await activate(d, long);
      await waitOfficePage(d, '1 / 9');
      await waitText(d, '[data-testid=office-paper]', /（已按最长一张加高）$/);
      await waitFor(d, async () => {
        const labels = await js(d, `return [...document.querySelectorAll('[data-testid=office-outline] .outline-item')].map((b) => b.textContent)`);
        return { ok: labels.some((t) => t.includes('Tall in the middle')), labels };
      }, 'the outline item of slide 7');
      const item = await d.findElement(By.xpath("//*[@data-testid='office-outline']//button[contains(., 'Tall in the middle')]"));
      await item.click();
      await waitOfficePage(d, '7 / 9');
      const r = await js(d, `const f = document.querySelector('.page-frame').getBoundingClientRect();
        const t = [...document.querySelectorAll('.tl-ppt-title')].find((e) => e.textContent.includes('Tall in the middle')).getBoundingClientRect();
        return { inside: t.left >= f.left && t.right <= f.right, hidden: document.querySelectorAll('.office-doc.first-part').length };`);
      eq(r, { inside: true, hidden: 0 }, 'slide 7 on the page shown, nothing held back');
      await shot('office-pptx-long');
    });
  } finally {
    await s.quit();
  }
}

// ---- diagrams -----------------------------------------------------------------------------------------
const diagramPage = (d) => textOf(d, '[data-testid=diagram-page]');
const waitDiagramPage = (d, want) =>
  waitFor(d, async () => {
    const t = await diagramPage(d);
    const w = await js(d, "const i = document.querySelector('[data-testid=diagram-img]'); return i && i.complete ? i.naturalWidth : 0");
    return { ok: t === want && w > 0, t, w };
  }, `diagram page never ${want}`);

async function diagramPhase() {
  const teachers = corpus && path.join(corpus, 'diagram', 'diagrams-for-teachers.drawio');
  const files = [teachers, path.join(fx, 'diagram', 'model.pdm'), path.join(fx, 'diagram', 'flow.pos')].filter(Boolean);
  const s = await session('app-office-diagram', files);
  const d = s.driver;
  try {
    if (teachers) {
      await test('diagrams-for-teachers.drawio: Ctrl+F "Cats" finds 2 hits; F3 goes to page 3, then wraps to page 1', async () => {
        await activate(d, teachers);
        await waitDiagramPage(d, '1 / 8');
        const fits = await js(d, `const st = document.querySelector('.diagram-stage');
          return st.scrollWidth <= st.clientWidth && st.scrollHeight <= st.clientHeight;`);
        eq(fits, true, 'the page fits the stage without scrolling');
        await shot('office-drawio-fit');
        await focusHost(d);
        await d.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
        const input = await waitCss(d, '[data-testid=diagram-search] input');
        await d.wait(async () => js(d, 'return document.activeElement === arguments[0]', input), 3000, 'search input focused');
        await input.sendKeys('Cats', Key.ENTER);
        await waitText(d, '[data-testid=diagram-search-status]', '共 2 处命中  —— 点一条跳到所在页。');
        const hits = await js(d, "return [...document.querySelectorAll('.diagram-search .hit .pg')].map((e) => e.textContent.trim())");
        eq(hits.length, 2, `hits ${JSON.stringify(hits)}`);
        await shot('office-drawio-search');
        await focusHost(d);
        const pages = hits.map((t) => /第 (\d+) 页/.exec(t)[1]);
        // The first hit is shown; F3 goes to the next and then wraps.
        await waitDiagramPage(d, `${pages[0]} / 8`);
        await d.actions().sendKeys(Key.F3).perform();
        await waitDiagramPage(d, `${pages[1]} / 8`);
        await d.actions().sendKeys(Key.F3).perform();
        await waitDiagramPage(d, `${pages[0]} / 8`);
        eq(pages, ['1', '3'], 'pages of the hits');
        await d.actions().sendKeys(Key.F3).perform();
        await waitDiagramPage(d, '3 / 8');
        await d.actions().sendKeys(Key.F3).perform();
        await waitDiagramPage(d, '1 / 8');
        await d.findElement(By.css('[data-testid=diagram-search] button[title="关闭"]')).click();
      }, 45000);

      await test('diagrams-for-teachers.drawio: the fit button cycles 适应窗口 → 原始 1:1 → 手动 125%; ＋ from fit is 手动 110%', async () => {
        const fit = await d.findElement(By.css('[data-testid=diagram-fit]'));
        eq(await fit.getText(), '适应窗口', 'at start');
        await fit.click();
        await waitText(d, '[data-testid=diagram-fit]', '原始 1:1');
        const r = await js(d, `const i = document.querySelector('[data-testid=diagram-img]');
          return { w: i.getBoundingClientRect().width, nw: i.naturalWidth };`);
        assert(Math.abs(r.w - r.nw) <= 1, `1:1 width ${JSON.stringify(r)}`);
        await shot('office-drawio-1to1');
        await fit.click();
        await waitText(d, '[data-testid=diagram-fit]', '手动 125%');
        await fit.click();
        await waitText(d, '[data-testid=diagram-fit]', '适应窗口');
        await barButton(d, '＋').click();
        await waitText(d, '[data-testid=diagram-fit]', '手动 110%');
        eq(await textOf(d, '[data-testid=diagram-zoom]'), '110%', 'zoom label');
        await fit.click(); // 手动 110% → 适应窗口
        await waitText(d, '[data-testid=diagram-fit]', '适应窗口');
      });

      await test('diagrams-for-teachers.drawio: → and ← turn pages', async () => {
        await focusHost(d);
        await d.actions().sendKeys(Key.ARROW_RIGHT).perform();
        await waitDiagramPage(d, '2 / 8');
        await d.actions().sendKeys(Key.ARROW_RIGHT).perform();
        await waitDiagramPage(d, '3 / 8');
        await d.actions().sendKeys(Key.ARROW_LEFT).perform();
        await waitDiagramPage(d, '2 / 8');
        // Ctrl+→ is not a plain key: no page turn
        await d.actions().keyDown(Key.CONTROL).sendKeys(Key.ARROW_RIGHT).keyUp(Key.CONTROL).perform();
        await sleep(300);
        eq(await diagramPage(d), '2 / 8', 'after Ctrl+→');
      });
    }

    for (const [file, word] of [[files[files.length - 2], 'customers'], [files[files.length - 1], 'Ship goods']]) {
      await test(`${path.basename(file)} (generated) opens and its search finds "${word}"`, async () => {
        await activate(d, file);
        await waitFor(d, async () => {
          const w = await js(d, "const i = document.querySelector('[data-testid=diagram-img]'); return i && i.complete ? i.naturalWidth : 0");
          return { ok: w > 0, w };
        }, 'page image');
        await barButton(d, '搜索').click();
        const input = await waitCss(d, '[data-testid=diagram-search] input');
        await input.clear();
        await input.sendKeys(word, Key.ENTER);
        await waitText(d, '[data-testid=diagram-search-status]', /^共 [1-9]\d* 处命中/);
        await d.findElement(By.css('[data-testid=diagram-search] button[title="关闭"]')).click();
      });
    }
  } finally {
    await s.quit();
  }
}

// ---- dark theme -----------------------------------------------------------------------------------
async function darkPhase() {
  const files = [path.join(fx, 'office', 'report.DOCX'), path.join(fx, 'pptx', 'deck.pptx')];
  const s = await session('app-office-dark', files, { theme: 'dark' });
  const d = s.driver;
  try {
    await test('dark theme: the document reads light on dark', async () => {
      await activate(d, files[1]);
      await waitCss(d, '.tl-ppt-slide');
      await sleep(300);
      await shot('office-pptx-dark');
      await activate(d, files[0]);
      await waitCss(d, '.tl-doc');
      const r = await js(d, `const c = getComputedStyle(document.querySelector('.office-doc')).color;
        return c.match(/\\d+/g).slice(0, 3).map(Number);`);
      assert(r.reduce((a, b) => a + b, 0) / 3 > 150, `text colour ${r}`);
      await shot('office-docx-dark');
    });
  } finally {
    await s.quit();
  }
}

// ---- bad input ------------------------------------------------------------------------------------
async function badInputPhase() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  const remote = makeRemoteFiles(port);
  const gone = path.join(work, 'gone.docx');
  fs.copyFileSync(path.join(fx, 'office', 'report.DOCX'), gone);
  const files = [
    path.join(fx, 'office', 'hostile.docx'),
    path.join(fx, 'sheets', 'hostile.xlsx'),
    remote.docx,
    remote.drawio,
    path.join(fx, 'office', 'truncated.docx'),
    path.join(fx, 'office', 'not-a-zip.docx'),
    path.join(fx, 'diagram', 'random.drawio'),
    path.join(fx, 'diagram', 'cut.drawio'),
    path.join(fx, 'sheets', 'repeats.ods'),
  ];
  const s = await session('app-office-bad', files, null, [gone]);
  const d = s.driver;
  const title = await d.getTitle();
  try {
    for (const file of files.slice(0, 2)) {
      await test(`${path.basename(file)}: markup in cells shows as text; nothing runs`, async () => {
        await activate(d, file);
        await waitCss(d, '.tl-doc');
        const r = await js(d, `const doc = document.querySelector('.tl-doc');
          return { text: doc.innerText.includes('<script>alert(1)</script>'),
                   scripts: doc.querySelectorAll('script, iframe, object, embed').length,
                   handlers: [...doc.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
                   badImgs: [...doc.querySelectorAll('img')].filter((i) => !/^tl:/.test(i.getAttribute('src') || 'tl:')).length };`);
        eq([r.text, r.scripts, r.handlers, r.badImgs], [true, 0, 0, 0], 'text shown, scripts, handlers, outside pictures');
        eq(await d.getTitle(), title, 'window title');
      });
    }

    await test('hostile-remote.docx and remote.drawio never reach the server; the diagram is only an <img>', async () => {
      await activate(d, remote.docx);
      await waitCss(d, '.tl-doc');
      const r = await js(d, `const doc = document.querySelector('.tl-doc');
        return { links: doc.querySelectorAll('[href]').length,
                 imgs: [...doc.querySelectorAll('img')].map((i) => i.getAttribute('src')),
                 text: doc.innerText.includes('remote link') };`);
      eq(r.links, 0, 'no href in the page');
      assert(r.imgs.every((s) => s === null || s.startsWith('tl:')), `images ${JSON.stringify(r.imgs)}`);
      await activate(d, remote.drawio);
      await waitFor(d, async () => {
        const w = await js(d, "const i = document.querySelector('[data-testid=diagram-img]'); return i && i.complete ? i.naturalWidth : 0");
        return { ok: w > 0, w };
      }, 'the remote diagram drawn');
      const svg = await js(d, "return document.querySelectorAll('.diagram-view svg, .diagram-view object, .diagram-view iframe').length");
      eq(svg, 0, 'no inline SVG');
      await sleep(1000);
      eq(requests, [], 'requests the server received');
    });

    // The card with the back end's message, or for a diagram the failed page; a cut draw.io
    // file whose first cells survive shows what survived.
    for (const [file, partial] of [[files[4], false], [files[5], false], [files[6], false], [files[7], true]]) {
      await test(`${path.basename(file)}: the card or "第 1 页无法显示" with the message${partial ? ', or the page that survived' : ''}`, async () => {
        await activate(d, file);
        await waitFor(d, async () => {
          const t = await cardText(d);
          const card = t.includes('详细错误') && t.includes(path.basename(file));
          const failedPage = t.includes('第 1 页无法显示');
          const drawn = partial && (await js(d, "const i = document.querySelector('[data-testid=diagram-img]'); return !!i && i.complete && i.naturalWidth > 0"));
          return { ok: card || failedPage || drawn, t: t.slice(0, 300) };
        }, 'a failure shown');
        if (file === files[5]) await shot('office-card');
      });
    }

    await test('repeats.ods shows the banner "内容过大，仅显示部分（只读预览）"', async () => {
      await activate(d, files[8]);
      await waitText(d, '.office-view .banner', '内容过大，仅显示部分（只读预览）', 30000);
    }, 45000);

    await test('a file deleted after launch shows the card', async () => {
      // The open dialog (Ctrl+O) answers with a copy that is gone by then.
      fs.unlinkSync(gone);
      await focusHost(d);
      await d.actions().keyDown(Key.CONTROL).sendKeys('o').keyUp(Key.CONTROL).perform();
      await waitCss(d, `[role=tab][title="${gone}"]`, 20000);
      await activate(d, gone);
      await waitFor(d, async () => {
        const t = await cardText(d);
        return { ok: /无法打开|读取失败|失败|不存在|找不到/.test(t) && !(await js(d, "return !!document.querySelector('.tl-doc')")), t: t.slice(0, 300) };
      }, 'the card for the deleted file');
      await shot('office-gone');
    });

    await test('tabs still switch and Ctrl+W closes afterwards', async () => {
      await activate(d, files[8]);
      await waitCss(d, '.tl-doc');
      await activate(d, files[0]);
      await waitCss(d, '.tl-doc');
      await focusHost(d);
      await d.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
      await waitFor(d, async () => {
        const open = await js(d, 'return !!document.querySelector(`[role=tab][title="${arguments[0]}"]`)', files[0]);
        return { ok: !open, open };
      }, 'the hostile.docx tab closed');
    });
  } finally {
    await s.quit();
    server.close();
  }
}

(async () => {
  makeFixtures();
  const only = process.env.KL_OFFICE_PHASES ? process.env.KL_OFFICE_PHASES.split(',') : null;
  const phases = { corpus: corpusPhase, cards: cardsPhase, glyphs: startGlyphsPhase, word: wordPhase, sheets: sheetsPhase, diagram: diagramPhase, dark: darkPhase, bad: badInputPhase };
  for (const [name, run] of Object.entries(phases)) {
    if (only && !only.includes(name)) continue;
    try {
      await run();
    } catch (e) {
      h.results.push({ name: `${name} phase`, ok: false });
      console.log(`FAIL ${name} phase: ${e && e.stack ? e.stack : e}`);
    }
  }
  const { passed, failed } = h.summary();
  console.log(`office: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
