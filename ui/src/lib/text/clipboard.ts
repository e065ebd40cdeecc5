// Copying a text through a hidden text area and the browser's copy command, which works inside
// a user gesture without the asynchronous clipboard permission.

export const COPY_REFUSED = '系统拒绝了这次复制（剪贴板可能被其它程序占用）';

export function copyText(text: string, doc: Document = document): void {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;pointer-events:none';
  doc.body.appendChild(area);
  let ok = false;
  try {
    area.select();
    ok = doc.execCommand('copy');
  } catch {
    ok = false;
  } finally {
    area.remove();
  }
  if (!ok) throw new Error(COPY_REFUSED);
}
