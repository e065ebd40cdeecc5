const path = require('node:path');
const h = require('/work/wt/structure/tests/e2e/helper.cjs');
const { By, Key } = require('selenium-webdriver');
const [bin, work, build] = process.argv.slice(2);
(async () => {
  const folder = h.programFolder(work, bin, 'dbg');
  const s = await h.session(folder.exe, [path.join(build, 'fixtures/novel/plain.txt'), path.join(build, 'fixtures/novel/big.txt')]);
  const d = s.driver;
  const sw = async (name) => { const t0 = Date.now(); await d.findElement(By.xpath(`//*[@role='tab'][.//*[text()='${name}']]`)).click();
    await d.wait(() => d.executeScript("return document.querySelector('[role=tab][aria-selected=true]')?.textContent.includes(arguments[0])", name), 10000);
    const t1 = Date.now() - t0;
    await d.wait(() => d.executeScript("return document.querySelector('[data-testid=editor] .cm-line')?.textContent.startsWith(arguments[0])", name === 'big.txt' ? '第' : 'A short'), 10000);
    console.log('switch', name, t1, Date.now() - t0); };
  try {
    await d.wait(() => d.executeScript("return !!document.querySelector('[data-testid=editor] .cm-line')"), 30000);
    await h.sleep(2000);
    const t0 = Date.now();
    await d.findElement(By.css('[data-testid=quick-toolbar] [data-icon="view.structure"]')).click();
    await d.wait(() => d.executeScript("return document.querySelectorAll('[role=treeitem]').length > 0"), 20000);
    console.log('panel', Date.now() - t0);
    await h.sleep(2000);
    for (let i = 0; i < 3; i++) { await sw('plain.txt'); await h.sleep(1500); await sw('big.txt'); await h.sleep(1500); }
  } finally { await s.quit(); }
})();
