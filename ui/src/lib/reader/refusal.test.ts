import { describe, expect, it } from 'vitest';
import { refusalOf, refusalText } from './refusal';

const REFUSED = '无法打开该文件: 文档类型声明含内部子集（实体声明），为防止界面卡死已拒绝显示';

describe('refusalText', () => {
  it.each([
    [REFUSED, REFUSED],
    ['  读取失败\n', '读取失败'],
    ['', 'Load failed'],
    [' \n', 'Load failed'],
    ['中'.repeat(301), '中'.repeat(300) + '…'],
  ])('%j', (reason, want) => expect(refusalText(reason, 'Load failed')).toBe(want));
});

describe('refusalOf', () => {
  const url = 'tl://localhost/doc/d1/res/OEBPS/ch1.xhtml';
  it.each([
    ['a rejection with the reason as text', () => Promise.reject(REFUSED), REFUSED],
    ['a rejection with an Error', () => Promise.reject(new Error(REFUSED)), REFUSED],
    ['a rejection without a reason', () => Promise.reject(undefined), 'Load failed'],
    ['an answer after all', () => Promise.resolve('<html/>'), 'Load failed'],
  ])('%s', async (_name, load, want) => {
    const asked: string[] = [];
    const loader = (u: string) => {
      asked.push(u);
      return (load as () => Promise<string>)();
    };
    await expect(refusalOf(url, 'Load failed', loader)).resolves.toBe(want);
    expect(asked).toEqual([url]);
  });

  it('outside the shell gives what the view saw', async () => {
    await expect(refusalOf(url, 'HTTP 404', null)).resolves.toBe('HTTP 404');
  });
});
